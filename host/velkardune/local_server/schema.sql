-- The tracking database. Times are UTC texts of one width, so they compare as text.

CREATE TABLE IF NOT EXISTS instance (
    only_row INTEGER PRIMARY KEY CHECK (only_row = 1),
    instance_id TEXT NOT NULL,
    registered_wallet_address TEXT
);
INSERT OR IGNORE INTO instance VALUES (1, lower(hex(randomblob(16))), NULL);

CREATE TABLE IF NOT EXISTS wallet_lanes (wallet_address TEXT PRIMARY KEY);

-- `outbox/queue.py` tells an event's way through the states.
CREATE TABLE IF NOT EXISTS events (
    position INTEGER PRIMARY KEY,
    event_id TEXT NOT NULL UNIQUE,
    wallet_address TEXT NOT NULL,
    instance_id TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'pending',
    due_at_utc TEXT NOT NULL DEFAULT '',       -- The next step is not taken before this time.
    attempt_count INTEGER NOT NULL DEFAULT 0,  -- Attempts at that step.
    error_code TEXT,
    lease_epoch INTEGER,                       -- Of the last claim.
    sequence INTEGER,                          -- The service's number for it, within the instance.
    final_envelope_sha256 TEXT NOT NULL,
    final_envelope_bytes BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS events_due ON events (state, wallet_address, due_at_utc);
CREATE INDEX IF NOT EXISTS events_stored ON events (instance_id, sequence) WHERE state = 'stored';

CREATE TABLE IF NOT EXISTS uploader_lease (
    data_directory_id TEXT PRIMARY KEY,
    owner_id TEXT,
    epoch INTEGER NOT NULL,
    expires_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS uploader_health (
    data_directory_id TEXT PRIMARY KEY,
    paused INTEGER NOT NULL,
    pause_reason_code TEXT,
    last_error_code TEXT,
    last_success_at_utc TEXT
);

CREATE TABLE IF NOT EXISTS trust_manifests (
    manifest_version INTEGER PRIMARY KEY,
    manifest BLOB NOT NULL
);
