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

// The settings storage of the settings folder, shared between threads.
// Creates the folder with all missing parents. Until the settings files are
// built, the documents are kept in memory only.
std::expected<std::shared_ptr<core::SharedSettingsStorage>, std::string> open_settings_storage(
    const std::filesystem::path& folder);

// Takes an older version's settings over (nothing to take over yet).
void migrate_legacy_settings(const std::filesystem::path& settings_dir);
void migrate_user_keys(const std::filesystem::path& settings_dir);

// The comment and user store (session.db); holds nothing yet.
class CommentStore {};

// The host update found mandatory by the start-up checks.
struct PendingCoreUpdate {
  std::string target_version;
  std::string channel;
  std::string sha256;
};

}  // namespace plx::app
