#include "plx/scribola/store/session_db.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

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
// What a read of a sound file may spill into temporary files, per byte the
// file and its log hold. The worst of the recorder's reads keep rows in an
// index b-tree (the viewer's page, ORDER BY with LIMIT and OFFSET, its whole
// rows; COUNT(DISTINCT) its values) on temporary pages of SQLite's default
// 4096 bytes whatever the file's, whose cells hold at most 1002 bytes: a
// record just past that keeps 489 in its cell and puts the rest on an
// overflow page of its own. That is 4096 bytes and a cell of some 500 on a
// leaf that splits may leave half full, about 5,100 bytes for a row that a
// table page of the file holds in about 1,000 (four to a 4096-byte page;
// larger pages hold it no tighter). Sorts and groupings write runs of the
// rows' own bytes, twice while they merge. Measured with rows of 1,003
// bytes: 4.8 times the file in descending order, 4.4 in a recording's
// order, the same with the rows in the log.
constexpr std::int64_t kTempFilesPerByte = 6;

using Clock = std::chrono::steady_clock;

// The open reads the file's schema, which a damaged file can make endless,
// so it has the readers' limit whatever the read's own.
void bound_open(SessionDb& db, Clock::time_point opened_at, std::optional<std::chrono::milliseconds> read_limit,
                std::chrono::milliseconds open_limit = kSessionReadLimit) {
  db.set_deadline(opened_at + std::min(read_limit.value_or(open_limit), open_limit));
  db.set_size_limits(kMaxValueBytes, kMaxSqlBytes);
}

// SQLite's load of the statistics (sqlite_stat1), part of the schema read,
// ends at an interrupt as if it had read them all: an open whose deadline
// passed fails as stopped all the same, whichever read it was in.
StoreResult<void> opened_in_time(const SessionDb& db) {
  constexpr int kInterrupted = 9;  // SQLite's code for an interrupt
  if (db.past_deadline()) return std::unexpected(StoreError{kInterrupted, "interrupted"});
  return {};
}

// Then the read's own limit, counted from the open too.
void bound_read(SessionDb& db, Clock::time_point opened_at, std::optional<std::chrono::milliseconds> read_limit,
                std::chrono::milliseconds open_limit = kSessionReadLimit) {
  if (!read_limit) db.set_deadline(Clock::time_point::max());
  else if (*read_limit > open_limit) db.set_deadline(opened_at + *read_limit);
}

// The page cache of SQLite's default, 2 MiB: the file's header may suggest
// any size, which SQLite takes when it reads the schema.
StoreResult<void> bound_cache(SessionDb& db) { return db.exec("PRAGMA cache_size=-2048"); }

// The bytes of the file that hold data: its size less its holes, so that a
// sparse file counts what it holds on disk and not what it claims.
std::int64_t data_bytes(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  std::int64_t held = 0;
  for (off_t at = 0;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;  // no data past `at`
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole <= data) break;
    held += hole - data;
    at = hole;
  }
  ::close(fd);
  return held;
}

}  // namespace

// A b-tree damaged into a page graph repeats its rows without end, and a
// sort over it would fill the disk that the recorder's own writes need.
sq::TempFileLimit session_temp_file_limit(const std::filesystem::path& path, std::int64_t beyond) {
  std::filesystem::path log = path;
  log += "-wal";
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max() / 2;
  const std::int64_t held = std::min(data_bytes(path) + data_bytes(log), kMost / kTempFilesPerByte);
  const std::int64_t bytes = kTempFilesPerByte * held + std::min(beyond, kMost);
  return {bytes, fmt::format("{}: its reads would need more than {} MiB of temporary files, more than a sound file "
                             "of its size",
                             kDamagedFileText, bytes / (1024 * 1024))};
}

namespace {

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

// One token of a CREATE statement: a word or a quoted name in lower case
// without its quotes (`quoted` tells which), a string literal behind a "'",
// or one character.
struct Token {
  std::string text;
  bool quoted = false;
};

// A CREATE statement as SQL sees it: white space and comments dropped, "IF
// NOT EXISTS" and a final ";" left out. Texts that another build wrote from
// the same schema with other spacing, letter case, quoting or comments give
// the same tokens; text that does not end (an open quote or comment) gives
// none.
std::vector<Token> sql_tokens(std::string_view sql) {
  std::vector<Token> tokens;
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
        tokens.push_back(literal ? Token{std::move(text)} : Token{ascii_lower(text), true});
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
      tokens.push_back(Token{ascii_lower(sql.substr(begin, i - begin))});
    } else {
      tokens.push_back(Token{std::string(1, c)});
      ++i;
    }
  }
  const auto is = [&](std::size_t at, std::string_view word) {
    return at < tokens.size() && !tokens[at].quoted && tokens[at].text == word;
  };
  while (!tokens.empty() && is(tokens.size() - 1, ";")) tokens.pop_back();
  const std::size_t kind = is(1, "unique") ? 2 : 1;
  if (is(0, "create") && is(kind + 1, "if") && is(kind + 2, "not") && is(kind + 3, "exists"))
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kind) + 1,
                 tokens.begin() + static_cast<std::ptrdiff_t>(kind) + 4);
  return tokens;
}

// One table or index the recorder makes, by its lower-case name: its
// tokens, and which of them name something (the table, the index, a
// column), the only places where a quoted token may stand for a bare one.
// A quoted keyword is a name to SQL: `key TEXT "PRIMARY" KEY` declares a
// type, no key.
struct Definition {
  std::string type;   // "table" or "index"
  std::string table;  // the table it belongs to (its own name for a table)
  std::vector<Token> tokens;
  std::vector<bool> names;

  bool matches(const std::vector<Token>& other) const {
    if (other.size() != tokens.size()) return false;
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (other[i].text != tokens[i].text || (other[i].quoted && !names[i])) return false;
    return true;
  }
};

// The places of the names in one of the recorder's own CREATE statements:
// the object's name, the table after ON, and the first word of each column
// (after "(" or "," at the outer parentheses).
std::vector<bool> name_places(const std::vector<Token>& tokens, bool index) {
  std::vector<bool> names(tokens.size(), false);
  if (tokens.size() > 2) names[2] = true;
  if (index && tokens.size() > 4) names[4] = true;
  int depth = 0;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].text == "(") ++depth;
    if (tokens[i].text == ")") --depth;
    if (depth == 1 && (tokens[i].text == "(" || tokens[i].text == ",")) names[i + 1] = true;
  }
  return names;
}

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
    if (tokens.size() < 3 || tokens[0].text != "create") continue;
    const std::string name = tokens[2].text;
    if (tokens[1].text == "table") {
      auto names = name_places(tokens, false);
      out[name] = Definition{"table", name, std::move(tokens), std::move(names)};
    } else if (tokens[1].text == "index" && tokens.size() > 4 && tokens[3].text == "on") {
      auto names = name_places(tokens, true);
      std::string table = tokens[4].text;
      out[name] = Definition{"index", std::move(table), std::move(tokens), std::move(names)};
    }
  }
  return out;
}

}  // namespace

StoreResult<SessionDb> open_session_db(const std::filesystem::path& path, CreateFile create,
                                       std::optional<std::chrono::milliseconds> read_limit) {
  const auto opened_at = Clock::now();
  auto db = SessionDb::open(plain_name(path),
                            create == CreateFile::yes ? sq::OpenMode::read_write_create : sq::OpenMode::read_write,
                            kBusyTimeout, sq::Links::refuse,
                            read_limit ? std::optional(session_temp_file_limit(path)) : std::nullopt);
  if (!db) return db;
  if (read_limit) {
    // The schema batch already writes (the journal mode): the file's schema
    // is checked first, and an insert then runs nothing the file brought.
    bound_open(*db, opened_at, read_limit);
    if (auto own = check_session_schema(*db); !own) return std::unexpected(std::move(own.error()));
    if (auto cache = bound_cache(*db); !cache) return std::unexpected(std::move(cache.error()));
    if (auto in_time = opened_in_time(*db); !in_time) return std::unexpected(std::move(in_time.error()));
    bound_read(*db, opened_at, read_limit);
  }
  // The connection closes with `db` when the batch fails.
  if (auto schema = db->exec(kSchema); !schema) return std::unexpected(std::move(schema.error()));
  return db;
}

StoreResult<SessionDb> open_session_readonly(const std::filesystem::path& path,
                                             std::optional<std::chrono::milliseconds> read_limit,
                                             const std::function<void(const sq::Stopper&)>& on_open,
                                             SessionOpenBounds bounds) {
  auto db = SessionDb::open(plain_name(path), sq::OpenMode::read_only, kBusyTimeout, sq::Links::refuse,
                            session_temp_file_limit(path));
  if (!db) return db;
  bound_open(*db, bounds.from, read_limit, bounds.limit);
  if (on_open) on_open(db->stopper());
  if (auto own = check_session_schema(*db); !own) return std::unexpected(std::move(own.error()));
  if (auto cache = bound_cache(*db); !cache) return std::unexpected(std::move(cache.error()));
  if (auto in_time = opened_in_time(*db); !in_time) return std::unexpected(std::move(in_time.error()));
  bound_read(*db, bounds.from, read_limit, bounds.limit);
  return db;
}

StoreResult<void> check_session_pages(SessionDb& db) {
  // One fault is enough to refuse the file, and the check then ends.
  auto statement = db.prepare("PRAGMA quick_check(1)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  std::string found = *row ? std::string(statement->column_text(0)) : std::string("no answer");
  if (found == "ok") return {};
  constexpr std::string_view kDatabaseLine = "*** in database main ***\n";
  if (found.starts_with(kDatabaseLine)) found.erase(0, kDatabaseLine.size());
  std::replace(found.begin(), found.end(), '\n', ' ');
  return std::unexpected(StoreError{11, fmt::format("{}: {}", kDamagedFileText, found)});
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
      if (type != "table" || !sql || !own->second.matches(sql_tokens(*sql))) {
        return std::unexpected(StoreError{1, fmt::format("{} is not the table the recorder writes", name)});
      }
      continue;
    }
    if (const auto owner = definitions.find(table); owner == definitions.end() || owner->second.type != "table")
      continue;  // not on a table of the recorder's
    // The indexes SQLite makes for a PRIMARY KEY or UNIQUE of the table have no SQL text.
    if (type == "index" && !sql && name.starts_with("sqlite_autoindex_" + table + "_")) continue;
    if (type == "index" && own != definitions.end() && own->second.table == table && sql &&
        own->second.matches(sql_tokens(*sql)))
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

void LoadBudget::give_back(std::size_t bytes) { left_ = std::min(cap_, left_ + bytes); }

namespace {

std::unexpected<StoreError> past_budget() { return std::unexpected(StoreError{18, "load limit reached"}); }

// What the allocator takes for a block of `bytes`: its header, in steps of 16.
std::size_t block_bytes(std::size_t bytes) {
  return bytes == 0 ? 0 : std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t{15});
}

// The heap a string of `length` characters holds beside its record: none
// while it fits the string's own room, else its characters and a zero.
std::size_t text_bytes(std::size_t length) {
  constexpr std::size_t kInPlace = 15;
  return length <= kInPlace ? 0 : block_bytes(length + 1);
}

// Room for one more row, taken before the vector grows: the larger buffer
// and the old one are both held while the rows move, the old one given
// back after.
template <class Row>
bool room_for_one_more(std::vector<Row>& rows, LoadBudget* budget) {
  if (rows.size() < rows.capacity()) return true;
  const std::size_t grown = std::max<std::size_t>(64, rows.capacity() * 2);
  if (budget && !budget->take(block_bytes(grown * sizeof(Row)))) return false;
  const std::size_t old = block_bytes(rows.capacity() * sizeof(Row));
  rows.reserve(grown);
  if (budget) budget->give_back(old);
  return true;
}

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
    const auto heap = [&](int column) {
      return statement->column_type(column) == sq::ColumnType::text ? text_bytes(statement->column_text(column).size())
                                                                    : 0;
    };
    if (!room_for_one_more(rows, budget)) return past_budget();
    if (budget && !budget->take(heap(2) + heap(3) + heap(4))) return past_budget();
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
    // The row, and its data URL beside it: a node of the map with the URL
    // again and "data:", the type, ";base64," and the bytes in Base64.
    if (!room_for_one_more(rows, budget)) return past_budget();
    constexpr std::size_t kMapNode = 32 + 2 * sizeof(std::string);
    const std::size_t data_url = block_bytes(kMapNode) + text_bytes(url->size()) +
                                 text_bytes(5 + mime_type->size() + 8 + (blob.size() + 2) / 3 * 4);
    if (budget && !budget->take(text_bytes(url->size()) + text_bytes(mime_type->size()) + block_bytes(blob.size()) +
                                data_url))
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
