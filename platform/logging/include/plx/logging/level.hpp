#pragma once

#include <cstdint>
#include <string_view>

namespace plx::log {

/// Severity of an event or a span, least severe first.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

/// The lower-case word of a level: "trace", "debug", "info", "warn", "error".
constexpr std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::trace: return "trace";
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
  }
  return "unknown";
}

}  // namespace plx::log
