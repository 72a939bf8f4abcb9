#pragma once

// Start-up pieces of parts of the program that are not built yet: each has
// the shape its caller needs and does the least that keeps start-up sound.
// They are replaced one by one as their parts arrive.

#include <string>

namespace plx::app {

// The host update found mandatory by the start-up checks.
struct PendingCoreUpdate {
  std::string target_version;
  std::string channel;
  std::string sha256;
};

}  // namespace plx::app
