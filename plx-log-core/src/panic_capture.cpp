/*
 * Records a panic as a log entry and picks it up again from a file if the store could not take it.
 * write_panic_entry builds the entry and tries the global store first; failing that, it writes the
 * entry as JSON to the panic log. import_panic_log reads that file back, inserts the entry and
 * removes the file, so it has to run after init_logger has published the store.
 */
#include "plx/log_core/panic_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>

#include <fstream>
#include <system_error>

#include <plx/log_schema/log_json.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/replace_file.hpp>

#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/logger.hpp"
#include "plx/log_core/stacktrace.hpp"
#include "plx/log_core/utf8_text.hpp"

namespace plx::log_core {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view panic_target = "plx::panic";

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::system_category().message(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::system_category().message(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

log_schema::LogEntry make_panic_entry(const PanicReport& panic, std::string_view plx_version) {
  log_schema::LogEntry entry;
  entry.id = log_schema::new_log_entry_id();
  entry.level = log_schema::LogLevel::error;
  entry.timestamp = log_schema::now_unix_millis();
  entry.message = panic.payload ? "panic: " + *panic.payload : "panic occurred (non-string payload)";
  entry.source = {.file = panic.file, .line = panic.line, .column = panic.column, .module_path = "plx::panic"};
  entry.stacktrace = capture_stacktrace();
  entry.context = nlohmann::json{{"panic", true}};
  entry.system_info = host_system_info(plx_version);
  // The payload and file names can hold arbitrary bytes, and nlohmann's default dump throws on
  // invalid UTF-8, so the texts are repaired before the entry is used.
  make_valid_utf8(entry);
  return entry;
}

void write_panic_entry(const PanicReport& panic, std::string_view plx_version, const fs::path& panic_log) {
  try {
    const log_schema::LogEntry entry = make_panic_entry(panic, plx_version);
    bool stored = false;
    if (const LogStorageHandle storage = try_global_storage()) {
      // Tried once and never waited for: a busy store must not hang a panicking process. The entry
      // then goes to the file instead.
      std::unique_lock lock(storage->lock, std::try_to_lock);
      if (lock.owns_lock()) stored = storage->storage.insert_log(entry).has_value();
    }
    // A failed write leaves only the stderr line of the panic hook chain.
    if (!stored) (void)platform::os::replace_file(panic_log, log_schema::log_entry_to_json(entry));
  } catch (...) {
    // Out of memory on the way down: the record is lost, the hook goes on.
  }
}

// True only when an entry was moved into the store; a missing file gives false without a log
// message.
bool import_panic_log(const fs::path& panic_log) {
  std::error_code ec;
  const fs::file_status status = fs::status(panic_log, ec);
  if (ec || !fs::exists(status)) return false;

  const std::string path_text = panic_log.string();
  auto read = read_whole_file(panic_log);
  if (!read) {
    PLX_WARN(panic_target, "panic.log の読み込みに失敗しました", log::field("path", path_text),
             log::field("error", read.error()));
    return false;
  }
  const std::string& content = *read;

  auto entry = log_schema::log_entry_from_json(content);
  if (!entry) {
    PLX_WARN(panic_target, "panic.log のデシリアライズに失敗しました。破損ファイルを削除します",
             log::field("path", path_text), log::field("error", entry.error().text),
             log::field("raw_content", common::valid_utf8(content)));
    // A file that does not parse would fail again on each call, so it is removed after its content
    // has been logged. The other failures keep the file for a later attempt.
    fs::remove(panic_log, ec);
    return false;
  }

  const LogStorageHandle storage = try_global_storage();
  if (!storage) {
    PLX_ERROR(panic_target, "GLOBAL_STORAGE が未初期化です。init_logger を先に呼んでください",
              log::field("path", path_text));
    return false;
  }
  StoreResult<void> inserted;
  {
    // The scope releases the store before a failure is logged or the file is removed.
    std::lock_guard guard(storage->lock);
    inserted = storage->storage.insert_log(*entry);
  }
  if (!inserted) {
    PLX_ERROR(panic_target, "panic.log の SQLite への書き込みに失敗しました", log::field("path", path_text),
              log::field("error", inserted.error().message));
    return false;
  }
  // Removed only after the insert succeeded; if the process ends in between, the file stays and
  // the next call tries the entry again.
  fs::remove(panic_log, ec);
  return true;
}

}  // namespace plx::log_core
