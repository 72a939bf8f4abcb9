#include "plx/scribola/store/session_db.hpp"

#include <charconv>
#include <chrono>
#include <map>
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

// The limits of a connection on a file that may come from elsewhere: its
// deadline, and no value or SQL text much longer than the recorder's largest
// (a frame of 16 MiB, an image of 10 MiB; its schema statements are short).
constexpr int kMaxValueBytes = 64 * 1024 * 1024;
constexpr int kMaxSqlBytes = 1024 * 1024;

void bound(SessionDb& db, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (deadline) db.set_deadline(*deadline);
  db.set_size_limits(kMaxValueBytes, kMaxSqlBytes);
}

// The page cache of SQLite's default, 2 MiB: the file's header may suggest
// any size, which SQLite takes when it reads the schema.
StoreResult<void> bound_cache(SessionDb& db) { return db.exec("PRAGMA cache_size=-2048"); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A CREATE statement as SQL sees it: words and quoted names in lower case
// with their quotes taken off, string literals kept as they are (behind a
// "'"), every other character a token of its own, white space and comments
// dropped, "IF NOT EXISTS" and a final ";" left out. Texts that another build
// wrote from the same schema with other spacing, letter case, quoting or
// comments give the same tokens; text that does not end (an open quote or
// comment) gives none.
std::vector<std::string> sql_tokens(std::string_view sql) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const auto quoted = [&](char close, bool literal) -> bool {
    std::string text = literal ? "'" : "";
    for (++i; i < sql.size(); ++i) {
      if (sql[i] == close) {
        if (i + 1 < sql.size() && sql[i + 1] == close && close != ']') {
          text += close;
          ++i;
          continue;
        }
        ++i;
        tokens.push_back(literal ? std::move(text) : ascii_lower(text));
        return true;
      }
      text += sql[i];
    }
    return false;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) i = sql.size();
    } else if (sql.substr(i, 2) == "/*") {
      const auto close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return {};
      i = close + 2;
    } else if (c == '"' || c == '`' || c == '[' || c == '\'') {
      if (!quoted(c == '[' ? ']' : c, c == '\'')) return {};
    } else if (word_char(c)) {
      const std::size_t begin = i;
      while (i < sql.size() && word_char(sql[i])) ++i;
      tokens.push_back(ascii_lower(sql.substr(begin, i - begin)));
    } else {
      tokens.emplace_back(1, c);
      ++i;
    }
  }
  while (!tokens.empty() && tokens.back() == ";") tokens.pop_back();
  const std::size_t kind = tokens.size() > 2 && tokens[1] == "unique" ? 2 : 1;
  if (tokens.size() > kind + 3 && tokens[0] == "create" && tokens[kind + 1] == "if" && tokens[kind + 2] == "not" &&
      tokens[kind + 3] == "exists")
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kind) + 1,
                 tokens.begin() + static_cast<std::ptrdiff_t>(kind) + 4);
  return tokens;
}

// One table or index the recorder makes, by its lower-case name.
struct Definition {
  std::string type;   // "table" or "index"
  std::string table;  // the table it belongs to (its own name for a table)
  std::vector<std::string> tokens;
};

// The statements of the schema batch, and the table SQLite makes for
// AUTOINCREMENT. Every schema the recorder ever wrote is this one; a file
// may lack tables or indexes, which the batch adds when it runs.
std::map<std::string, Definition, std::less<>> recorder_definitions() {
  std::map<std::string, Definition, std::less<>> out;
  std::string all(kSchema);
  all += ";CREATE TABLE sqlite_sequence(name,seq);";
  std::size_t begin = 0;
  for (std::size_t end; (end = all.find(';', begin)) != std::string::npos; begin = end + 1) {
    auto tokens = sql_tokens(std::string_view(all).substr(begin, end - begin));
    if (tokens.size() < 3 || tokens[0] != "create") continue;
    if (tokens[1] == "table") {
      out[tokens[2]] = Definition{"table", tokens[2], tokens};
    } else if (tokens[1] == "index" && tokens.size() > 4 && tokens[3] == "on") {
      out[tokens[2]] = Definition{"index", tokens[4], tokens};
    }
  }
  return out;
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
    // The schema batch already writes (the journal mode): the file's schema
    // is checked first, and an insert then runs nothing the file brought.
    bound(*db, opened_at + *read_limit);
    if (auto own = check_session_schema(*db); !own) return std::unexpected(std::move(own.error()));
    if (auto cache = bound_cache(*db); !cache) return std::unexpected(std::move(cache.error()));
  }
  // The connection closes with `db` when the batch fails.
  if (auto schema = db->exec(kSchema); !schema) return std::unexpected(std::move(schema.error()));
  return db;
}

StoreResult<SessionDb> open_session_readonly(const std::filesystem::path& path,
                                             std::optional<std::chrono::milliseconds> read_limit) {
  const auto opened_at = std::chrono::steady_clock::now();
  auto db = SessionDb::open(plain_name(path), sq::OpenMode::read_only, kBusyTimeout, sq::Links::refuse);
  if (!db) return db;
  bound(*db, read_limit ? std::optional(opened_at + *read_limit) : std::nullopt);
  if (auto own = check_session_schema(*db); !own) return std::unexpected(std::move(own.error()));
  if (auto cache = bound_cache(*db); !cache) return std::unexpected(std::move(cache.error()));
  return db;
}

StoreResult<void> check_session_schema(SessionDb& db) {
  static const std::map<std::string, Definition, std::less<>> definitions = recorder_definitions();
  auto statement = db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema");
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    const std::string_view type = statement->column_text(0);
    const std::string name = ascii_lower(statement->column_text(1));
    const std::string table = ascii_lower(statement->column_text(2));
    const auto sql = statement->column_optional_text(3);
    const auto own = definitions.find(name);
    if (own != definitions.end() && own->second.type == "table") {
      if (type != "table" || !sql || sql_tokens(*sql) != own->second.tokens) {
        return std::unexpected(StoreError{1, fmt::format("{} is not the table the recorder writes", name)});
      }
      continue;
    }
    if (const auto owner = definitions.find(table); owner == definitions.end() || owner->second.type != "table")
      continue;  // not on a table of the recorder's
    // The indexes SQLite makes for a PRIMARY KEY or UNIQUE of the table have no SQL text.
    if (type == "index" && !sql && name.starts_with("sqlite_autoindex_" + table + "_")) continue;
    if (type == "index" && own != definitions.end() && own->second.table == table && sql &&
        sql_tokens(*sql) == own->second.tokens)
      continue;
    return std::unexpected(StoreError{1, fmt::format("{} holds {} {} the recorder does not make ({})", table,
                                                     type == "index" ? "an" : "a", type, name)});
  }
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

bool LoadBudget::take(std::size_t bytes) {
  if (bytes > left_) {
    exceeded_ = true;
    return false;
  }
  left_ -= bytes;
  return true;
}

namespace {

std::unexpected<StoreError> past_budget() { return std::unexpected(StoreError{18, "load limit reached"}); }

}  // namespace

StoreResult<std::vector<EventRow>> load_events(SessionDb& db, LoadBudget* budget) {
  auto statement =
      db.prepare("SELECT seq, offset_ms, event_type, connection_id, raw_payload FROM events ORDER BY seq ASC");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<EventRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    // Taken before anything is copied: a damaged file may hold rows without end.
    // Only a text is measured, so that no value is converted before its type is checked.
    const auto text_bytes = [&](int column) {
      return statement->column_type(column) == sq::ColumnType::text ? statement->column_text(column).size() : 0;
    };
    if (budget && !budget->take(sizeof(EventRow) + text_bytes(2) + text_bytes(3) + text_bytes(4))) return past_budget();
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

StoreResult<std::vector<ImageRow>> load_images(SessionDb& db, LoadBudget* budget) {
  // An older file may lack the table, which the schema batch adds: no images.
  auto present = db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'images' COLLATE NOCASE");
  if (!present) return std::unexpected(std::move(present.error()));
  auto found = present->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::vector<ImageRow>{};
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
    // The row, and its data URL beside it (url and type again, the bytes in Base64).
    if (budget && !budget->take(sizeof(ImageRow) + 2 * (url->size() + mime_type->size()) + blob.size() +
                                (blob.size() + 2) / 3 * 4 + 16))
      return past_budget();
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
