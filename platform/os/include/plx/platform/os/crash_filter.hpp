#pragma once

#include <filesystem>

namespace plx::platform::os {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that run
// on an alternate stack (so a stack overflow of the installing thread is
// reported too). On a crash the handler writes
//
//   SEH unhandled exception
//   exception_code: 0x0000000b      (the signal number, eight hex digits)
//   working_set: 42 MB              (or "unknown")
//   thread_id: 12345
//
// to "crash_seh_<unix seconds>.txt" in `folder`, using open/write only, and
// then lets the signal take its default action (the process dies with it).
// The first call fixes the folder; later calls keep it and only reinstall
// the handlers. Handlers installed before are replaced and not called.
void install_crash_filter(const std::filesystem::path& folder);

}  // namespace plx::platform::os
