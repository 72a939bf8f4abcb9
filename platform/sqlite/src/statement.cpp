/*
 * Wraps one prepared SQLite statement: values are bound by index, step moves through the rows, and
 * the column readers take values from the current row. The bind overloads pass SQLite's result
 * code to check_bind, while step turns its own codes into a row, the end or an error. Text and
 * blob views returned by the readers point into SQLite's memory, so they last only until the next
 * step, reset or destruction. Parameters count from 1, columns from 0.
 */
#include "plx/platform/sqlite/statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "plx/platform/sqlite/database.hpp"

namespace plx::platform::sqlite {

// The source is left with a null statement, which sqlite3_finalize accepts, so destroying it does
// nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, self-assignment would finalize the statement and then store the dead
  // pointer again.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(last_error(db_, rc));
}

Result<void> Statement::bind(int index, Null) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

namespace {

// SQLite binds a null pointer as NULL: an empty text or blob that has none
// (an empty view, an empty vector) must still be stored as empty.
const char* text_pointer(std::string_view text) { return text.data() != nullptr ? text.data() : ""; }

}  // namespace

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller may free it
// afterwards. The explicit length keeps any NUL inside the text.
Result<void> Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_, index, text_pointer(text), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// SQLITE_STATIC makes no copy: the caller's bytes must stay alive and unchanged until the
// parameter is bound again or the statement is destroyed.
Result<void> Statement::bind(int index, Unowned text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text_pointer(text.text), text.text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, std::span<const std::byte> bytes) {
  // A null pointer would bind NULL, so an empty span without storage becomes a blob of length
  // zero.
  if (bytes.data() == nullptr) return check_bind(sqlite3_bind_zeroblob64(stmt_, index, 0));
  return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

// The end of the rows leaves the statement unreset: a caller that steps by itself must call reset
// before binding again.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Taken before the reset, because later calls on the connection may replace its error state.
  Error error = last_error(db_, rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  // Lets the caller bind and run again at once; on failure step has already reset.
  sqlite3_reset(stmt_);
  return {};
}

void Statement::reset() noexcept { sqlite3_reset(stmt_); }
void Statement::clear_bindings() noexcept { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const noexcept { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int column) const noexcept {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

bool Statement::is_null(int column) const noexcept { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

ColumnType Statement::column_type(int column) const noexcept {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::int64_t Statement::column_int64(int column) const noexcept { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const noexcept { return sqlite3_column_double(stmt_, column); }

// NULL and empty text both give an empty view; is_null tells them apart.
std::string_view Statement::column_text(int column) const noexcept {
  // Must come before the byte count, since it may convert the value: integer 42 becomes "42", two
  // bytes long.
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return std::string(column_text(column));
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const noexcept {
  if (is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::span<const std::byte> Statement::column_blob(int column) const noexcept {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (data == nullptr) return {};
  return {static_cast<const std::byte*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

}  // namespace plx::platform::sqlite
