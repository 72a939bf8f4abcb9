#pragma once

// Every descriptor the programs open is closed on exec, and made so by the call that opens it:
// a child that another thread starts meanwhile (the page's web processes, a helper) never holds
// one, so a connection or a file ends when this process lets go of it. open(2) and openat(2)
// take O_CLOEXEC and pipe2(2) O_CLOEXEC directly; these stand for the calls whose plain form
// has no such flag. Header-only, like flush.hpp.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

namespace plx::platform::os {

// socket(2), closed on exec; -1 with errno on failure.
inline int open_socket(int family, int type, int protocol) noexcept {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

// mkstemp(3), closed on exec: `pattern` ends in "XXXXXX" and receives the new file's name
// (mode 0600); -1 with errno on failure.
inline int make_temporary_file(std::string& pattern) noexcept { return ::mkostemp(pattern.data(), O_CLOEXEC); }

// dup(2), closed on exec.
inline int duplicate_descriptor(int fd) noexcept { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace plx::platform::os
