#pragma once

#include <expected>
#include <string>

namespace plx::platform::sqlite {

// An SQLite failure: the primary result code and SQLite's own message.
struct Error {
  int code = 0;
  std::string message;

  [[nodiscard]] bool busy() const noexcept;         // SQLITE_BUSY or SQLITE_LOCKED
  [[nodiscard]] bool interrupted() const noexcept;  // SQLITE_INTERRUPT: stopped at the deadline
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace plx::platform::sqlite
