#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plx/platform/sqlite/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace plx::platform::sqlite {

struct Null {};
inline constexpr Null null{};

// Text the statement reads where it lies instead of copying it first: it
// must stay alive and unchanged until the statement is finalized or the
// parameter bound again (a flush's rows, bound by a statement of the flush).
struct Unowned {
  std::string_view text;
};

// The storage class of a column value in the current row.
enum class ColumnType { integer, real, text, blob, null };

// A prepared statement. Values are only ever bound, never spliced into SQL.
// Parameters and columns are numbered from 1 and 0 respectively, as in SQLite.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, Null);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, Unowned text);
  Result<void> bind_blob(int index, std::span<const std::byte> bytes);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, null);
  }

  // Binds the values to parameters 1, 2, ... in order.
  template <typename... Values>
  Result<void> bind_all(const Values&... values) {
    return bind_all_at(1, values...);
  }
  // Binds the values to parameters first, first + 1, ... in order (one row
  // of a statement that inserts several).
  template <typename... Values>
  Result<void> bind_all_at(int first, const Values&... values) {
    Result<void> result;
    int index = first - 1;
    ((result = result ? bind(++index, values) : result), ...);
    return result;
  }

  // True while a row is ready, false once the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows, then resets so the statement can run again.
  Result<void> run();
  // Ready to run again; the bindings are kept until `clear_bindings`.
  void reset() noexcept;
  void clear_bindings() noexcept;

  [[nodiscard]] int column_count() const noexcept;
  [[nodiscard]] std::string_view column_name(int column) const noexcept;
  [[nodiscard]] bool is_null(int column) const noexcept;
  [[nodiscard]] ColumnType column_type(int column) const noexcept;
  [[nodiscard]] std::int64_t column_int64(int column) const noexcept;
  [[nodiscard]] double column_double(int column) const noexcept;
  // The text of a column (empty for NULL); valid until the next step or reset.
  [[nodiscard]] std::string_view column_text(int column) const noexcept;
  [[nodiscard]] std::optional<std::string> column_optional_text(int column) const;
  [[nodiscard]] std::optional<std::int64_t> column_optional_int64(int column) const noexcept;
  [[nodiscard]] std::span<const std::byte> column_blob(int column) const noexcept;

  [[nodiscard]] sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  Result<void> check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace plx::platform::sqlite
