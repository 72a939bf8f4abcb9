/*
 * Keeps log records in one SQLite table and converts them to and from LogEntry. Opening creates or
 * upgrades the table; inserts, single or batched in a transaction, share one kept prepared
 * statement. Reads pass through read_log_rows and map_log_row, whose column numbers must match the
 * order of log_read_list. For uploads, callers fetch unsent rows, mark the delivered ones and then
 * trim the table. The methods take no lock, so callers that share a store must serialise their
 * calls.
 */
#include "plx/log_core/log_storage.hpp"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include <plx/common/json/reader.hpp>
#include <plx/log_schema/log_json.hpp>

#include "plx/log_core/utf8_text.hpp"
#include "plx/log_core/version_number.hpp"

namespace plx::log_core {
namespace {

using log_schema::SourceLocation;
using log_schema::SystemInfo;

// An existing table is left as it is, and the upgrades then add what it lacks. A new table gets
// its plugin_id column from the upgrades too, since it is not listed here.
constexpr std::string_view create_table =
    "CREATE TABLE IF NOT EXISTS logs ("
    "id TEXT PRIMARY KEY, "
    "level TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, "
    "message TEXT NOT NULL, "
    "file TEXT NOT NULL, "
    "line INTEGER NOT NULL, "
    "column INTEGER, "
    "module_path TEXT NOT NULL, "
    "stacktrace TEXT, "
    "context TEXT, "
    "plx_version TEXT NOT NULL, "
    "platform TEXT NOT NULL, "
    "arch TEXT NOT NULL, "
    "build_profile TEXT NOT NULL, "
    "sent INTEGER DEFAULT 0, "
    "created_at INTEGER DEFAULT (strftime('%s','now')), "
    "plugin_version TEXT, "
    "span_id INTEGER, "
    "parent_span_id INTEGER, "
    "span_name TEXT, "
    "plx_version_num INTEGER, "
    "plugin_version_num INTEGER)";

// Columns added after the first version of the file, in the order they came.
// Each fails on a file that has the column already.
constexpr std::array<std::string_view, 7> upgrades = {
    "ALTER TABLE logs ADD COLUMN plugin_version TEXT",
    "ALTER TABLE logs ADD COLUMN span_id INTEGER",
    "ALTER TABLE logs ADD COLUMN parent_span_id INTEGER",
    "ALTER TABLE logs ADD COLUMN span_name TEXT",
    "ALTER TABLE logs ADD COLUMN plugin_id TEXT",
    "ALTER TABLE logs ADD COLUMN plx_version_num INTEGER",
    "ALTER TABLE logs ADD COLUMN plugin_version_num INTEGER",
};
// Zero-based positions in the upgrades array, used by open to see whether this run added the
// column. They must move along if a statement is inserted before them.
constexpr std::size_t added_plx_version_num = 5;
constexpr std::size_t added_plugin_version_num = 6;

// Created after the upgrades have run, because two of them name columns, span_id and
// plx_version_num, that an older file gets only there.
constexpr std::array<std::string_view, 5> indexes = {
    "CREATE INDEX IF NOT EXISTS idx_timestamp ON logs(timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_sent ON logs(sent)",
    "CREATE INDEX IF NOT EXISTS idx_level ON logs(level)",
    "CREATE INDEX IF NOT EXISTS idx_span_id ON logs(span_id)",
    "CREATE INDEX IF NOT EXISTS idx_plx_version_num ON logs(plx_version_num)",
};

// The numbers follow the argument order of bind_all in insert_log, so a new column means a change
// in both places. The sent and created_at columns are left to their defaults, so a new row starts
// as unsent.
constexpr std::string_view insert_sql =
    "INSERT INTO logs (id, level, timestamp, message, file, line, column, module_path, stacktrace, context, "
    "plx_version, platform, arch, build_profile, plugin_version, span_id, parent_span_id, span_name, plugin_id, "
    "plx_version_num, plugin_version_num) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17, ?18, ?19, ?20, ?21)";

// SQLite integers are signed 64-bit, so the bits are kept and not the value: 18446744073709551615
// is stored as -1, and optional_u64_bits turns it back.
std::optional<std::int64_t> as_signed_bits(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Widens the value; every 32-bit number fits, so unlike the 64-bit case nothing changes sign.
std::optional<std::int64_t> as_signed(const std::optional<std::uint32_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// The mismatch errors of row reading, named like the database layer's own.
sqlite::Error column_error(const sqlite::Statement& row, int column, std::string_view what) {
  return sqlite::Error{SQLITE_MISMATCH,
                       fmt::format("{} at index: {}, name: {}", what, column, row.column_name(column))};
}

std::string_view type_name(sqlite::ColumnType type) {
  switch (type) {
    case sqlite::ColumnType::integer: return "Integer";
    case sqlite::ColumnType::real: return "Real";
    case sqlite::ColumnType::text: return "Text";
    case sqlite::ColumnType::blob: return "Blob";
    case sqlite::ColumnType::null: return "Null";
  }
  return "Null";
}

// Typed column readers: a text column takes only text and an integer column
// only an integer; NULL is allowed only where the field is optional. Texts
// come back as UTF-8 whatever the row holds (an older build stored bytes as
// they came).
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& row) : row_(row) {}

  StoreResult<std::string> text(int column) const {
    // Checked before the read because SQLite would otherwise convert, for example, the integer 5
    // to the text "5" and hide the mismatch.
    if (row_.column_type(column) != sqlite::ColumnType::text) return std::unexpected(invalid_type(column));
    std::string text(row_.column_text(column));
    make_valid_utf8(text);
    return text;
  }
  StoreResult<std::optional<std::string>> optional_text(int column) const {
    if (row_.is_null(column)) return std::optional<std::string>();
    auto t = text(column);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::optional<std::string>(std::move(*t));
  }
  StoreResult<std::int64_t> integer(int column) const {
    if (row_.column_type(column) != sqlite::ColumnType::integer) return std::unexpected(invalid_type(column));
    return row_.column_int64(column);
  }
  StoreResult<std::uint32_t> u32(int column) const {
    auto v = integer(column);
    if (!v) return std::unexpected(std::move(v.error()));
    // Refuses instead of wrapping: 4294967295 passes, while -1 and 4294967296 give an error that
    // names the column.
    if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(column_error(row_, column, fmt::format("Integer {} out of range", *v)));
    }
    return static_cast<std::uint32_t>(*v);
  }
  StoreResult<std::optional<std::uint32_t>> optional_u32(int column) const {
    if (row_.is_null(column)) return std::optional<std::uint32_t>();
    auto v = u32(column);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<std::uint32_t>(*v);
  }
  // The unsigned 64-bit value with the same bits as the stored signed one.
  StoreResult<std::optional<std::uint64_t>> optional_u64_bits(int column) const {
    if (row_.is_null(column)) return std::optional<std::uint64_t>();
    auto v = integer(column);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*v));
  }
  // JSON kept as text: NULL, a text that does not read, or a value that is no
  // text all give nothing, without an error.
  std::optional<std::string> json_text(int column) const {
    if (row_.column_type(column) != sqlite::ColumnType::text) return std::nullopt;
    std::string text(row_.column_text(column));
    make_valid_utf8(text);
    return text;
  }

 private:
  sqlite::Error invalid_type(int column) const {
    return column_error(row_, column, fmt::format("Invalid column type {}", type_name(row_.column_type(column))));
  }
  // A reference, so the reader must not outlive the statement, and it reads whichever row the
  // statement is on at that moment.
  const sqlite::Statement& row_;
};

// Propagates the error of a StoreResult, else binds its value.
#define PLX_STORE_GET(target, expr)                                      \
  do {                                                                   \
    auto plx_store_value_ = (expr);                                      \
    if (!plx_store_value_) return std::unexpected(std::move(plx_store_value_.error())); \
    target = std::move(*plx_store_value_);                               \
  } while (false)

}  // namespace

// Fills the number column for rows written before it existed. It works per distinct version text,
// so a thousand rows with three versions need three updates.
StoreResult<void> backfill_version_numbers(sqlite::Database& db, std::string_view text_column,
                                           std::string_view number_column) {
  // Column names come from this file only, never from outside.
  std::vector<std::string> texts;
  {
    // The inner scope ends this SELECT before the UPDATE starts, so the table is not changed under
    // an open read.
    auto select = db.prepare(fmt::format("SELECT DISTINCT {0} FROM logs WHERE {0} IS NOT NULL", text_column));
    if (!select) return std::unexpected(std::move(select.error()));
    for (;;) {
      auto more = select->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      std::string text;
      PLX_STORE_GET(text, RowReader(*select).text(0));
      texts.push_back(std::move(text));
    }
  }
  auto update = db.prepare(fmt::format("UPDATE logs SET {} = ? WHERE {} = ?", number_column, text_column));
  if (!update) return std::unexpected(std::move(update.error()));
  for (const std::string& text : texts) {
    const auto number = version_to_number(text);
    // A text that gives no number is skipped, and its rows keep NULL in the number column.
    if (!number) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    update->reset();
    if (auto bound = update->bind_all(*number, text); !bound) return bound;
    if (auto ran = update->run(); !ran) return ran;
  }
  return {};
}

// The order matters: journal settings, table, added columns, version numbers, and last the
// indexes. A failure in any step but the column additions ends the open with that error.
StoreResult<LogStorage> LogStorage::open(const std::filesystem::path& path) {
  // Another process reading the log (a look at a new file as the program
  // starts) holds it for a moment, and the change to the write-ahead log
  // needs it alone: the open waits for it rather than fail the start.
  constexpr std::chrono::milliseconds kBusyTimeout{5000};
  auto db = sqlite::Database::open(path, sqlite::OpenMode::read_write_create, kBusyTimeout);
  if (!db) return std::unexpected(std::move(db.error()));
  // With a write-ahead log, readers can go on while one connection writes. In that mode NORMAL
  // syncs less often: a power cut may lose the latest commits but does not corrupt the file.
  for (std::string_view pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
    if (auto done = db->exec(pragma); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto created = db->exec(create_table); !created) return std::unexpected(std::move(created.error()));
  std::array<bool, upgrades.size()> added{};
  // A failure is the normal result for a column that is already there, so it is recorded instead
  // of returned.
  for (std::size_t i = 0; i < upgrades.size(); ++i) added[i] = db->exec(upgrades[i]).has_value();
  // True only in the run that added the column. A new file has it from create_table, so the
  // statement fails there and no backfill is run; later opens skip it the same way.
  if (added[added_plx_version_num]) {
    if (auto filled = backfill_version_numbers(*db, "plx_version", "plx_version_num"); !filled)
      return std::unexpected(std::move(filled.error()));
  }
  if (added[added_plugin_version_num]) {
    if (auto filled = backfill_version_numbers(*db, "plugin_version", "plugin_version_num"); !filled)
      return std::unexpected(std::move(filled.error()));
  }
  for (std::string_view index : indexes) {
    if (auto made = db->exec(index); !made) return std::unexpected(std::move(made.error()));
  }
  return LogStorage(std::move(*db));
}

sqlite::Error closed_store_error() { return sqlite::Error{SQLITE_MISUSE, "the log store is closed"}; }

void LogStorage::close() noexcept {
  // The kept statement first: a connection with a live statement is not
  // really closed, and its write-ahead log stays.
  insert_.reset();
  // The local takes over the connection and is destroyed on return, so the connection does not
  // wait for the LogStorage object to go.
  sqlite::Database closing = std::move(db_);
}

// Writes one record. Called alone it is its own transaction; called from insert_log_batch it joins
// the open one.
StoreResult<void> LogStorage::insert_log(const LogEntry& e) {
  if (!is_open()) return std::unexpected(closed_store_error());
  // Prepared at the first insert and kept for later ones, so the SQL is parsed once per open
  // store. close must drop it.
  if (!insert_) {
    auto prepared = db_.prepare(insert_sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    insert_.emplace(std::move(*prepared));
  }
  sqlite::Statement& st = *insert_;
  // An earlier insert may have failed halfway, so the kept statement is brought back to a clean
  // start before new values are bound.
  st.reset();
  st.clear_bindings();
  // The JSON texts are locals of the whole function, so they are still alive when the statement
  // runs.
  std::optional<std::string> stacktrace;
  if (e.stacktrace) stacktrace = log_schema::stack_frames_to_json(*e.stacktrace);
  std::optional<std::string> context;
  if (e.context) context = log_schema::context_to_json(*e.context);
  const SystemInfo& s = e.system_info;
  std::optional<std::int64_t> plugin_version_num;
  if (s.plugin_version) plugin_version_num = version_to_number(*s.plugin_version);
  auto bound = st.bind_all(e.id, log_schema::log_level_name(e.level), e.timestamp, e.message, e.source.file,
                           static_cast<std::int64_t>(e.source.line), as_signed(e.source.column), e.source.module_path,
                           stacktrace, context, s.plx_version, s.platform, s.arch, s.build_profile, s.plugin_version,
                           as_signed_bits(e.span_id), as_signed_bits(e.parent_span_id), e.span_name, s.plugin_id,
                           version_to_number(s.plx_version), plugin_version_num);
  if (!bound) return bound;
  auto ran = st.run();
  // Runs after success and failure alike, so the kept statement does not hold this record's values
  // until the next insert.
  st.clear_bindings();
  return ran;
}

// Stores all entries or none. An empty span succeeds even on a closed store. It must not be called
// inside another transaction, because SQLite does not nest BEGIN.
StoreResult<void> LogStorage::insert_log_batch(std::span<const LogEntry> entries) {
  if (entries.empty()) return {};
  if (!is_open()) return std::unexpected(closed_store_error());
  if (auto begun = db_.exec("BEGIN"); !begun) return begun;
  for (const LogEntry& entry : entries) {
    if (auto inserted = insert_log(entry); !inserted) {
      (void)db_.exec("ROLLBACK");
      // The caller gets the insert's error; the outcome of the rollback is ignored.
      return inserted;
    }
  }
  return db_.exec("COMMIT");
}

// Returns the oldest unsent records first, so a backlog leaves in time order. In SQLite a negative
// limit means no limit. The rows stay unsent until mark_logs_sent is called.
StoreResult<std::vector<LogEntry>> LogStorage::get_unsent_logs(std::int64_t limit) {
  if (!is_open()) return std::unexpected(closed_store_error());
  auto select = db_.prepare(
      fmt::format("SELECT {} FROM logs WHERE sent = 0 ORDER BY timestamp ASC LIMIT ?1", log_read_list));
  if (!select) return std::unexpected(std::move(select.error()));
  if (auto bound = select->bind(1, limit); !bound) return std::unexpected(std::move(bound.error()));
  return read_log_rows(*select);
}

// Builds one placeholder per id, so three ids give "(?,?,?)", and binds the ids as values. Ids
// that match no row are no error. SQLite caps the parameters of one statement, so callers must
// keep the list within that cap.
StoreResult<void> LogStorage::mark_logs_sent(std::span<const std::string> ids) {
  if (ids.empty()) return {};
  if (!is_open()) return std::unexpected(closed_store_error());
  std::string sql = "UPDATE logs SET sent = 1 WHERE id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto update = db_.prepare(sql);
  if (!update) return std::unexpected(std::move(update.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto bound = update->bind(static_cast<int>(i + 1), ids[i]); !bound) return bound;
  }
  return update->run();
}

// Keeps the newest rows by timestamp and returns how many it deleted: with 1200 rows and keep at
// 1000, the 200 oldest go. The sent mark plays no part in the choice. A keep of 0 empties the
// table.
StoreResult<std::int64_t> LogStorage::cleanup_logs(std::int64_t keep) {
  if (!is_open()) return std::unexpected(closed_store_error());
  auto del = db_.prepare("DELETE FROM logs WHERE id NOT IN (SELECT id FROM logs ORDER BY timestamp DESC LIMIT ?1)");
  if (!del) return std::unexpected(std::move(del.error()));
  if (auto bound = del->bind(1, keep); !bound) return std::unexpected(std::move(bound.error()));
  if (auto ran = del->run(); !ran) return std::unexpected(std::move(ran.error()));
  // Counts the rows of the latest change on this connection, so no other statement may run in
  // between.
  return db_.changes();
}

// Steps the prepared and bound statement to its end. One row that cannot be mapped fails the whole
// read, and the entries gathered so far are discarded.
StoreResult<std::vector<LogEntry>> read_log_rows(sqlite::Statement& select) {
  std::vector<LogEntry> entries;
  for (;;) {
    auto more = select.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto entry = map_log_row(select);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Strict about the plain columns, where a wrong type or range is an error, but lenient about the
// two JSON columns, where an unreadable text leaves the field unset and the rest of the record is
// still returned.
StoreResult<LogEntry> map_log_row(const sqlite::Statement& row) {
  const RowReader r(row);
  LogEntry e;
  PLX_STORE_GET(e.id, r.text(0));
  std::string level;
  PLX_STORE_GET(level, r.text(1));
  auto parsed = log_schema::parse_log_level(level);
  // A level name the parser does not know fails the row, reported for column 1.
  if (!parsed) return std::unexpected(column_error(row, 1, parsed.error()));
  e.level = *parsed;
  PLX_STORE_GET(e.timestamp, r.integer(2));
  PLX_STORE_GET(e.message, r.text(3));
  PLX_STORE_GET(e.source.file, r.text(4));
  PLX_STORE_GET(e.source.line, r.u32(5));
  PLX_STORE_GET(e.source.column, r.optional_u32(6));
  PLX_STORE_GET(e.source.module_path, r.text(7));
  if (auto text = r.json_text(8)) {
    if (auto frames = log_schema::stack_frames_from_json(*text)) e.stacktrace = std::move(*frames);
  }
  if (auto text = r.json_text(9)) {
    common::json::JsonReader reader(*text);
    nlohmann::json value;
    // A stored JSON null counts as no context, so the field is unset rather than set to a null
    // value.
    if (reader.read_value(value) && reader.finish() && !value.is_null()) e.context = std::move(value);
  }
  PLX_STORE_GET(e.system_info.plx_version, r.text(10));
  PLX_STORE_GET(e.system_info.platform, r.text(11));
  PLX_STORE_GET(e.system_info.arch, r.text(12));
  PLX_STORE_GET(e.system_info.build_profile, r.text(13));
  PLX_STORE_GET(e.system_info.plugin_version, r.optional_text(14));
  PLX_STORE_GET(e.span_id, r.optional_u64_bits(15));
  PLX_STORE_GET(e.parent_span_id, r.optional_u64_bits(16));
  PLX_STORE_GET(e.span_name, r.optional_text(17));
  PLX_STORE_GET(e.system_info.plugin_id, r.optional_text(18));
  return e;
}

}  // namespace plx::log_core
