#pragma once

// Start-up pieces of parts of the program that are not built yet: each has
// the shape its caller needs and does the least that keeps start-up sound.
// They are replaced one by one as their parts arrive.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace plx::app {

// The settings files of one folder.
class SettingsStorage {
 public:
  // Creates the folder with all missing parents.
  static std::expected<SettingsStorage, std::string> create(const std::filesystem::path& folder);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit SettingsStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

struct SharedSettingsStorage {
  explicit SharedSettingsStorage(SettingsStorage s) : storage(std::move(s)) {}
  std::mutex mutex;
  SettingsStorage storage;
};

// Takes an older version's settings over (nothing to take over yet).
void migrate_legacy_settings(const std::filesystem::path& settings_dir);
void migrate_user_keys(const std::filesystem::path& settings_dir);

// Takes the record of a crash of the previous run into the log store; true
// when one was taken over. Nothing is stored yet, so nothing is taken over
// and panic.log stays where it is.
bool import_panic_log(const std::filesystem::path& panic_log);

// The comment and user store (session.db); holds nothing yet.
class CommentStore {};

// The plugin manager: the plugins folder and what was loaded from it.
class PluginManager {
 public:
  explicit PluginManager(std::filesystem::path plugins_dir) : plugins_dir_(std::move(plugins_dir)) {}
  const std::filesystem::path& plugins_dir() const { return plugins_dir_; }
  // Scans the plugins folder, creating it when missing, and returns how many
  // plugins were loaded. No plugin is loaded yet.
  std::size_t scan_and_load();

 private:
  std::filesystem::path plugins_dir_;
};

// The host update found mandatory by the start-up checks.
struct PendingCoreUpdate {
  std::string target_version;
  std::string channel;
  std::string sha256;
};

}  // namespace plx::app
