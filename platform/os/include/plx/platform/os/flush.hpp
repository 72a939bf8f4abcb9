#pragma once

// Flushing written data to disk, for replacing a file in one step: the new
// file is flushed before its name goes over the old one, and the folder after
// the rename, so a power loss leaves the old file or the whole new one.
// Header-only: the update helper uses it without the rest of this library.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace plx::platform::os {

// The open file's content and size reach the disk.
inline std::error_code flush_file(int fd) {
  return ::fsync(fd) == 0 ? std::error_code{} : std::error_code(errno, std::generic_category());
}

// The folder's entries (names made, renamed or removed in it) reach the disk.
inline std::error_code flush_folder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {errno, std::generic_category()};
  const std::error_code flushed = flush_file(dir);
  ::close(dir);
  return flushed;
}

}  // namespace plx::platform::os
