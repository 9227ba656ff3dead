"""Stand-in: logs a wallet in by signing the service's challenge, so the key never leaves.

A wallet is an Ed25519 key, and its address is the end of the public key's digest.
"""

import hashlib
import threading
import time

import httpx
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from velkardune.security.transport import validate_bearer_transport_url, velkardune_ssl_context

CHALLENGE_PATH = "/auth/challenge"
LOGIN_PATH = "/auth/login"

# The uploader asks for a token twenty times a second; a service that is down is asked less often.
LOGIN_PAUSE_SECONDS = 2.0


class AuthenticationError(RuntimeError):
    """The service gave no token."""


def public_bytes(private_key):
    return private_key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def wallet_address_of(public_key):
    return "0x" + hashlib.sha256(public_key).hexdigest()[-40:]


def login_message(challenge):
    """What is signed. The prefix keeps a service from getting anything else signed."""
    return f"velkardune login: {challenge}".encode()


class AuthManager:
    def __init__(self, private_key, server_url):
        validate_bearer_transport_url(server_url)
        self._server_url = server_url.strip().rstrip("/")
        self._key = Ed25519PrivateKey.from_private_bytes(
            bytes.fromhex(private_key.removeprefix("0x"))
        )
        self._wallet_address = wallet_address_of(public_bytes(self._key))
        self._lock = threading.RLock()
        self._token = None
        self._next_login = float("-inf")

    def get_wallet_address(self):
        return self._wallet_address

    def get_token(self):
        with self._lock:
            if time.monotonic() >= self._next_login:
                self.authenticate()
            if self._token is None:
                raise AuthenticationError("the last login failed")
            return self._token

    def authenticate(self):
        with self._lock:
            try:
                token, lifetime = self._log_in()
            except (httpx.HTTPError, LookupError, TypeError, ValueError) as error:
                self._token, self._next_login = None, time.monotonic() + LOGIN_PAUSE_SECONDS
                raise AuthenticationError(f"cannot log in: {error}") from error
            self._token, self._next_login = token, time.monotonic() + lifetime / 2

    def close(self):
        with self._lock:
            self._token, self._next_login = None, float("-inf")

    def _log_in(self):
        with httpx.Client(verify=velkardune_ssl_context(), timeout=15.0) as client:

            def post(path, **body):
                response = client.post(self._server_url + path, json=body)
                if not response.is_success:
                    raise ValueError(f"the service answered HTTP {response.status_code}")
                return response.json()

            challenge = post(CHALLENGE_PATH)["challenge"]
            answer = post(
                LOGIN_PATH,
                challenge=challenge,
                public_key=public_bytes(self._key).hex(),
                signature=self._key.sign(login_message(challenge)).hex(),
            )
        return answer["token"], float(answer["expires_in"])
