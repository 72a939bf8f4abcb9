#include "plx/scribola/store/session_db.hpp"

#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace plx::scribola {

namespace sq = platform::sqlite;

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The cache of 16 MiB keeps the comment indexes' pages of a long session in
// memory: with SQLite's 2 MiB each flush read most of them back from the file.
constexpr std::string_view kSchema = R"sql(PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA busy_timeout=5000;
PRAGMA cache_size=-16384;
CREATE TABLE IF NOT EXISTS session_info (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  offset_ms INTEGER NOT NULL,
  event_type TEXT NOT NULL,
  connection_id TEXT,
  raw_payload TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS connections (
  connection_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  site_id TEXT,
  input_state TEXT,
  advanced_settings TEXT,
  added_offset_ms INTEGER NOT NULL,
  removed_offset_ms INTEGER
);
CREATE TABLE IF NOT EXISTS comments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_seq INTEGER,
  message_id TEXT UNIQUE,
  connection_id TEXT,
  service TEXT,
  sender_id TEXT,
  sender_name TEXT,
  body TEXT,
  kind TEXT,
  platform_ts INTEGER,
  offset_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_comments_conn ON comments(connection_id);
CREATE INDEX IF NOT EXISTS idx_events_offset ON events(offset_ms);
CREATE TABLE IF NOT EXISTS images (
  url TEXT PRIMARY KEY,
  mime_type TEXT NOT NULL,
  data BLOB NOT NULL
);)sql";

// SQLite takes a name that begins with "file:" as a URI (the system library
// is built to accept them everywhere); "./" in front keeps it a plain name.
std::filesystem::path plain_name(const std::filesystem::path& path) {
  if (path.native().starts_with("file:")) return std::filesystem::path(".") / path;
  return path;
}

std::string_view type_name(sq::ColumnType type) {
  switch (type) {
    case sq::ColumnType::integer: return "Integer";
    case sq::ColumnType::real: return "Real";
    case sq::ColumnType::text: return "Text";
    case sq::ColumnType::blob: return "Blob";
    case sq::ColumnType::null: return "Null";
  }
  return "Unknown";
}

// SQLite's error code for a value of the wrong type.
std::unexpected<StoreError> wrong_type(const sq::Statement& statement, int column, sq::ColumnType type) {
  return std::unexpected(StoreError{20, fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type),
                                                    column, statement.column_name(column))});
}

}  // namespace

StoreResult<SessionDb> open_session_db(const std::filesystem::path& path, CreateFile create,
                                       std::optional<std::chrono::milliseconds> read_limit) {
  const auto opened_at = std::chrono::steady_clock::now();
  auto db = SessionDb::open(plain_name(path),
                            create == CreateFile::yes ? sq::OpenMode::read_write_create : sq::OpenMode::read_write,
                            kBusyTimeout, sq::Links::refuse);
  if (!db) return db;
  if (read_limit) {
    // The schema batch already writes (the journal mode) and reads what the
    // file holds under the tables' names: both wait for the check.
    db->set_deadline(opened_at + *read_limit);
    if (auto plain = check_session_tables(*db); !plain) return std::unexpected(std::move(plain.error()));
  }
  // The connection closes with `db` when the batch fails.
  if (auto schema = db->exec(kSchema); !schema) return std::unexpected(std::move(schema.error()));
  return db;
}

StoreResult<SessionDb> open_session_readonly(const std::filesystem::path& path,
                                             std::optional<std::chrono::milliseconds> read_limit) {
  const auto opened_at = std::chrono::steady_clock::now();
  auto db = SessionDb::open(plain_name(path), sq::OpenMode::read_only, kBusyTimeout, sq::Links::refuse);
  if (db && read_limit) db->set_deadline(opened_at + *read_limit);
  return db;
}

StoreResult<void> check_plain_tables(SessionDb& db, std::initializer_list<std::string_view> names) {
  // The pragmas match the name as SQL does, letter case aside.
  auto kind = db.prepare("SELECT type FROM pragma_table_list(?1) WHERE schema = 'main'");
  if (!kind) return std::unexpected(std::move(kind.error()));
  // "hidden" is 2 or 3 for a generated column, whose expression the file
  // brings and every read may run, and 1 for a hidden one.
  auto computed = db.prepare("SELECT name, hidden FROM pragma_table_xinfo(?1, 'main') WHERE hidden != 0");
  if (!computed) return std::unexpected(std::move(computed.error()));
  for (const std::string_view name : names) {
    kind->reset();
    if (auto bound = kind->bind(1, name); !bound) return bound;
    auto row = kind->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) continue;
    if (const std::string_view type = kind->column_text(0); type == "view") {
      return std::unexpected(StoreError{1, fmt::format("{} is a view, not a table", name)});
    } else if (type != "table") {
      return std::unexpected(StoreError{1, fmt::format("{} is a {} table, not a plain table", name, type)});
    }
    computed->reset();
    if (auto bound = computed->bind(1, name); !bound) return bound;
    auto column = computed->step();
    if (!column) return std::unexpected(std::move(column.error()));
    if (*column) {
      const std::string_view what = computed->column_int64(1) == 1 ? "hidden" : "generated";
      return std::unexpected(StoreError{
          1, fmt::format("{}.{} is a {} column, not a plain column", name, computed->column_text(0), what)});
    }
  }
  return {};
}

StoreResult<void> check_session_tables(SessionDb& db) {
  return check_plain_tables(db, {"session_info", "comments", "events", "connections"});
}

StoreResult<SessionDb> open_session_for_checkpoints(const std::filesystem::path& path) {
  auto db = SessionDb::open(plain_name(path), sq::OpenMode::read_write, kBusyTimeout, sq::Links::refuse);
  if (!db) return db;
  if (auto read = db->exec("SELECT COUNT(*) FROM sqlite_schema"); !read) return std::unexpected(std::move(read.error()));
  return db;
}

StoreResult<std::optional<std::string>> get_session_info(SessionDb& db, std::string_view key) {
  auto statement = db.prepare("SELECT value FROM session_info WHERE key = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, key); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto value = column_string(*statement, 0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

StoreResult<void> set_session_info(SessionDb& db, std::string_view key, std::string_view value) {
  auto statement = db.prepare("INSERT OR REPLACE INTO session_info (key, value) VALUES (?1, ?2)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(key, value); !bound) return bound;
  return statement->run();
}

std::expected<void, std::string> write_session_label(SessionDb& db, std::string_view label) {
  auto savepoint = sq::Savepoint::begin(db, "label");
  if (!savepoint) return std::unexpected(std::move(savepoint.error().message));
  if (auto written = set_session_info(db, kLabelKey, label); !written) {
    return std::unexpected(std::move(written.error().message));
  }
  auto read_back = get_session_info(db, kLabelKey);
  if (!read_back) return std::unexpected(std::move(read_back.error().message));
  // Leaving the savepoint unreleased undoes the write.
  if (*read_back != label) return std::unexpected(std::string(kLabelNotTakenText));
  if (auto released = savepoint->release(); !released) return std::unexpected(std::move(released.error().message));
  return {};
}

StoreResult<std::int64_t> count_comments(SessionDb& db) {
  auto statement = db.prepare("SELECT COUNT(*) FROM comments");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return statement->column_int64(0);
}

StoreResult<std::vector<EventRow>> load_events(SessionDb& db) {
  auto statement =
      db.prepare("SELECT seq, offset_ms, event_type, connection_id, raw_payload FROM events ORDER BY seq ASC");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<EventRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto seq = column_integer(*statement, 0);
    if (!seq) return std::unexpected(std::move(seq.error()));
    auto offset = column_integer(*statement, 1);
    if (!offset) return std::unexpected(std::move(offset.error()));
    auto event_type = column_string(*statement, 2);
    if (!event_type) return std::unexpected(std::move(event_type.error()));
    auto connection_id = column_optional_string(*statement, 3);
    if (!connection_id) return std::unexpected(std::move(connection_id.error()));
    auto raw_payload = column_string(*statement, 4);
    if (!raw_payload) return std::unexpected(std::move(raw_payload.error()));
    rows.push_back(EventRow{*seq, *offset, std::move(*event_type), std::move(*connection_id), std::move(*raw_payload)});
  }
  return rows;
}

StoreResult<std::vector<ImageRow>> load_images(SessionDb& db) {
  auto statement = db.prepare("SELECT url, mime_type, data FROM images");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<ImageRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto url = column_string(*statement, 0);
    if (!url) return std::unexpected(std::move(url.error()));
    auto mime_type = column_string(*statement, 1);
    if (!mime_type) return std::unexpected(std::move(mime_type.error()));
    if (const auto type = statement->column_type(2); type != sq::ColumnType::blob) return wrong_type(*statement, 2, type);
    const auto blob = statement->column_blob(2);
    rows.push_back(ImageRow{std::move(*url), std::move(*mime_type), std::vector<std::byte>(blob.begin(), blob.end())});
  }
  return rows;
}

std::optional<std::int64_t> parse_session_integer(std::string_view text) {
  const bool signed_text = !text.empty() && (text.front() == '+' || text.front() == '-');
  const std::string_view digits = signed_text ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but no "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

StoreResult<std::int64_t> column_integer(const sq::Statement& statement, int column) {
  const auto type = statement.column_type(column);
  if (type != sq::ColumnType::integer) return wrong_type(statement, column, type);
  return statement.column_int64(column);
}

StoreResult<std::string> column_string(const sq::Statement& statement, int column) {
  const auto type = statement.column_type(column);
  if (type != sq::ColumnType::text) return wrong_type(statement, column, type);
  return std::string(statement.column_text(column));
}

StoreResult<std::optional<std::string>> column_optional_string(const sq::Statement& statement, int column) {
  if (statement.is_null(column)) return std::optional<std::string>{};
  auto text = column_string(statement, column);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace plx::scribola
