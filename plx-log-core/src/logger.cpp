/*
 * Sets up the logging pipeline and takes it down again. init_logger opens and publishes the store,
 * starts a writer thread on a new queue and installs a layer that is given the same queue.
 * flush_logger waits for that queue to drain. shutdown_logger closes its sending side, waits for
 * the writer to report its end and then closes the store. The queue, the end flag and the thread
 * handle live in one process-wide Pipeline.
 */
#include "plx/log_core/logger.hpp"

#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/log_layer.hpp"
#include "plx/log_core/log_queue.hpp"
#include "plx/log_core/log_writer.hpp"
#include "plx/log_core/stderr_line.hpp"

namespace plx::log_core {
namespace {

constexpr std::string_view logger_level = "info";

// Lets shutdown_logger wait for the writer with a time limit, which std::thread::join does not
// offer.
struct WriterEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

// The running pipeline; set once by init_logger.
struct Pipeline {
  std::mutex mutex;
  std::shared_ptr<LogQueue> queue;
  std::shared_ptr<WriterEnd> end;
  std::thread writer;
};

// Never destroyed: the writer thread runs until the process ends unless the
// orderly end joins it.
Pipeline& pipeline() {
  static Pipeline* const instance = new Pipeline;
  return *instance;
}

std::string machine_architecture() {
  utsname names{};
  if (uname(&names) != 0 || names.machine[0] == '\0') return "unknown";
  return names.machine;
}

void start_writer(Pipeline& p, LogStorageHandle storage) {
  p.queue = std::make_shared<LogQueue>();
  p.end = std::make_shared<WriterEnd>();
  try {
    // The thread owns its share of the queue and the end flag and its own storage handle, so it
    // can go on using them after a detach.
    p.writer = std::thread([queue = p.queue, end = p.end, storage = std::move(storage)] {
      pthread_setname_np(pthread_self(), "plx-log-writer");
      log_writer_loop(*queue, storage);
      queue->close_receiving();
      std::lock_guard guard(end->mutex);
      end->ended = true;
      end->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    // With no writer to do it, the queue is closed and the end is flagged here, so shutdown_logger
    // does not wait out its limit.
    write_stderr_line("Failed to spawn plx-log-writer thread: ", e.what());
    p.queue->close_receiving();
    std::lock_guard guard(p.end->mutex);
    p.end->ended = true;
  }
}

// The last step of the orderly end. The store lock is waited for only until
// the deadline: a user stuck inside the store keeps it open, as before.
void close_store(std::chrono::steady_clock::time_point deadline) {
  const LogStorageHandle storage = try_global_storage();
  if (!storage) return;
  std::unique_lock lock(storage->lock, std::defer_lock);
  if (lock.try_lock_until(deadline)) storage->storage.close();
}

}  // namespace

log_schema::SystemInfo host_system_info(std::string_view plx_version) {
  log_schema::SystemInfo info;
  info.plx_version = std::string(plx_version);
  info.platform = "linux";
  info.arch = machine_architecture();
  info.build_profile = "beta";
  return info;
}

// The name must match exactly; one that fits none of the five levels gives the error filter.
log::Filter filter_for_level(std::string_view level_name) {
  for (log::Level level : {log::Level::trace, log::Level::debug, log::Level::info, log::Level::warn,
                           log::Level::error}) {
    if (log::level_name(level) == level_name) return log::Filter{level};
  }
  return log::Filter{log::Level::error};
}

std::expected<void, std::string> init_logger(const std::filesystem::path& log_db_path, std::string_view version,
                                             LoggerOptions options) {
  auto opened = LogStorage::open(log_db_path);
  if (!opened) return std::unexpected(opened.error().message);
  auto storage = publish_global_storage(std::move(*opened));
  if (!storage) return std::unexpected(storage.error());

  Pipeline& p = pipeline();
  {
    std::lock_guard guard(p.mutex);
    start_writer(p, *storage);
  }
  auto layer = std::make_shared<LogLayer>(p.queue, host_system_info(version), std::move(options.mirror));
  if (auto installed = log::install(std::move(layer), filter_for_level(logger_level)); !installed)
    return std::unexpected(installed.error());

  std::fprintf(stdout, "plx-logger initialized with log level: %.*s\n", static_cast<int>(logger_level.size()),
               logger_level.data());
  std::fflush(stdout);
  return {};
}

// The pointer is copied under the mutex but waited on outside it, so a long flush does not hold up
// shutdown_logger. Before init_logger there is no queue and the answer is true.
bool flush_logger(std::chrono::milliseconds limit) {
  std::shared_ptr<LogQueue> queue;
  {
    std::lock_guard guard(pipeline().mutex);
    queue = pipeline().queue;
  }
  return !queue || queue->wait_drained(limit);
}

// One deadline covers both waits: with a limit of 500 ms, a writer that ends after 200 ms leaves
// about 300 ms for the store's lock. False means the writer had not ended in time, and the store
// is then left open.
bool shutdown_logger(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Pipeline& p = pipeline();
  std::lock_guard guard(p.mutex);
  if (!p.queue) return true;
  p.queue->close_sending();
  bool ended = false;
  {
    std::unique_lock lock(p.end->mutex);
    // The predicate is tested before sleeping, so a writer that ended earlier is seen at once.
    ended = p.end->changed.wait_until(lock, deadline, [&] { return p.end->ended; });
  }
  if (p.writer.joinable()) {
    // A writer still stuck on the store is left to the end of the process.
    if (ended) {
      p.writer.join();
    } else {
      p.writer.detach();
    }
  }
  if (ended) close_store(deadline);
  return ended;
}

}  // namespace plx::log_core
