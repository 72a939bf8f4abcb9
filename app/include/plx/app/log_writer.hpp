#pragma once

// The program's log writer: the process-wide log consumer copies every event
// into a queue and returns at once; one writer thread hands the events to the
// sink in order. Before the process ends the queue is flushed with a bounded
// wait, so the last records of a shutdown are not lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <plx/logging/consumer.hpp>

namespace plx::app {

// Where the writer thread puts the events.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const log::Event& event) = 0;
};

// One line per event on standard error. Stands in for the log store until
// that exists.
std::unique_ptr<LogSink> make_console_sink();

class LogWriter final : public log::Consumer {
 public:
  explicit LogWriter(std::unique_ptr<LogSink> sink);
  ~LogWriter() override;
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void on_event(const log::Event& event) override;

  // Waits until every event queued before the call has reached the sink, at
  // most `limit`; true when it did.
  bool flush(std::chrono::milliseconds limit);

 private:
  struct OwnedEvent {
    log::Level level;
    std::string target;
    std::source_location location;
    std::vector<log::Field> fields;
    log::ParentKind parent_kind;
    log::SpanRef explicit_parent;
  };
  void run();

  std::unique_ptr<LogSink> sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<OwnedEvent> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Starts the log writer with the store at `log_db_path`, installs it as the
// process-wide consumer (level info and above) and makes process termination
// flush it. Fails when a consumer is installed already.
std::expected<std::shared_ptr<LogWriter>, std::string> init_logger(const std::filesystem::path& log_db_path,
                                                                   std::string_view version);

}  // namespace plx::app
