#pragma once

// The host's own update on Linux, across three processes: the host downloads
// and verifies the package into a private folder of this run, unpacks it,
// finds its new executable and starts the update helper (a small program
// beside the executable, in a session of its own); then it ends through its
// normal shutdown. The helper waits for the host's end through a pidfd,
// replaces the executable (a copy beside it renamed into place, mode 0755),
// starts it and removes the package and the unpacked folder. The run's
// folder is held with a shared lock by the host while it runs and by the
// helper until it ends; folders that nobody holds are abandoned ones.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace plx::app {

inline constexpr std::string_view update_helper_name = "plx-update-helper";
inline constexpr std::string_view install_probe_name = ".plx_write_probe.tmp";

// Whether a version or channel may go into the package's file name: not
// empty, not "." or "..", without "/", "\", NUL or another control character.
bool is_package_name_part(std::string_view text);

// The update files of this run: one private folder (0700, a unique name in
// the user's private temporary folder, held while this object lives), made at
// the first use, and the packages verified in it by path with their digests.
class CoreUpdateFiles {
 public:
  CoreUpdateFiles() = default;
  ~CoreUpdateFiles();
  CoreUpdateFiles(const CoreUpdateFiles&) = delete;
  CoreUpdateFiles& operator=(const CoreUpdateFiles&) = delete;

  // "Failed to create temp directory: …" when it cannot be made.
  std::expected<std::filesystem::path, std::string> folder();
  // "plx-core-<version>-<channel>.zip" in the folder.
  std::expected<std::filesystem::path, std::string> package_path(std::string_view version,
                                                                 std::string_view channel);
  // "plx-update-extracted-<pid>" in the folder.
  std::expected<std::filesystem::path, std::string> extraction_folder();

  void record_verified(const std::filesystem::path& package, std::string digest);
  void forget(const std::filesystem::path& package);
  // The digest the package was verified with, when it was verified in this run.
  std::optional<std::string> verified_digest(const std::filesystem::path& package) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  int folder_lock_ = -1;
  std::map<std::filesystem::path, std::string> verified_;
};

// Removes the update folders in the user's private temporary folder that no
// running host or helper holds: those of updates that failed or were never
// applied. Links and folders of other users are left alone; nothing below a
// folder is followed. Called once at start.
void remove_abandoned_update_folders();

// Writes and deletes `folder`/".plx_write_probe.tmp"; fails with
// "Update requires write permission to install directory (<folder>): <error>".
std::expected<void, std::string> write_install_probe(const std::filesystem::path& folder);

// Empties or makes `destination` and unpacks the package into it by the
// plugin packages' rules (safe relative names, no links, no writes through
// links, a size cap); unlike a plugin package, any entry that cannot be
// unpacked whole fails the extraction.
std::expected<void, std::string> extract_update_zip(const std::filesystem::path& package,
                                                    const std::filesystem::path& destination);

// The first regular file named exactly `name`, depth first in listing order;
// links are not followed.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name);

// What the helper is started with; all paths absolute.
struct HelperLaunch {
  std::filesystem::path helper;
  std::filesystem::path new_executable;
  std::filesystem::path executable;
  std::filesystem::path package;
  std::filesystem::path extraction_folder;
};

// Starts the helper in a session of its own, handing it a pidfd of this
// process as descriptor 3 and, besides 0-2, nothing else; does not wait for
// it. The error is the system's.
std::expected<void, std::string> launch_update_helper(const HelperLaunch& launch);

// The steps of apply_core_update up to the helper's start, for the executable
// at `executable`: probe, the package's record and digest, extraction, the
// new executable, the helper. `launch` starts the helper (tests replace it).
struct ApplyCoreUpdate {
  std::filesystem::path executable;
  std::string zip_path;
  CoreUpdateFiles* files = nullptr;
  std::expected<void, std::string> (*launch)(const HelperLaunch&) = &launch_update_helper;
};
std::expected<void, std::string> prepare_core_update(const ApplyCoreUpdate& apply);

}  // namespace plx::app
