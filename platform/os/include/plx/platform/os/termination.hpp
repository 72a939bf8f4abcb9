#pragma once

#include <chrono>
#include <functional>

namespace plx::platform::os {

// The callable run by terminate_process before the process ends (the log
// writer's flush). Replaces any earlier one; an empty function removes it.
void set_flush_hook(std::function<void()> hook);

// Runs the flush hook, waiting for it at most `flush_limit`, then ends the
// process with `code` through _exit: no destructors, atexit handlers or
// stdio flushes of other threads run. Never returns.
[[noreturn]] void terminate_process(int code,
                                    std::chrono::milliseconds flush_limit = std::chrono::seconds(1));

}  // namespace plx::platform::os
