#include "plx/platform/shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace plx::platform::shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

// GLib hands a task to the main loop under locks ThreadSanitizer cannot see
// (futexes inside an uninstrumented library); these tell it what they order:
// everything before the post comes before the task's run and its deletion.
void handed_over([[maybe_unused]] gpointer task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(task);
#endif
}

void taken_over([[maybe_unused]] gpointer task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(task);
#endif
}

gboolean run_task(gpointer data) {
    taken_over(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
    taken_over(data);
    delete static_cast<std::function<void()>*>(data);
}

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
    auto* posted = new std::function<void()>(std::move(task));
    handed_over(posted);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, posted, delete_task);
}

}  // namespace plx::platform::shell
