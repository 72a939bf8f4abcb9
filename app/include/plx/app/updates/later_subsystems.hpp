#pragma once

// Start-up pieces of parts of the program that are not built yet: each has
// the shape its caller needs and does the least that keeps start-up sound.
// They are replaced one by one as their parts arrive.

#include <string>
#include <string_view>
#include <tuple>

#include <plx/common/codec.hpp>

namespace plx::app {

// The host update found mandatory by the start-up checks.
struct PendingCoreUpdate {
  std::string target_version;
  std::string channel;
  std::string sha256;

  // Written in this member order wherever the page receives it.
  static constexpr std::string_view json_name = "PendingCoreUpdate";
  static constexpr auto json_fields = std::tuple{
      common::field("target_version", &PendingCoreUpdate::target_version),
      common::field("channel", &PendingCoreUpdate::channel),
      common::field("sha256", &PendingCoreUpdate::sha256),
  };
};

}  // namespace plx::app
