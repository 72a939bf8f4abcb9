#pragma once

#include <cstdint>
#include <string_view>

namespace plx::scribola {

// The host link as the page sees it.
enum class HostLinkStatus : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

// "disconnected", "connecting", "connected".
constexpr std::string_view link_status_text(HostLinkStatus status) noexcept {
  switch (status) {
    case HostLinkStatus::Disconnected: return "disconnected";
    case HostLinkStatus::Connecting: return "connecting";
    case HostLinkStatus::Connected: return "connected";
  }
  return "disconnected";
}

}  // namespace plx::scribola
