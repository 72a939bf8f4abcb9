#include "plx/app/log_writer.hpp"

#include <plx/logging/console_consumer.hpp>
#include <plx/platform/os/termination.hpp>

namespace plx::app {

namespace {

class ConsoleSink final : public LogSink {
 public:
  void write(const log::Event& event) override { console_.on_event(event); }

 private:
  log::ConsoleConsumer console_{stderr};
};

}  // namespace

std::unique_ptr<LogSink> make_console_sink() { return std::make_unique<ConsoleSink>(); }

LogWriter::LogWriter(std::unique_ptr<LogSink> sink) : sink_(std::move(sink)) {
  thread_ = std::thread([this] { run(); });
}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LogWriter::on_event(const log::Event& event) {
  OwnedEvent owned{event.level,
                   std::string(event.target),
                   event.location,
                   std::vector<log::Field>(event.fields.begin(), event.fields.end()),
                   event.parent_kind,
                   event.explicit_parent};
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(owned));
    ++queued_;
  }
  changed_.notify_all();
}

bool LogWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  return changed_.wait_for(lock, limit, [&] { return written_ >= target; });
}

void LogWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything written
    OwnedEvent owned = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    log::Event event{.level = owned.level,
                     .target = owned.target,
                     .module_path = owned.target,
                     .location = owned.location,
                     .fields = owned.fields,
                     .parent_kind = owned.parent_kind,
                     .explicit_parent = owned.explicit_parent};
    try {
      sink_->write(event);
    } catch (...) {
      // A record that cannot be written is lost; the writer goes on.
    }
    lock.lock();
    ++written_;
    changed_.notify_all();
  }
}

std::expected<std::shared_ptr<LogWriter>, std::string> init_logger(const std::filesystem::path&, std::string_view) {
  // The records go to standard error until the log store is part of the
  // program; the store's path and the version then describe where they go.
  auto writer = std::make_shared<LogWriter>(make_console_sink());
  if (auto installed = log::install(writer, log::Filter{log::Level::info}); !installed)
    return std::unexpected(installed.error());
  platform::os::set_flush_hook([writer] { writer->flush(std::chrono::seconds(1)); });
  return writer;
}

}  // namespace plx::app
