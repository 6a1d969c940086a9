CREATE TABLE IF NOT EXISTS message (
    guid TEXT PRIMARY KEY,
    owner TEXT NOT NULL,
    text TEXT,
    date INTEGER,
    raw_date INTEGER,
    is_from_me INTEGER,
    handle TEXT,
    chat_identifier TEXT,
    chat_display_name TEXT,
    service TEXT,
    seen_in TEXT
);
CREATE INDEX IF NOT EXISTS idx_message_date ON message(date);
CREATE INDEX IF NOT EXISTS idx_message_handle ON message(handle);
CREATE INDEX IF NOT EXISTS idx_message_owner ON message(owner);

CREATE INDEX IF NOT EXISTS idx_message_convkey ON message(
    owner,
    COALESCE(NULLIF(chat_display_name,''), NULLIF(chat_identifier,''), handle, '?'),
    date,
    guid
);

CREATE TABLE IF NOT EXISTS attachment (
    guid TEXT PRIMARY KEY,
    owner TEXT,
    original_filename TEXT,
    mime_type TEXT,
    total_bytes INTEGER,
    content_hash TEXT,
    seen_in TEXT,
    had_source_file INTEGER
);

CREATE TABLE IF NOT EXISTS message_attachment (
    message_guid TEXT NOT NULL,
    attachment_guid TEXT NOT NULL,
    PRIMARY KEY (message_guid, attachment_guid)
);
CREATE INDEX IF NOT EXISTS idx_ma_message ON message_attachment(message_guid);
CREATE INDEX IF NOT EXISTS idx_ma_attachment ON message_attachment(attachment_guid);

CREATE TABLE IF NOT EXISTS ingest_run (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TEXT,
    finished_at TEXT,
    source_id TEXT,
    messages_added INTEGER,
    watermark INTEGER,
    ok INTEGER,
    error TEXT
);

CREATE TABLE IF NOT EXISTS machine_source_progress (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    date_watermark INTEGER,
    rowid_watermark INTEGER,
    rowid_guid TEXT,
    recorded_at TEXT,
    filter_rules TEXT,
    kept_out_recorded INTEGER,
    earlier_rows TEXT,
    kept_out_basis TEXT,
    host_mark TEXT,
    rowid_digest TEXT,
    PRIMARY KEY (machine_id, source_id)
);

CREATE TABLE IF NOT EXISTS machine_source_kept_out (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    guid TEXT NOT NULL,
    decided_by TEXT,
    PRIMARY KEY (machine_id, source_id, guid)
) WITHOUT ROWID;

CREATE VIRTUAL TABLE IF NOT EXISTS message_fts USING fts5(
    text,
    content='message',
    content_rowid='rowid'
);

CREATE TABLE IF NOT EXISTS search_index_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    complete INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS attachment_awaited (
    guid TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    source_path TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'not-on-disk',
    more_places TEXT,
    machine_id TEXT
);
CREATE TABLE IF NOT EXISTS attachment_unmended (
    hash TEXT PRIMARY KEY,
    sources_state TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS message_version (
    guid TEXT NOT NULL,
    digest TEXT NOT NULL,
    kind TEXT NOT NULL,
    payload_data BLOB,
    message_summary_info BLOB,
    deleted_parts BLOB,
    bytes BLOB,
    PRIMARY KEY (guid, digest)
);
CREATE TABLE IF NOT EXISTS message_version_pending (
    source_id TEXT PRIMARY KEY
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS machine_version_pending (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    PRIMARY KEY (machine_id, source_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS chat_member_version (
    owner TEXT NOT NULL,
    chat_identifier TEXT NOT NULL,
    digest TEXT NOT NULL,
    members BLOB NOT NULL,
    PRIMARY KEY (owner, chat_identifier, digest)
);
CREATE TABLE IF NOT EXISTS machine_source_chat_members (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    files TEXT,
    PRIMARY KEY (machine_id, source_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS archive_info (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
