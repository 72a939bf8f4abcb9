#pragma once

// Copying a file through descriptors closed on exec. Header-only, like flush.hpp: the update
// helper uses it without the rest of this library.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace plx::platform::os {

namespace copy_file_detail {

inline std::error_code last_error() { return {errno, std::generic_category()}; }

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

inline std::error_code copy_content(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += written;
    }
  }
}

}  // namespace copy_file_detail

// A copy of the plain file `from` as the new file `to`, with the permissions of `from`, as
// std::filesystem::copy_file with copy_options::none makes it (an existing `to` fails with
// file_exists), but through descriptors closed on exec, which the standard library's are not.
inline std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  using namespace copy_file_detail;
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return last_error();
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IWUSR)};
  if (out.fd < 0) return last_error();
  if (auto failed = copy_content(in.fd, out.fd)) return failed;
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return last_error();
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return last_error();
  return {};
}

}  // namespace plx::platform::os
