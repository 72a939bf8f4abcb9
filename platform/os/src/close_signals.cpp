#include "plx/platform/os/close_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace plx::platform::os {
namespace {

constexpr std::array<int, 3> kCloseSignals{SIGTERM, SIGINT, SIGHUP};

// The signal handler only writes the signal's number into this pipe (the self-pipe pattern: write
// is async-signal-safe); the watcher thread reads it and calls the listener.
int g_pipe[2] = {-1, -1};

std::mutex g_mutex;
std::function<void(int)> g_listener;
std::vector<int> g_pending;

extern "C" void on_close_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe drops the signal: a hundred unread ones say no more than one.
  (void)!write(g_pipe[1], &byte, 1);
  errno = saved;
}

void watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::function<void(int)> listener;
    {
      std::lock_guard lock(g_mutex);
      if (!g_listener) {
        g_pending.push_back(byte);
        continue;
      }
      listener = g_listener;
    }
    listener(byte);
  }
}

}  // namespace

bool install_close_signals() {
  static const bool installed = [] {
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    // The handler must never block, whatever the watcher is doing.
    fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    try {
      std::thread(watch).detach();
    } catch (const std::system_error&) {
      return false;
    }
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kCloseSignals) sigaction(signal, &action, nullptr);
    return true;
  }();
  return installed;
}

void set_close_signal_listener(std::function<void(int signal)> listener) {
  std::vector<int> pending;
  {
    std::lock_guard lock(g_mutex);
    g_listener = listener;
    if (g_listener) pending.swap(g_pending);
  }
  for (int signal : pending) listener(signal);
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace plx::platform::os
