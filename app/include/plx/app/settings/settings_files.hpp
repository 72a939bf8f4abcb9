#pragma once

// The settings files of the settings folder: their on-disk form, how they
// are read and how they are written (never in place: a crash mid-write leaves
// the old file or the new one, never a mix), and the store the core uses.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <plx/core/settings_storage.hpp>
#include <plx/platform/os/replace_file.hpp>

namespace plx::app {

// Every settings file is written through the one atomic replace.
using platform::os::replace_file;

// Two-space indentation, keys sorted, UTF-8, no final newline. Fails on
// text that is not UTF-8.
std::expected<std::string, std::string> settings_file_text(const nlohmann::json& value);

struct SettingsFileError {
  enum class Kind { missing, unreadable, unparsable };
  Kind kind;
  std::string text;
};

// One JSON value, with only white space around it: a byte-order mark or
// trailing text is unparsable. A file that is there but cannot be read whole
// (a folder, no access) or holds bytes that are not UTF-8 is unreadable.
std::expected<nlohmann::json, SettingsFileError> read_settings_file(const std::filesystem::path& path);

// Creates the settings folder, with any missing parents, for this user only
// (0700); an existing folder of ours that others may read is narrowed so.
std::expected<void, std::string> make_settings_folder(const std::filesystem::path& folder);

// One file per settings name, the name with ".json" appended.
class FileSettingsStorage final : public core::SettingsStorage {
 public:
  explicit FileSettingsStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<std::optional<core::Settings>, std::string> load(std::string_view name) override;
  std::expected<void, std::string> save(const core::Settings& settings) override;
  // Renames the file to its name plus ".corrupt-" and a UTC time stamp.
  std::expected<std::string, std::string> set_aside(std::string_view name) override;

 private:
  std::expected<std::filesystem::path, std::string> path_of(std::string_view name) const;
  std::filesystem::path folder_;
};

// A store of its own on the settings folder, as the migrations use before the
// shared one exists. Makes the folder as make_settings_folder does.
std::expected<std::unique_ptr<core::SettingsStorage>, std::string> make_settings_storage(
    const std::filesystem::path& folder);

// The store of the settings folder, shared between threads. Makes the
// folder as make_settings_folder does and removes the temporary files that
// writes cut short by a crash left behind.
std::expected<std::shared_ptr<core::SharedSettingsStorage>, std::string> open_settings_storage(
    const std::filesystem::path& folder);

}  // namespace plx::app
