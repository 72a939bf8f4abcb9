#pragma once

// The one process-wide consumer of log events, and the filter in front of it.
//
// Until a consumer is installed, every event and span is dropped at the cost
// of one check. `install` succeeds once per process; the consumer then stays
// for the life of the process and receives every event that passes its
// filter, synchronously, on the thread that logged it. Several threads may
// call it at the same time.

#include <expected>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "plx/logging/field.hpp"
#include "plx/logging/level.hpp"
#include "plx/logging/span.hpp"

namespace plx::log {

/// Lets through events and spans whose target begins with the text "plx"
/// (a plain prefix: "plx", "plx::main" and "plxtool" all pass) and whose
/// level is at or above `threshold`.
struct Filter {
  Level threshold = Level::info;

  constexpr bool passes(Level level, std::string_view target) const noexcept {
    return level >= threshold && target.starts_with("plx");
  }
};

/// How an event chose its span.
enum class ParentKind : std::uint8_t {
  contextual,  ///< the spans entered on the logging thread (`entered_spans()`)
  explicit_,   ///< `Event::explicit_parent`, whether or not it is still alive
  none,        ///< marked with `no_parent`: the event belongs to no span
};

/// One event as the consumer sees it; it refers to the logging call's data
/// and is valid only during `Consumer::on_event`.
struct Event {
  Level level;
  std::string_view target;
  /// The module that logged. Code names its module by the target it logs
  /// under, so this is the target text.
  std::string_view module_path;
  /// Source file and line of the logging call.
  std::source_location location;
  /// The event's fields in the order given. The first is always the event's
  /// formatted message, as the field "message" of the rendered kind; that is
  /// how it differs from a field the caller named "message", which has the
  /// kind of its value. The caller's fields follow.
  std::span<const Field> fields;
  ParentKind parent_kind = ParentKind::contextual;
  /// Set when `parent_kind` is `explicit_`; may be empty or no longer alive.
  SpanRef explicit_parent{};
};

class Consumer {
 public:
  virtual ~Consumer() = default;
  /// Called for each event that passed the filter, on the logging thread,
  /// possibly from several threads at once. Must not throw; an exception is
  /// swallowed and the event is lost.
  virtual void on_event(const Event& event) = 0;
};

/// Installs the process-wide consumer with its filter. Fails, leaving the
/// first consumer in place, when one is already installed.
std::expected<void, std::string> install(std::shared_ptr<Consumer> consumer, Filter filter = {});

/// Whether an event or span of this level and target would reach the
/// consumer. False while no consumer is installed. Never allocates.
bool enabled(Level level, std::string_view target) noexcept;

/// Hands an event to the installed consumer, if there is one and the event
/// passes its filter. The logging macros call this.
void dispatch(const Event& event) noexcept;

}  // namespace plx::log
