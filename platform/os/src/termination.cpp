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

struct FlushDone {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

}  // namespace

void set_flush_hook(std::function<void()> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

void terminate_process(int code, std::chrono::milliseconds flush_limit) {
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) {
        // The hook runs on its own thread so that a hook stuck on a lock
        // cannot keep the process alive past the limit.
        auto state = std::make_shared<FlushDone>();
        try {
            std::thread([hook = std::move(hook), state] {
                try {
                    hook();
                } catch (...) {
                }
                std::lock_guard lock(state->mutex);
                state->done = true;
                state->changed.notify_all();
            }).detach();
            std::unique_lock lock(state->mutex);
            state->changed.wait_for(lock, flush_limit, [&] { return state->done; });
        } catch (...) {
            // No thread could be started: end without the flush.
        }
    }
    _exit(code);
}

}  // namespace plx::platform::os
