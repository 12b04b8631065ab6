#include "record/folder/Schema.h"

#include <iterator>

namespace quellmark::folder {
namespace {

// The schema, step by step: step n brings a file from version n to n + 1.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  mode TEXT NOT NULL,
  image_name TEXT,
  image_size INTEGER,
  image_sha256 TEXT,
  boot_rate INTEGER,
  firmware_rate INTEGER,
  hw_version INTEGER,
  sw_version INTEGER,
  baudrate INTEGER,
  proto INTEGER,
  sound_wave_speed INTEGER,
  addressOfProto16 INTEGER,
  sound_wave_speed_55 INTEGER,
  tank_height INTEGER,
  filter INTEGER,
  device_id INTEGER,
  device_id_state TEXT,
  gaps TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL,
  update_results TEXT NOT NULL,
  config_results TEXT NOT NULL,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  duration_s REAL NOT NULL
);
CREATE INDEX jobs_device_id ON jobs(device_id);
CREATE INDEX jobs_ended ON jobs(ended);
)sql",
    // 2: the line's database. line_state: NULL for a row of a folder without a line, 0 while it
    // waits to be sent, 1 once it has arrived.
    R"sql(
ALTER TABLE jobs ADD COLUMN line_state INTEGER;
CREATE INDEX jobs_line_state ON jobs(line_state);
CREATE TABLE line_block (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  first_id INTEGER NOT NULL,
  last_id INTEGER NOT NULL,
  next_id INTEGER NOT NULL,
  in_use INTEGER NOT NULL
);
CREATE TABLE line_gaps (
  uid TEXT NOT NULL UNIQUE,
  first_id INTEGER NOT NULL,
  last_id INTEGER NOT NULL,
  station TEXT NOT NULL,
  noted TEXT NOT NULL,
  reason TEXT NOT NULL,
  sent INTEGER NOT NULL DEFAULT 0
);
)sql",
    // 3: the identifier ledger (every identifier entered before it can reach a board), how far a
    // job got, the tool's version, the holder of the line's block, the line's block requests,
    // and rows or gaps the line refused for good (line_state / sent 2, with the reason).
    R"sql(
ALTER TABLE jobs ADD COLUMN id_note TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN phase TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN blocks_acked INTEGER;
ALTER TABLE jobs ADD COLUMN tool_version TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN line_error TEXT;
ALTER TABLE line_gaps ADD COLUMN line_error TEXT;
ALTER TABLE line_block ADD COLUMN holder TEXT NOT NULL DEFAULT '';
CREATE TABLE line_requests (
  token TEXT PRIMARY KEY,
  noted TEXT NOT NULL
);
CREATE TABLE identifiers (
  entry INTEGER PRIMARY KEY,
  device_id INTEGER NOT NULL,
  state TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  job_uid TEXT NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  source TEXT NOT NULL,
  repeat_of INTEGER,
  taken TEXT NOT NULL,
  settled TEXT
);
CREATE INDEX identifiers_device_id ON identifiers(device_id);
CREATE INDEX identifiers_state ON identifiers(state);
CREATE INDEX identifiers_job ON identifiers(job_uid);
CREATE INDEX jobs_port_outcome ON jobs(port, outcome);
INSERT INTO identifiers (device_id, state, reason, job_uid, station, port, source, taken, settled)
  SELECT device_id, COALESCE(device_id_state, 'gap'), '', uid, station, port,
         CASE WHEN line_state IS NULL THEN 'folder' ELSE 'line' END, started, ended
  FROM jobs WHERE device_id IS NOT NULL ORDER BY id;
)sql",
    // 4: the indexes of the readers' filters: the start, and the few rows that passed
    // identifiers over.
    R"sql(
CREATE INDEX jobs_started ON jobs(started);
CREATE INDEX jobs_with_gaps ON jobs(uid) WHERE gaps <> '';
)sql",
    // 5: what each port is doing now, for the line's page.
    R"sql(
CREATE TABLE stations (
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  phase TEXT NOT NULL,
  percent INTEGER,
  device_id INTEGER,
  seconds REAL,
  last_outcome TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT '',
  updated TEXT NOT NULL,
  PRIMARY KEY (station, port)
);
)sql",
    // 6: which process took each identifier (record/Station's ThisProcess), so that only the
    // entries of a process that no longer runs are settled by another; where the folder lives;
    // the line as this folder has seen it (its identity, the highest identifier it gave here).
    // Where the folder's counter lives (the computer and the folder), and every move of it.
    R"sql(
ALTER TABLE identifiers ADD COLUMN owner TEXT NOT NULL DEFAULT '';
CREATE TABLE home (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  station TEXT NOT NULL,
  folder TEXT NOT NULL,
  noted TEXT NOT NULL
);
CREATE TABLE moves (
  moved TEXT NOT NULL,
  from_station TEXT NOT NULL,
  from_folder TEXT NOT NULL,
  to_station TEXT NOT NULL,
  to_folder TEXT NOT NULL
);
ALTER TABLE line_block ADD COLUMN owner TEXT NOT NULL DEFAULT '';
CREATE TABLE line_seen (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  identity TEXT NOT NULL,
  highest INTEGER NOT NULL
);
)sql",
    // 7: work orders: each job's order and operator, the orders, and each job's place in its
    // order (taken before its board is touched, settled when the job ends).
    R"sql(
ALTER TABLE jobs ADD COLUMN work_order TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN operator_name TEXT NOT NULL DEFAULT '';
CREATE INDEX jobs_work_order ON jobs(work_order) WHERE work_order <> '';
CREATE TABLE orders (
  name TEXT PRIMARY KEY,
  quantity INTEGER NOT NULL,
  image_name TEXT NOT NULL,
  image_sha256 TEXT NOT NULL,
  settings TEXT NOT NULL,
  state TEXT NOT NULL,
  created TEXT NOT NULL,
  changed TEXT NOT NULL
);
CREATE TABLE order_places (
  job_uid TEXT PRIMARY KEY,
  work_order TEXT NOT NULL,
  station TEXT NOT NULL,
  owner TEXT NOT NULL,
  state TEXT NOT NULL,
  taken TEXT NOT NULL,
  settled TEXT
);
CREATE INDEX order_places_order ON order_places(work_order, state);
)sql",
    // 8: whether an order's boards get a DeviceId (the orders before do not say: theirs get one as
    // the folder programs them).
    R"sql(
ALTER TABLE orders ADD COLUMN device_ids INTEGER;
)sql",
};
static_assert(std::size(kMigrations) == kRecordSchemaVersion);

// Brings the schema to this program's version inside the open write transaction.
std::string Migrate(const std::filesystem::path& file, sqlite3* db) {
  const int version = UserVersion(db);
  if (version < 0) return Error(file, db, "cannot read the schema version");
  if (version > kRecordSchemaVersion) {
    return Error(file, nullptr,
                 "written by a newer Quellmark (schema " + std::to_string(version) +
                     ", this one knows up to " + std::to_string(kRecordSchemaVersion) + ")");
  }
  for (int step = version; step < kRecordSchemaVersion; ++step) {
    if (!Exec(db, kMigrations[step])) return Error(file, db, "cannot update the schema");
    const std::string set = "PRAGMA user_version = " + std::to_string(step + 1);
    if (!Exec(db, set.c_str())) return Error(file, db, "cannot update the schema");
  }
  return {};
}

}  // namespace

std::string WriteUpToDate(const std::filesystem::path& file, const Body& body) {
  return WriteTransaction(
      file, [&file](sqlite3* db) { return Migrate(file, db); }, body);
}

}  // namespace quellmark::folder
