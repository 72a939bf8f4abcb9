/*
 * Wraps POSIX and standard library file operations so that failures come back as error codes. Most
 * of the code is remove_tree, which walks down by open descriptors and refuses links on the way
 * below the root, so a link swapped in cannot lead the removal elsewhere. It opens the parent of
 * the target, empties the target through remove_contents and then removes the name itself.
 * system_folder_ops hands out the one shared instance.
 */
#include "plx/app/updates/folder_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <plx/platform/os/close_on_exec.hpp>
#include <plx/platform/os/copy_file.hpp>
#include <plx/platform/os/flush.hpp>
#include <string>
#include <vector>

namespace plx::app {

namespace fs = std::filesystem;

namespace {

// Reads errno at once, so call it straight after the failing call. In a return statement the value
// is built before any local Fd closes.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Owns one descriptor and closes it at scope end; a negative value marks a failed open and is not
// closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

int open_subdir(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes everything inside the open folder; links are removed as names.
// Goes on past failures and reports the first.
std::error_code remove_contents(int dir) {
  // fdopendir takes over the descriptor it gets and closedir closes it. Listing a duplicate keeps
  // dir open for the removals below.
  const int listing = platform::os::duplicate_descriptor(dir);
  if (listing < 0) return last_error();
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    const auto error = last_error();
    ::close(listing);
    return error;
  }
  // Names are gathered before anything is deleted, since removing entries during readdir leaves it
  // open which ones still show up.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::error_code first = errno != 0 ? last_error() : std::error_code{};
  ::closedir(stream);

  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished in the meantime is already the wanted result.
      if (errno != ENOENT && !first) first = last_error();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const Fd sub(open_subdir(dir, name.c_str()));
      if (!sub.ok()) {
        if (!first) first = last_error();
        continue;
      }
      if (auto error = remove_contents(sub.get()); error && !first) first = error;
      // If something inside could not be removed this fails too, but first keeps the deeper cause.
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && !first) first = last_error();
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = last_error();
    }
  }
  return first;
}

class SystemFolderOps final : public FolderOps {};

}  // namespace

// Removes root/relative, whether a folder, file or link. An absolute path, a ".." part or a
// relative path naming nothing is refused, so root itself is not removed by this call. A target or
// parent that does not exist counts as success.
std::error_code FolderOps::remove_tree(const fs::path& root, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == ".." || part.has_root_directory())
      return std::make_error_code(std::errc::invalid_argument);
    parts.push_back(text);
  }
  if (parts.empty()) return std::make_error_code(std::errc::invalid_argument);

  // Walk down from the root without following a link on the way.
  auto parent = std::make_unique<Fd>(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent->ok()) return errno == ENOENT ? std::error_code{} : last_error();
  // Stops before the last part: for a/b/c it opens a, then b, and parent ends up holding b.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = std::make_unique<Fd>(open_subdir(parent->get(), parts[i].c_str()));
    if (!next->ok()) return errno == ENOENT ? std::error_code{} : last_error();
    parent = std::move(next);
  }

  const char* name = parts.back().c_str();
  struct stat st {};
  if (::fstatat(parent->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::error_code{} : last_error();
  // A link is unlinked as a name here, and its target stays untouched.
  if (!S_ISDIR(st.st_mode))
    return ::unlinkat(parent->get(), name, 0) == 0 ? std::error_code{} : last_error();
  {
    const Fd dir(open_subdir(parent->get(), name));
    if (!dir.ok()) return last_error();
    // Stops before removing the folder's own name, so the first failure inside is what the caller
    // sees.
    if (auto error = remove_contents(dir.get())) return error;
  }
  return ::unlinkat(parent->get(), name, AT_REMOVEDIR) == 0 ? std::error_code{} : last_error();
}

// Unlike remove_tree, a missing file is an error here.
std::error_code FolderOps::remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
}

// Replaces an existing file at the target in one step, but fails between different file systems.
std::error_code FolderOps::rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

// Creates or empties the file, then writes all of text. A link as the last component is refused.
// After a failed write the partly written file stays.
std::error_code FolderOps::write_file(const fs::path& path, std::string_view text) {
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return last_error();
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // write may take fewer bytes than asked: if 3 of 5 are written, the loop goes on with the last
    // 2.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code FolderOps::copy_file(const fs::path& from, const fs::path& to) {
  return platform::os::copy_file(from, to);
}

// A folder that already exists is not an error.
std::error_code FolderOps::create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return ec;
}

std::error_code FolderOps::flush_file(const fs::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return last_error();
  return platform::os::flush_file(fd.get());
}

std::error_code FolderOps::flush_folder(const fs::path& path) {
  return platform::os::flush_folder(path);
}

FolderOps& system_folder_ops() {
  // Built on the first call, and the language makes that initialisation thread-safe.
  static SystemFolderOps ops;
  return ops;
}

}  // namespace plx::app
