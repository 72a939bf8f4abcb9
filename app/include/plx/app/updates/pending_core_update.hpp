#pragma once

// The host update that the start-up check found mandatory: the page's event
// "core-update-required" and the answer of get_pending_core_update, written
// by this one codec so that both carry the same keys in the same order.

#include <plx/common/codec.hpp>
#include <string>
#include <string_view>
#include <tuple>

namespace plx::app {

struct PendingCoreUpdate {
  std::string target_version;
  std::string channel;
  // Hexadecimal SHA-256 of the package; empty when the registry names none.
  std::string sha256;

  friend bool operator==(const PendingCoreUpdate&, const PendingCoreUpdate&) = default;

  static constexpr std::string_view json_name = "PendingCoreUpdate";
  static constexpr auto json_fields = std::tuple{
      common::field("target_version", &PendingCoreUpdate::target_version),
      common::field("channel", &PendingCoreUpdate::channel),
      common::field("sha256", &PendingCoreUpdate::sha256),
  };
};

}  // namespace plx::app
