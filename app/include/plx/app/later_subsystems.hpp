#pragma once

// Start-up pieces of parts of the program that are not built yet: each has
// the shape its caller needs and does the least that keeps start-up sound.
// They are replaced one by one as their parts arrive.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <plx/core/settings_storage.hpp>

namespace plx::app {

// Takes the record of a crash of the previous run into the log store; true
// when one was taken over. Nothing is stored yet, so nothing is taken over
// and panic.log stays where it is.
bool import_panic_log(const std::filesystem::path& panic_log);

// The host update found mandatory by the start-up checks.
struct PendingCoreUpdate {
  std::string target_version;
  std::string channel;
  std::string sha256;
};

}  // namespace plx::app
