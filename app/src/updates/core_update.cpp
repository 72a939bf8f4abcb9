/*
 * Prepares a core update and hands it to a separate helper process. CoreUpdateFiles lazily makes
 * one locked temporary folder per object and remembers the digests of verified packages.
 * prepare_core_update then probes the install folder, checks the package against its recorded
 * digest, extracts it, finds the new executable and launches the helper. A package must therefore
 * be recorded as verified before it can be applied. The folder's shared lock tells
 * remove_abandoned_update_folders, perhaps in another process, that the folder is still in use.
 */
#include "plx/app/updates/core_update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <plx/core/plugin_package.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/folders.hpp>
#include <plx/updater/registry_client.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "plx/app/updates/folder_ops.hpp"
#include "plx/app/version.hpp"

extern char** environ;

namespace plx::app {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Split into parent and name because remove_tree takes a root and a path below it. A failure is
// ignored, as callers are already reporting another error.
void remove_folder(const fs::path& folder) {
  (void)system_folder_ops().remove_tree(folder.parent_path(), folder.filename());
}

constexpr std::string_view update_folder_prefix = "plx-update-";

// O_NOFOLLOW and O_DIRECTORY make the open fail on a link or a plain file, so a descriptor from
// here refers to a real folder.
int open_folder(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Update folders are made and swept with the private temporary folder locked,
// so a sweep never meets a folder between its making and its lock.
class BaseLock {
 public:
  explicit BaseLock(const fs::path& base) : fd_(open_folder(AT_FDCWD, base.c_str())) {
    // Blocks until another holder lets go. If the open failed, fd_ stays negative and nothing is
    // locked; the sweep checks this through fd().
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~BaseLock() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The prefix has 11 characters, so only names of exactly 17 match. A name such as
// plx-update-extracted-42 shares the prefix but is too long.
bool is_update_folder_name(std::string_view name) {
  return name.starts_with(update_folder_prefix) &&
         name.size() == update_folder_prefix.size() + 6;  // mkdtemp's six characters
}

}  // namespace

CoreUpdateFiles::~CoreUpdateFiles() {
  // Closing gives up this process's shared lock, but the folder itself stays on disk. Once no
  // other process holds a lock on it, a sweep may remove it.
  if (folder_lock_ >= 0) ::close(folder_lock_);
}

// Best effort: without a temporary base or its lock nothing is swept, and a folder that can't be
// removed is only logged.
void remove_abandoned_update_folders() {
  auto base = platform::os::private_temp_base();
  if (!base) return;
  BaseLock lock(*base);
  if (lock.fd() < 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(*base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_update_folder_name(name)) continue;
    // A link or a file of that name is not ours to follow or remove.
    const int folder = open_folder(lock.fd(), name.c_str());
    if (folder < 0) continue;
    struct stat st {};
    // The exclusive lock is refused while any process holds the shared one, so getting it means no
    // one uses the folder. LOCK_NB makes a folder in use be skipped instead of waited for.
    const bool abandoned = ::fstat(folder, &st) == 0 && st.st_uid == ::geteuid() &&
                           ::flock(folder, LOCK_EX | LOCK_NB) == 0;
    if (abandoned) {
      // Removed while its lock and the base lock are both still held; the descriptor is closed
      // only afterwards.
      if (auto error = system_folder_ops().remove_tree(*base, name))
        PLX_WARN(main_target, "Failed to remove an abandoned update folder",
                 log::field("path", (*base / name).string()), log::field("error", error.message()));
    }
    ::close(folder);
  }
}

// Accepts text that stays a single path component inside a file name: not empty, no dot names,
// separators or control characters.
bool is_package_name_part(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (const char c : text) {
    // Where plain char is signed, UTF-8 bytes of 0x80 and above would be negative and fail the
    // test against 0x20. As unsigned values they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// Makes the folder on the first successful call and returns the same path afterwards. A failed
// call leaves folder_ unset, so the next one tries again.
std::expected<fs::path, std::string> CoreUpdateFiles::folder() {
  std::lock_guard lock(mutex_);
  if (folder_) return *folder_;
  auto base = platform::os::private_temp_base();
  if (!base) return std::unexpected("Failed to create temp directory: " + base.error());
  BaseLock base_lock(*base);
  std::string pattern = (*base / update_folder_prefix).string() + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so from here on pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected("Failed to create temp directory: " + errno_text(errno));
  // Shared with the update helper, which takes it too before this host ends.
  const int held = open_folder(AT_FDCWD, pattern.c_str());
  // Taken while the base lock is held. Several processes can hold LOCK_SH together, yet it still
  // blocks the sweep's exclusive lock.
  if (held < 0 || ::flock(held, LOCK_SH) != 0) {
    // Saved first, because close and rmdir may change errno.
    const int error = errno;
    if (held >= 0) ::close(held);
    ::rmdir(pattern.c_str());
    return std::unexpected("Failed to create temp directory: " + errno_text(error));
  }
  folder_lock_ = held;
  folder_ = fs::path(pattern);
  return *folder_;
}

// Version 1.2.0 on channel beta gives plx-core-1.2.0-beta.zip in the update folder. The same pair
// gives the same path again, which lets the path serve as the key for its digest.
std::expected<fs::path, std::string> CoreUpdateFiles::package_path(std::string_view version,
                                                                   std::string_view channel) {
  auto dir = folder();
  if (!dir) return dir;
  return *dir / fmt::format("plx-core-{}-{}.zip", version, channel);
}

// Only names the folder; extract_update_zip creates it. The process id is part of the name, as in
// plx-update-extracted-4242.
std::expected<fs::path, std::string> CoreUpdateFiles::extraction_folder() {
  auto dir = folder();
  if (!dir) return dir;
  return *dir / fmt::format("plx-update-extracted-{}", ::getpid());
}

void CoreUpdateFiles::record_verified(const fs::path& package, std::string digest) {
  std::lock_guard lock(mutex_);
  // A second record for the same path replaces the earlier digest.
  verified_[package] = std::move(digest);
}

void CoreUpdateFiles::forget(const fs::path& package) {
  std::lock_guard lock(mutex_);
  verified_.erase(package);
}

std::optional<std::string> CoreUpdateFiles::verified_digest(const fs::path& package) const {
  std::lock_guard lock(mutex_);
  // Paths are compared by their components without asking the file system, so a spelling that goes
  // through ".." does not find the record.
  auto found = verified_.find(package);
  if (found == verified_.end()) return std::nullopt;
  return found->second;
}

// Tests write permission by really creating a file, so the update fails before any extraction when
// the install folder is read-only. Failing to delete the probe is not an error.
std::expected<void, std::string> write_install_probe(const fs::path& folder) {
  const fs::path probe = folder / install_probe_name;
  if (auto error = system_folder_ops().write_file(probe, "probe"))
    return std::unexpected(
        fmt::format("Update requires write permission to install directory ({}): {}",
                    folder.string(), error.message()));
  (void)system_folder_ops().remove_file(probe);
  return {};
}

std::expected<void, std::string> extract_update_zip(const fs::path& package,
                                                    const fs::path& destination) {
  // Leftovers of an earlier attempt would otherwise mix with the new files and could be found as
  // the executable. A missing destination counts as success.
  if (auto error =
          system_folder_ops().remove_tree(destination.parent_path(), destination.filename()))
    return std::unexpected("Failed to clean temporary directory: " + error.message());
  if (auto error = system_folder_ops().create_directories(destination))
    return std::unexpected("Failed to create temporary directory: " + error.message());
  auto extracted = core::extract_plugin_zip(package, destination, core::kMaxPackageBytes,
                                            core::EntryFailures::fail);
  if (extracted) return {};
  switch (extracted.error().failure) {
    case core::PackageFailure::Open:
      return std::unexpected("Failed to open ZIP file: " + extracted.error().text);
    case core::PackageFailure::Read:
      return std::unexpected("Failed to read ZIP archive: " + extracted.error().text);
    case core::PackageFailure::TooLarge:
      return std::unexpected("Failed to extract ZIP entry: " + extracted.error().text);
    case core::PackageFailure::Entry:
      // The text for a bad entry goes out without an added prefix.
      break;
  }
  return std::unexpected(extracted.error().text);
}

// Searches depth first and returns the first regular file with this exact name, in whatever order
// the system lists entries. Links are neither matched nor followed, because symlink_status
// describes the link itself.
std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A subfolder that can't be opened counts as holding no match, so the caller goes on with its
  // siblings.
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const auto status = it->symlink_status(ec);
    if (ec) continue;
    if (fs::is_regular_file(status) && it->path().filename().string() == name) return it->path();
    if (fs::is_directory(status)) {
      if (auto found = find_file_recursive(it->path(), name)) return found;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> launch_update_helper(const HelperLaunch& launch) {
  // A descriptor of this very process: the helper learns of our end from it,
  // however long the shutdown takes, and it cannot name a later process.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (pidfd < 0) return std::unexpected(errno_text(errno));
  constexpr int helper_fd = 3;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The duplicate at descriptor 3 does not inherit close-on-exec, so it survives into the helper,
  // which learns the number from its first argument.
  posix_spawn_file_actions_adddup2(&actions, pidfd, helper_fd);
  // Nothing else of ours (sockets, files, the update folder's lock) reaches
  // the helper, nor so the new host it starts.
  posix_spawn_file_actions_addclosefrom_np(&actions, helper_fd + 1);
  // A session of its own detaches the helper from this host's terminal and process group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  // The order is the helper's command line: its own path, the descriptor number, new executable,
  // current executable, package, extraction folder. argv points into these strings, so args must
  // stay unchanged until the spawn returns.
  std::vector<std::string> args = {
      launch.helper.string(),     std::to_string(helper_fd), launch.new_executable.string(),
      launch.executable.string(), launch.package.string(),   launch.extraction_folder.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number itself, so errno is not consulted below.
  const int spawned =
      ::posix_spawn(&child, args[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pidfd);
  if (spawned != 0) return std::unexpected(errno_text(spawned));
  return {};
}

// Success means only that the helper was launched. The steps run from cheap checks to costly work,
// and the first failure ends them with a text for the caller.
std::expected<void, std::string> prepare_core_update(const ApplyCoreUpdate& apply) {
  const fs::path& executable = apply.executable;
  // Refuses a bare file name, which has no parent, and the root folder, which is its own parent.
  if (!executable.has_parent_path() || executable.parent_path() == executable)
    return std::unexpected(std::string("Failed to resolve executable directory"));
  const fs::path install_dir = executable.parent_path();
  if (auto probed = write_install_probe(install_dir); !probed) return probed;

  // Only the package that this run downloaded and verified, never a path the
  // page makes up.
  const fs::path package(apply.zip_path);
  const auto digest = apply.files->verified_digest(package);
  if (!digest) return std::unexpected("Update ZIP not verified in this run: " + apply.zip_path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(package, ec)))
    return std::unexpected("Update ZIP not found: " + apply.zip_path);
  // The file is checked again now because it may have changed on disk since its digest was
  // recorded.
  if (auto checked = updater::verify_package_checksum(package, *digest); !checked)
    return std::unexpected("Failed to verify update package checksum: " +
                           checked.error().message());

  auto extraction = apply.files->extraction_folder();
  if (!extraction) return std::unexpected(extraction.error());
  if (auto extracted = extract_update_zip(package, *extraction); !extracted) return extracted;

  const std::string name = executable.filename().string();
  if (name.empty()) return std::unexpected(std::string("Failed to resolve executable name"));
  // The new executable must carry the same file name as the running one, at any depth of the
  // package.
  auto found = find_file_recursive(*extraction, name);
  if (!found) {
    // Removed only on failure; after a successful launch the helper still needs the extracted
    // files.
    remove_folder(*extraction);
    return std::unexpected(name + " not found in update package");
  }
  // The helper comes from the install folder, not from the package just extracted.
  HelperLaunch launch{install_dir / update_helper_name, *found, executable, package, *extraction};
  if (auto launched = apply.launch(launch); !launched) {
    remove_folder(*extraction);
    return std::unexpected("Failed to launch update script: " + launched.error());
  }
  return {};
}

}  // namespace plx::app
