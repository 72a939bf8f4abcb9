/*
 * Raises fatal failures as Panic exceptions and reports them to the log and to stderr. Once
 * install_panic_hook has run, std::terminate reports the exception in flight, then ends the
 * process with panic_exit_code.
 */
#include "plx/app/panic.hpp"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include <plx/logging/log.hpp>
#include <plx/platform/os/termination.hpp>

#include "plx/app/version.hpp"

namespace plx::app {

void panic(std::string_view message, std::string_view cause) { throw Panic(fmt::format("{}: {}", message, cause)); }

void report_panic(std::string_view thread, std::string_view message) {
  PLX_ERROR(main_target, "Thread panicked", log::field("thread", thread), log::field("panic", message));
  const std::string line = fmt::format("thread '{}' panicked: {}\n", thread, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

[[noreturn]] void on_terminate() {
  std::string what = "unknown failure";
  // Null when terminate was called with no exception being handled; then, as for a type not
  // derived from std::exception, the fallback text stays.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  report_panic("unknown", what);
  platform::os::terminate_process(panic_exit_code);
}

}  // namespace

void install_panic_hook() { std::set_terminate(&on_terminate); }

}  // namespace plx::app
