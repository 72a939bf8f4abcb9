#pragma once

// A start-up step that cannot go on "panics": the step throws Panic, the
// thread's outermost frame records it and ends that thread (the main thread
// ends the process with exit code 101).

#include <stdexcept>
#include <string>
#include <string_view>

namespace plx::app {

struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void panic(std::string_view message) { throw Panic(std::string(message)); }
// "<message>: <cause>"
[[noreturn]] void panic(std::string_view message, std::string_view cause);

// Records a panic of `thread` (an error record and a line on standard error).
void report_panic(std::string_view thread, std::string_view message);

// Makes an exception that escapes any thread a recorded panic: the record is
// written and flushed before the process aborts.
void install_panic_hook();

inline constexpr int panic_exit_code = 101;

}  // namespace plx::app
