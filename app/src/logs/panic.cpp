#include "plx/app/logs/panic.hpp"

#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include <plx/log_core/panic_capture.hpp>
#include <plx/platform/os/termination.hpp>

namespace plx::app {

void panic(std::string_view message, std::string_view cause, std::source_location where) {
  throw Panic(fmt::format("{}: {}", message, cause), where);
}

// The hook's frames count as the run time's panic handling in captured stacks.
namespace panic_hook {
namespace {

using Hook = std::function<void(const log_core::PanicReport&, std::string_view thread)>;

// What runs before any hook is installed, and last in every chain: the line
// on standard error.
void write_panic_line(const log_core::PanicReport& report, std::string_view thread) {
  const std::string line = fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread, report.file, report.line,
                                       report.column, report.payload.value_or("non-string payload"));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::mutex hook_mutex;
Hook current_hook = write_panic_line;

Hook hook() {
  std::lock_guard guard(hook_mutex);
  return current_hook;
}

// The location of the Panic being handled, if that is what is handled.
void locate(log_core::PanicReport& report) {
  report.file = "unknown";
  const std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const Panic& p) {
    report.file = p.where.file_name();
    report.line = p.where.line();
    report.column = p.where.column();
  } catch (...) {
  }
}

[[noreturn]] void on_terminate() {
  std::optional<std::string> what;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  } else {
    what = "terminate called without an active exception";
  }
  report_panic("unknown", what);
  platform::os::terminate_process(panic_exit_code);
}

}  // namespace

void report(std::string_view thread, std::optional<std::string_view> message) {
  log_core::PanicReport report;
  if (message) report.payload = std::string(*message);
  locate(report);
  try {
    hook()(report, thread);
  } catch (...) {
    // A hook that fails must not turn a panic into a second one.
  }
}

void install(const std::filesystem::path& panic_log, std::string_view version) {
  std::lock_guard guard(hook_mutex);
  current_hook = [previous = current_hook, panic_log, version = std::string(version)](
                     const log_core::PanicReport& report, std::string_view thread) {
    log_core::write_panic_entry(report, version, panic_log);
    previous(report, thread);
  };
  std::set_terminate(&on_terminate);
}

}  // namespace panic_hook

void report_panic(std::string_view thread, std::optional<std::string_view> message) {
  panic_hook::report(thread, message);
}

void install_panic_hook(const std::filesystem::path& panic_log, std::string_view version) {
  panic_hook::install(panic_log, version);
}

bool import_panic_log(const std::filesystem::path& panic_log) { return log_core::import_panic_log(panic_log); }

}  // namespace plx::app
