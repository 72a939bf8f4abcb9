#pragma once

#include <chrono>
#include <functional>

namespace plx::platform::os {

// Runs `work` on a thread of its own and waits for it at most `limit`, so that
// work stuck on a lock cannot hold the caller for good. True when it ended in
// time (an exception escaping it ends it too); false when it still runs (it
// goes on, detached) or no thread could be started for it.
bool run_with_limit(std::function<void()> work, std::chrono::milliseconds limit);

// The callable run by terminate_process before the process ends (the log
// writer's flush). Replaces any earlier one; an empty function removes it.
void set_flush_hook(std::function<void()> hook);

// Runs the flush hook, waiting for it at most `flush_limit`, then ends the
// process with `code` through _exit: no destructors, atexit handlers or
// stdio flushes of other threads run. Never returns.
[[noreturn]] void terminate_process(int code,
                                    std::chrono::milliseconds flush_limit = std::chrono::seconds(1));

}  // namespace plx::platform::os
