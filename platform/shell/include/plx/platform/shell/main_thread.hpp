#pragma once

#include <functional>

namespace plx::platform::shell {

// Marks the calling thread as the one that runs GTK. Shell::create does this.
void mark_main_thread();
bool on_main_thread();

// Runs `task` on the GTK main thread: at once when called there, otherwise
// queued to the default main context (it runs when the loop next iterates,
// never on the calling thread).
void run_on_main(std::function<void()> task);

}  // namespace plx::platform::shell
