#pragma once

// A step that cannot go on "panics": it throws Panic, which carries where it
// was raised; the thread's outermost frame reports it with report_panic and
// ends that thread (the main thread ends the process with exit code 101). An
// exception that escapes a thread ends in the terminate handler, which
// reports it the same way and ends the process.
//
// Reporting runs the panic hook: once installed, it stores the panic's record
// in logs.db, or in panic.log when the store is busy, before the previous
// hook writes its line to standard error. Crashes by signal take the crash
// filter's path instead (platform/os), which touches no store.

#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plx::app {

struct Panic : std::runtime_error {
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where(where) {}
  std::source_location where;
};

[[noreturn]] inline void panic(std::string_view message, std::source_location where = std::source_location::current()) {
  throw Panic(std::string(message), where);
}
// "<message>: <cause>"
[[noreturn]] void panic(std::string_view message, std::string_view cause,
                        std::source_location where = std::source_location::current());

// Reports a panic of `thread` through the panic hook; `message` is none when
// the failure carried no text. Called inside a catch block, it takes the
// location from the Panic being handled.
void report_panic(std::string_view thread, std::optional<std::string_view> message);

// Installs the hook that records every later panic (see above) and makes an
// exception that escapes any thread a reported panic.
void install_panic_hook(const std::filesystem::path& panic_log, std::string_view version);

// Takes the record that a panic of the previous run left in panic.log into
// the store; true when it was stored.
bool import_panic_log(const std::filesystem::path& panic_log);

inline constexpr int panic_exit_code = 101;

}  // namespace plx::app
