#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace plx::app {

// Whether the page has registered its event listeners in this run. The page
// asks `get_pending_core_update` right after registering them, so that call
// opens it. Events sent before then are evaluated in a page that does not
// listen yet and are lost; those that must reach the page are held here.
class PageListening {
 public:
  // Runs the held tasks in the order they came, once; later calls do nothing.
  void open() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      if (open_) return;
      open_ = true;
      held.swap(held_);
    }
    for (auto& task : held) task();
  }

  // Runs `task` now when the page listens, otherwise when it starts to.
  void when_open(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) {
        held_.push_back(std::move(task));
        return;
      }
    }
    task();
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace plx::app
