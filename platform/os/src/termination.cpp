/*
 * Ends the process after giving a registered hook a limited time to run. The hook runs on a
 * detached thread, and the caller waits on shared state until the work is done or the limit
 * passes. Work that overruns is not stopped; it simply goes on until the process exits.
 */
#include "plx/platform/os/termination.hpp"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace plx::platform::os {
namespace {

std::mutex g_hook_mutex;
std::function<void()> g_hook;

struct WorkDone {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

}  // namespace

void set_flush_hook(std::function<void()> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

bool run_with_limit(std::function<void()> work, std::chrono::milliseconds limit) {
    // Shared by caller and thread, because the thread may finish after the caller has given up and
    // returned.
    auto state = std::make_shared<WorkDone>();
    try {
        std::thread([work = std::move(work), state] {
            try {
                work();
            } catch (...) {
            }
            // Reached after an exception too, so work that throws counts as ended.
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        }).detach();
    } catch (...) {
        return false;
    }
    std::unique_lock lock(state->mutex);
    // The predicate catches work that ended before the wait began, and its value at the limit is
    // the result.
    return state->changed.wait_for(lock, limit, [&] { return state->done; });
}

void terminate_process(int code, std::chrono::milliseconds flush_limit) {
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        // Copied so that the hook runs without the mutex; a hung hook then cannot block
        // set_flush_hook.
        hook = g_hook;
    }
    // A hook that does not end in time, or gets no thread, is left behind.
    if (hook) run_with_limit(std::move(hook), flush_limit);
    // _exit skips exit handlers and static destructors, which could clash with a hook still
    // running.
    _exit(code);
}

}  // namespace plx::platform::os
