"""The ASGI application: its routes, its login, and the handles by which it is steered."""

import json
import secrets

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

from central_service.faults import GoAway
from central_service.messages import Response, read_request, send_response
from central_service.statistics import Conflict, Statistics
from velkardune.auth import (
    CHALLENGE_PATH,
    LOGIN_PATH,
    login_message,
    public_bytes,
    wallet_address_of,
)
from velkardune.persistence.contributor_events import canonical_json

UPLOADS = "/contributors/stats/uploads"
STATUS = "/contributors/stats/status"
EARNINGS = "/contributors/earnings"

_RECEIPT_KEY_ID = "receipts-1"


class Unauthorized(Exception):
    """The request does not show whose it is."""


def _usdc(atomic):
    return {"atomic": str(atomic), "decimals": 6, "currency": "USDC"}


def made_up_earnings():
    records = [
        {
            "ledgerRecordId": f"entry-{day}",
            "occurredAtUtc": f"2024-03-0{day}T12:00:00Z",
            "amount": _usdc(atomic),
            "signalId": f"signal-{day}",
        }
        for day, atomic in [(1, 10_000_000), (2, 2_345_678)]
    ]
    return {
        "state": "available",
        "totals": {
            "current": _usdc(12_345_678),
            "prior": _usdc(10_000_000),
            "signedDelta": _usdc(2_345_678),
        },
        "records": records,
        "freshness": {"state": "fresh", "sourceAsOfUtc": "2024-03-02T12:00:00Z"},
    }


class CentralService:
    def __init__(self):
        self.url = None  # Set by the server,
        self.drop_connection = None  # and so is this,
        self.http2_connection = None  # and this, which gives None for an HTTP/1.1 client.
        self.requests_per_connection = None  # Beyond these a connection is told GOAWAY.
        self.goaways = 0  # How many connections have been told so.
        self.requests = []  # Every request that arrived whole.
        self.earnings = made_up_earnings()  # What every wallet is told.
        self.statistics = Statistics()
        self.root_key = Ed25519PrivateKey.generate()
        self._receipt_key = Ed25519PrivateKey.generate()
        self._challenges = set()
        self._wallet_by_token = {}
        self._faults = {}
        self._routes = {
            ("POST", CHALLENGE_PATH): self._challenge,
            ("POST", LOGIN_PATH): self._log_in,
            ("POST", UPLOADS): self._upload,
            ("GET", STATUS): self._status,
            ("GET", EARNINGS): self._earnings,
        }

    @property
    def envelopes(self):
        """The events that have arrived: their bytes by event id."""
        return self.statistics.envelopes.copy()

    def requests_to(self, path):
        return [request for request in self.requests if request.path == path]

    def fail(self, path, faults):
        """Let each request to `path` take the next of `faults`, which may be endless.

        A None among them lets its request through.
        """
        self._faults[path] = iter(faults)

    def recover(self):
        self._faults = {}

    def reject(self, event_id, reason, *, forged=False):
        """Report an event as rejected. A forged receipt is signed by a key of no manifest."""
        key = Ed25519PrivateKey.generate() if forged else self._receipt_key
        self.statistics.reject(event_id, reason, _RECEIPT_KEY_ID, key)

    def signed_manifest(self, version=1):
        """Return a receipt trust manifest and its root signature."""
        keys = {_RECEIPT_KEY_ID: public_bytes(self._receipt_key).hex()}
        manifest = canonical_json({"manifest_version": version, "receipt_keys": keys})
        return manifest, self.root_key.sign(manifest)

    async def __call__(self, scope, receive, send):
        if scope["type"] == "lifespan":
            for _ in "startup", "shutdown":
                await send({"type": f"{(await receive())['type']}.complete"})
        elif request := await read_request(scope, receive):
            self.requests.append(request)
            response = await self._respond(request)
            if isinstance(response, Response):
                await send_response(send, response)
            else:
                await self._end_connection(request.client, response)

    async def _respond(self, request):
        """The response, or what else ends the request, as the faults and the limit say."""
        connection = self.http2_connection(request.client)
        if connection and self.requests_per_connection is not None:
            connection.requests += 1
            if connection.requests > self.requests_per_connection:
                return GoAway()
        fault = next(self._faults.get(request.path, iter(())), None)
        return await fault(lambda: self._handle(request)) if fault else self._handle(request)

    async def _end_connection(self, client, ending):
        """Tell it GOAWAY when `ending` says so and it is HTTP/2, and else drop it."""
        connection = self.http2_connection(client)
        if isinstance(ending, GoAway) and connection:
            self.goaways += 1
            await connection.go_away(ending.after_handling)
            if not ending.then_close:
                return
        self.drop_connection(client)

    def _handle(self, request):
        route = self._routes.get((request.method, request.path))
        if route is None:
            return Response({"error": "not_found"}, 404)
        try:
            return Response(route(request))
        except (InvalidSignature, Unauthorized):
            return Response({"error": "unauthorized"}, 401)
        except Conflict:
            return Response({"error": "event_conflict"}, 409)
        except (AttributeError, LookupError, TypeError, ValueError):
            return Response({"error": "malformed_request"}, 400)

    def _challenge(self, request):
        challenge = secrets.token_hex()
        self._challenges.add(challenge)
        return {"challenge": challenge}

    def _log_in(self, request):
        login = json.loads(request.body)
        if login["challenge"] not in self._challenges:
            raise Unauthorized
        self._challenges.remove(login["challenge"])
        public_key = bytes.fromhex(login["public_key"])
        Ed25519PublicKey.from_public_bytes(public_key).verify(
            bytes.fromhex(login["signature"]), login_message(login["challenge"])
        )
        token = secrets.token_urlsafe()
        self._wallet_by_token[token] = wallet_address_of(public_key)
        return {"token": token, "expires_in": 3600}

    def _wallet(self, request):
        scheme, _, token = request.headers.get("authorization", "").partition(" ")
        if scheme != "Bearer" or token not in self._wallet_by_token:
            raise Unauthorized
        return self._wallet_by_token[token]

    def _upload(self, request):
        wallet = self._wallet(request)
        if request.headers["content-encoding"] != "zstd":
            raise ValueError("not Zstandard")
        return self.statistics.upload(wallet, request.body)

    def _status(self, request):
        return self.statistics.status(self._wallet(request), request.query)

    def _earnings(self, request):
        return {"walletAddress": self._wallet(request), **self.earnings}
