#pragma once

// The one consumer of the logging facility: builds the record of each event
// that passed the filter on the logging thread and hands it to the queue
// without waiting. A full or closed queue drops the record with a line on
// standard error; the code that logged never notices.

#include <memory>

#include <plx/log_schema/log_entry.hpp>
#include <plx/logging/consumer.hpp>

#include "plx/log_core/log_queue.hpp"

namespace plx::log_core {

/// The record of one event: the message and other fields (as context), the
/// call site or the page's own source location, the span, an error's stack,
/// and `producer` with the plugin of the event's target where one is
/// registered.
log_schema::LogEntry build_log_record(const log::Event& event, const log_schema::SystemInfo& producer);

/// The span identifier as records carry it: XOR a salt made once per process,
/// low 52 bits kept, so ids differ between runs and stay exact as doubles.
std::uint64_t stored_span_id(std::uint64_t facility_id);

class LogLayer final : public log::Consumer {
 public:
  /// `mirror`, when given, sees every event after its record was queued.
  LogLayer(std::shared_ptr<LogQueue> queue, log_schema::SystemInfo producer,
           std::shared_ptr<log::Consumer> mirror = nullptr)
      : queue_(std::move(queue)), producer_(std::move(producer)), mirror_(std::move(mirror)) {}

  void on_event(const log::Event& event) override;

 private:
  std::shared_ptr<LogQueue> queue_;
  log_schema::SystemInfo producer_;
  std::shared_ptr<log::Consumer> mirror_;
};

}  // namespace plx::log_core
