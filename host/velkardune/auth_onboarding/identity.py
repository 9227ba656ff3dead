"""Stand-in: who is contributing. The instance id is made with the store and stays with it."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Identity:
    wallet_address: str
    instance_id: str


def resolve_identity(store, *, wallet_address):
    [[instance_id]] = store.query("SELECT instance_id FROM instance")
    return Identity(wallet_address.lower(), instance_id)
