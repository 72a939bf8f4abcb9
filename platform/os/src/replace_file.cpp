/*
 * Replaces a file so that whoever opens its path finds either the old content or the complete new
 * one. The content goes into a temporary file in the same folder, which gets its mode, is written,
 * flushed and closed, and then takes the target's name by rename. A failure in any step up to the
 * rename leaves the target as it was, and a scoped guard closes and removes the temporary file on
 * the way out. Replacing with a whole text is a streamed replace with one piece.
 */
#include "plx/platform/os/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "plx/platform/os/close_on_exec.hpp"
#include "plx/platform/os/flush.hpp"

namespace plx::platform::os {

namespace fs = std::filesystem;

namespace {

std::string errno_text(std::string_view what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
 public:
  TemporaryFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // The descriptor is given up before the call, so the destructor does not close the same number
  // again, even when this close fails.
  int close() { return ::close(std::exchange(fd_, -1)); }
  void release() { path_.clear(); }

 private:
  int fd_;
  fs::path path_;
};

// A write may take only part of the text: of 10 bytes with 4 taken, the next round offers the
// remaining 6. Empty text succeeds without a write.
std::expected<void, std::string> write_all(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("cannot write", path));
    }
    // A write that takes nothing would be asked again forever.
    if (n == 0) return std::unexpected(fmt::format("cannot write {}: failed to write whole buffer", path.string()));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// No old mode, or exactly 0644, gives 0600; another mode, such as 0640, is kept.
mode_t replaced_file_mode(std::optional<mode_t> old_mode) {
  if (!old_mode || *old_mode == 0644) return 0600;
  return *old_mode;
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
  return replace_file_streamed(path, [text](const ReplaceWriter& write) { return write(text); });
}

std::expected<void, std::string> replace_file_streamed(
    const fs::path& path, const std::function<std::expected<void, std::string>(const ReplaceWriter& write)>& produce) {
  // A bare file name has an empty parent. The temporary file must share the target's folder,
  // because a rename cannot cross file systems.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = make_temporary_file(pattern);
  if (fd < 0) return std::unexpected(errno_text("cannot create a temporary file for", path));
  TemporaryFile temporary(fd, pattern);

  struct stat old {};
  const mode_t mode = replaced_file_mode(::stat(path.c_str(), &old) == 0 ? std::optional<mode_t>(old.st_mode & 07777)
                                                                        : std::nullopt);
  // fchmod ignores the umask, and doing it before the first write means the content never sits
  // under another mode.
  if (::fchmod(temporary.fd(), mode) != 0) return std::unexpected(errno_text("cannot set the mode of", path));
  const ReplaceWriter write = [&](std::string_view piece) { return write_all(temporary.fd(), piece, path); };
  // Only this result is checked, so `produce` has to pass on an error it gets from `write`.
  if (auto produced = produce(write); !produced) return produced;
  // Flushed before the rename, or a power loss could leave the target's name on content that never
  // reached the disk.
  if (auto flushed = flush_file(temporary.fd()))
    return std::unexpected(fmt::format("cannot flush {}: {}", path.string(), flushed.message()));
  if (temporary.close() != 0) return std::unexpected(errno_text("cannot close", path));
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return std::unexpected(errno_text("cannot replace", path));
  // The temporary name no longer exists after the rename, so the guard must not unlink it.
  temporary.release();
  // The rename itself reaches the disk with the folder.
  (void)flush_folder(folder);
  return {};
}

bool is_replace_temporary(std::string_view file_name) {
  return file_name.starts_with(".") && file_name.find(".tmp-") != std::string_view::npos;
}

}  // namespace plx::platform::os
