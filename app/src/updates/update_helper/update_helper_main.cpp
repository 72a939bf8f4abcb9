// plx-update-helper: the last step of a host update, started by the host in
// a session of its own just before the host ends itself.
//
//   plx-update-helper <pidfd> <new executable> <executable> <package> <unpacked folder>
//
// It closes every descriptor but 0-2 and <pidfd>, so the new host inherits
// nothing of the old one; holds the run's update folder (the package's) with a
// shared lock, so a starting host does not sweep it away; waits until the
// process behind <pidfd> (the host) has ended, however long its shutdown
// takes, and when it cannot wait, ends with the error and changes nothing;
// copies the new executable beside the old one and renames the copy into
// place with mode 0755 (a failed copy leaves the old one); starts the
// executable without arguments; and removes the package, the unpacked folder
// and their folder once empty, never following a link. Paths are taken
// literally, as separate arguments; each must be absolute.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "plx/app/updates/folder_ops.hpp"
#include "plx/platform/os/flush.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

void complain(const char* what, const std::string& path, int error) {
  std::fprintf(stderr, "plx-update-helper: %s %s: %s\n", what, path.c_str(), std::strerror(error));
}

// Descriptors the host (or whoever started us) left open would reach the new
// host and everything it starts.
void close_all_but(int keep) {
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(std::max(keep + 1, 3)), ~0U, 0);
}

// Held until this helper ends; the host holds the folder the same way while it
// runs, and a starting host removes only update folders nobody holds.
void hold_run_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) ::flock(fd, LOCK_SH);
}

// 0 once the process behind `pidfd` has ended, else why we cannot tell.
int wait_for_end(int pidfd) {
  // A descriptor that is no pidfd (a file is always readable) would end the
  // wait at once, with the host still running.
  if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0 && errno != ESRCH &&
      errno != EPERM)
    return errno;
  pollfd entry{pidfd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (entry.revents & POLLNVAL) return EBADF;
    return entry.revents & (POLLIN | POLLHUP) ? 0 : EIO;
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The new file is complete and flushed before its name replaces the old one,
// so a cut at any point leaves one whole executable.
bool replace_executable(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    complain("cannot open", from.string(), errno);
    return false;
  }
  std::string temporary =
      (to.parent_path() / ("." + to.filename().string() + ".update-XXXXXX")).string();
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    complain("cannot create a file beside", to.string(), errno);
    ::close(in);
    return false;
  }
  bool ok = ::fchmod(out, 0755) == 0;
  char buffer[64 * 1024];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = write_all(out, buffer, static_cast<std::size_t>(n));
  }
  ok = ok && !plx::platform::os::flush_file(out);
  const int error = errno;
  ::close(in);
  ok = ::close(out) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), to.c_str()) == 0) {
    (void)plx::platform::os::flush_folder(to.parent_path());  // the rename is done; a failed flush changes nothing
    return true;
  }
  complain("cannot replace", to.string(), ok ? errno : error);
  ::unlink(temporary.c_str());
  return false;
}

void start(const fs::path& executable) {
  std::string path = executable.string();
  char* argv[] = {path.data(), nullptr};
  pid_t child = 0;
  if (const int error = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
      error != 0)
    complain("cannot start", path, error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(
        stderr,
        "usage: plx-update-helper <pidfd> <new executable> <executable> <package> <folder>\n");
    return 2;
  }
  char* end = nullptr;
  const long pidfd = std::strtol(argv[1], &end, 10);
  const fs::path new_executable(argv[2]), executable(argv[3]), package(argv[4]), unpacked(argv[5]);
  if (*argv[1] == '\0' || *end != '\0' || pidfd < 0 || pidfd > INT_MAX ||
      !new_executable.is_absolute() || !executable.is_absolute() || !package.is_absolute() ||
      !unpacked.is_absolute()) {
    std::fprintf(stderr, "plx-update-helper: a descriptor and four absolute paths are needed\n");
    return 2;
  }

  close_all_but(static_cast<int>(pidfd));
  hold_run_folder(package.parent_path());
  if (const int error = wait_for_end(static_cast<int>(pidfd)); error != 0) {
    complain("cannot wait for the host through descriptor", argv[1], error);
    return 1;
  }
  ::close(static_cast<int>(pidfd));
  replace_executable(new_executable, executable);
  start(executable);

  auto& ops = plx::app::system_folder_ops();
  if (auto error = ops.remove_tree(package.parent_path(), package.filename()))
    complain("cannot remove", package, error.value());
  if (auto error = ops.remove_tree(unpacked.parent_path(), unpacked.filename()))
    complain("cannot remove", unpacked, error.value());
  ::rmdir(
      package.parent_path().c_str());  // the run's update folder, when nothing else is left in it
  return 0;
}
