"""Stand-in: the contributor's wallet key, in a file that only its owner can read."""

import os
import re
import stat
from pathlib import Path

WALLET_KEY_FILENAME = "wallet.key"


def write_wallet_key(data_dir, private_key):
    """Store a new key. An existing one is never replaced: it may be the only copy."""
    path = Path(data_dir) / WALLET_KEY_FILENAME
    with open(path, "x", opener=lambda name, flags: os.open(name, flags, 0o600)) as file:
        file.write(private_key)


def _read_wallet_key(data_dir):
    path = Path(data_dir) / WALLET_KEY_FILENAME
    try:
        file = path.open(encoding="ascii", errors="replace")
    except FileNotFoundError:
        return None
    with file:
        if os.fstat(file.fileno()).st_mode & (stat.S_IRWXG | stat.S_IRWXO):
            raise PermissionError(f"{path} is open to other users; run chmod 600 on it")
        return file.read().strip()


def _normalize_key(private_key):
    digits = private_key.strip().lower().removeprefix("0x")
    if not re.fullmatch("[0-9a-f]{64}", digits):
        raise ValueError("a wallet key has 64 hexadecimal digits")
    return f"0x{digits}"
