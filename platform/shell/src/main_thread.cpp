#include "plx/platform/shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace plx::platform::shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
    // An idle source on the default context, rather than
    // g_main_context_invoke: the latter runs the task on the calling thread
    // whenever the main loop happens not to hold the context.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

}  // namespace plx::platform::shell
