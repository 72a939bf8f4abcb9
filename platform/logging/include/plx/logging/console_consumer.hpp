#pragma once

#include <cstdio>

#include "plx/logging/consumer.hpp"

namespace plx::log {

/// Writes one line per event, for tests and tools:
///
///     2024-05-01T12:34:56.789Z info plx::core: loaded 3 plugins dir=/opt/plx count=3
///
/// UTC time with milliseconds, level, target, the message, then every other
/// field as key=value in the order given. Control characters in the message
/// and in field texts are escaped (\n, \t, \x1b, …) so that an event stays on
/// one line. Each line goes out in one write, so lines of several threads do
/// not interleave.
class ConsoleConsumer final : public Consumer {
 public:
  explicit ConsoleConsumer(std::FILE* out = stderr) noexcept : out_(out) {}
  void on_event(const Event& event) override;

 private:
  std::FILE* out_;
};

}  // namespace plx::log
