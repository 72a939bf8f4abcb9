#include "plx/platform/os/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace plx::platform::os {

namespace {

FileReadError failure(FileReadError::Kind kind, const std::filesystem::path& path, int error) {
  return FileReadError{kind, fmt::format("cannot read {}: {}", path.string(), std::strerror(error))};
}

}  // namespace

std::expected<std::string, FileReadError> read_file(const std::filesystem::path& path) {
  using Kind = FileReadError::Kind;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a name that is not there is missing. Behind a loop of links, a
    // folder that cannot be searched or a file standing where a folder should
    // be, the file may well be there: a caller that took it for absent would
    // start afresh and could write over it once the way is clear again.
    const int error = errno;
    return std::unexpected(failure(error == ENOENT ? Kind::missing : Kind::unreadable, path, error));
  }
  // Checked before opening: opening a pipe would wait for a writer.
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure(Kind::unreadable, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(failure(Kind::unreadable, path, errno));
  std::string content;
  if (const bool stated = ::fstat(fd, &st) == 0; !stated || !S_ISREG(st.st_mode)) {
    const int error = stated ? EINVAL : errno;
    ::close(fd);
    return std::unexpected(failure(Kind::unreadable, path, error));
  }
  // The stated size is only a hint (a sparse file states terabytes, a file
  // may grow while it is read): the cap holds what is read, not the stat.
  const auto too_large = [&] {
    ::close(fd);
    return std::unexpected(failure(Kind::unreadable, path, EFBIG));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > kReadFileLimit) return too_large();
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(failure(Kind::unreadable, path, error));
    }
    if (static_cast<std::size_t>(n) > kReadFileLimit - content.size()) return too_large();
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace plx::platform::os
