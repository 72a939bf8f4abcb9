/*
 * Writes prefix and detail as one line straight to standard error, going on after interrupted or
 * partial writes and giving up silently on other errors.
 */
#include "plx/log_core/stderr_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace plx::log_core {

void write_stderr_line(std::string_view prefix, std::string_view detail) noexcept {
  try {
    // Joined first so that a single write can carry the line.
    std::string line;
    line.reserve(prefix.size() + detail.size() + 1);
    line.append(prefix).append(detail).push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(STDERR_FILENO, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (...) {
  }
}

}  // namespace plx::log_core
