"""Reading the local trust manifests, and installing them at the start."""

import base64
import json

import pytest

from tests.delivery.rig import fails_with, in_turn
from tests.support import assert_keeps_no_memory, raising, unlimited_recursion
from velkardune.persistence import plovercast
from velkardune.persistence.contributor_stats_outbox import (
    RejectionProofVerificationError,
    RejectionTrustManifestError,
)
from velkardune.persistence.plovercast import LocalReceiptTrustManifestSource as Source
from velkardune.persistence.plovercast import ReceiptTrustManifestArtifact as Artifact

MANIFEST_SETTING = "contributor_receipt_trust_manifest_artifact"
SIGNATURE_SETTING = "contributor_receipt_trust_manifest_signature_artifact"
MANIFEST = b'{"manifest_version": 1}'
SIGNATURE = bytes(range(192, 256))
SIGNATURE_TEXT = base64.urlsafe_b64encode(SIGNATURE)


def pair(directory, manifest=MANIFEST, signature=SIGNATURE_TEXT, name="a.b"):
    paths = directory / f"{name}.json", directory / f"{name}.sig.b64url"
    for path, content in zip(paths, [manifest, signature]):
        path.write_bytes(content)
    return Source(manifest_path=str(paths[0]), signature_path=paths[1])


def archive(directory, versions):
    for number, version in enumerate(versions):
        pair(directory, b'{"manifest_version": %d}' % version, name=f"{9999 - number}.v")
    return Source(manifest_path=directory, signature_path=directory)


def load(source, installed=0, limit=32):
    return source.load_updates(installed_version=installed, limit=limit)


@pytest.mark.parametrize(
    "manifest, signature",
    [
        (MANIFEST, SIGNATURE_TEXT),
        (b"\xef\xbb\xbf " + MANIFEST, b" " + SIGNATURE_TEXT.rstrip(b"=") + b"\n"),
        (MANIFEST.decode().encode("utf-16"), base64.b64encode(SIGNATURE)),
    ],
)
def test_a_manifest_is_handed_on_as_it_was_read(tmp_path, manifest, signature):
    assert load(pair(tmp_path, manifest, signature)) == (Artifact(1, manifest, SIGNATURE),)


@pytest.mark.parametrize("version", [b"true", b"1.0", b'"1"', b"0", b"null"])
def test_a_version_is_a_positive_integer_and_is_checked_before_the_signature(tmp_path, version):
    with fails_with("contributor receipt trust manifest version is invalid"):
        load(pair(tmp_path, MANIFEST.replace(b"1", version), b"?"))


@pytest.mark.parametrize(
    "manifest, cause",
    [(b"{", json.JSONDecodeError), (b"\xff", UnicodeError), (b"{}", KeyError), (b"[]", TypeError)],
)
def test_an_unreadable_manifest(tmp_path, manifest, cause):
    with fails_with("contributor receipt trust manifest is unreadable") as caught:
        load(pair(tmp_path, manifest))
    assert isinstance(caught.value.__cause__, cause)


def test_a_bottomless_manifest_does_not_crash(tmp_path):
    with unlimited_recursion(), pytest.raises(RecursionError):
        load(pair(tmp_path, b"[" * 1_000_000))


@pytest.mark.parametrize(
    "signature, fault",
    [
        (b"A" * 84, "has invalid length"),
        (b"A" * 87, "has invalid length"),
        (b"A" * 85, "is unreadable"),
        (SIGNATURE_TEXT + b"\xff", "is unreadable"),
    ],
)
def test_a_bad_signature_file(tmp_path, signature, fault):
    with fails_with(f"contributor receipt trust artifact a.b.sig.b64url {fault}") as caught:
        load(pair(tmp_path, signature=signature))
    assert (caught.value.__cause__ is not None) == (fault == "is unreadable")


def test_an_incomplete_layout(tmp_path):
    source = archive(tmp_path, [])
    with fails_with("local receipt trust archive is empty"):
        load(source)
    (tmp_path / "3.json").touch()
    with fails_with("local receipt trust archive has no matching signature for 3.json"):
        load(source)
    with fails_with(
        f"contributor event rejection trust is not configured: 3.json, {tmp_path.name}"
    ):
        load(Source(manifest_path=tmp_path / "3.json", signature_path=tmp_path))


@pytest.mark.parametrize(
    "versions, installed, limit, expected",
    [
        ([3, 1, 2], 0, 2, [1, 2]),
        ([1, 3, 4], 3, 10**30, [3, 4]),
        ([1, 4, 5], 3, 32, [4, 5]),
        ([2**64, 2**64 + 1], 2**64, 32, [2**64, 2**64 + 1]),
        ([1, 2, 2], 9, 32, "local receipt trust archive contains duplicate versions"),
        ([1, 2], 3, 32, "local receipt trust artifacts are older than installed trust"),
        ([2, 3], 0, 32, "local receipt trust archive skips a manifest version"),
        ([1, 2, 4], 0, 2, "local receipt trust archive skips a manifest version"),
        ([], True, 0, "installed receipt trust version must be non-negative"),
        ([], -1, 1, "installed receipt trust version must be non-negative"),
        ([], 0, True, "receipt trust refresh limit must be positive"),
        ([], 0, 0, "receipt trust refresh limit must be positive"),
    ],
)
def test_updates_continue_the_installed_version(tmp_path, versions, installed, limit, expected):
    source = archive(tmp_path, versions)
    if isinstance(expected, str):
        with fails_with(expected):
            load(source, installed, limit)
    else:
        assert [each.manifest_version for each in load(source, installed, limit)] == expected


def test_reading_keeps_no_memory(tmp_path):
    source = archive(tmp_path, [1000, 1001])
    assert_keeps_no_memory(lambda: load(source, 1000), repeats=200)


def test_the_start_installs_a_long_signed_archive(settings, service, contributor, store):
    directory = store.data_dir / "trust"
    directory.mkdir()
    for version in range(1, 71):
        manifest, signature = service.signed_manifest(version)
        pair(directory, manifest, base64.urlsafe_b64encode(signature), name=version)
    settings |= {MANIFEST_SETTING: "trust", SIGNATURE_SETTING: "~/.velkardune/trust"}
    for _ in "fresh", "already current":
        trust_store, source = plovercast._initialize_rejection_trust("~/.velkardune", store)
        assert trust_store.latest_manifest_version() == 70 and len(load(source, 70)) == 1

    pair(directory, service.signed_manifest(71)[0], name="forged")
    with pytest.raises(RejectionTrustManifestError):
        plovercast._initialize_rejection_trust("~/.velkardune", store)


def test_the_start_needs_trust_files(settings, store):
    settings[MANIFEST_SETTING] = ""
    names = "contributor-receipt-trust-manifest.json, contributor-receipt-trust-manifest.sig.b64url"
    with fails_with(f"contributor event rejection trust is not configured: {names}"):
        plovercast._initialize_rejection_trust("~", store)


def test_the_start_is_bounded(rig, monkeypatch):
    def start(newest, *versions):
        """`versions` are what the trust store answers, one after the other."""
        shipped = tuple(Artifact(version, b"", b"") for version in range(1, newest + 1))
        monkeypatch.setattr(Source, "_read_artifacts", lambda self: shipped)
        rig.calls.clear()
        rig.answers["latest_manifest_version"] = in_turn(*versions)
        plovercast._initialize_rejection_trust("~", rig.store)

    trust_store = rig.object("latest_manifest_version", "install_manifest", "check_health")
    rig.answers["ReceiptTrustStore"] = in_turn(trust_store)
    rising = [*range(1, 33)] + [32 + 31 * cycle + n for cycle in range(63) for n in range(32)]
    start(1984, RejectionProofVerificationError(), *rising)
    with fails_with("local receipt trust archive exceeds the startup refresh bound"):
        start(1985, RejectionProofVerificationError(), *rising)

    rig.answers["check_health"] = raising(OSError())
    with pytest.raises(OSError):
        start(100, 5)  # A cycle without progress is the last.
    assert rig.names().count("install_manifest") == 32
