#pragma once
// What the recorder's tests share: a window shell that records, the shared
// state on a runtime of its own, and waiting for a condition.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include "log_capture.hpp"
#include "plx/fixtures/arrival_wait.hpp"
#include "plx/scribola/link/host_link.hpp"

namespace plx::scribola::testing {

using namespace std::chrono_literals;
using plugin_exe_interface::testing::LogCapture;
// What the recorder must do (an event, a frame, a connection) is waited for
// this long, and the wait ends as soon as it comes.
using plx::fixtures::kArrivalWait;

struct PageEvent {
  std::string name;
  std::string payload;  // compact JSON text
  bool operator==(const PageEvent&) const = default;
};

class FakeApp final : public AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override { record(event, payload.dump()); }
  void emit_json_text(std::string_view event, std::string payload) override { record(event, std::move(payload)); }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    ++shown_;
    changed_.notify_all();
  }
  void set_always_on_top(bool enabled, std::function<void(std::string_view, std::string_view)> refused) override {
    std::lock_guard lock(mutex_);
    if (refuse_always_on_top_) {
      refused("main", "refused by the test");
      return;
    }
    always_on_top_ = enabled;
  }

  std::vector<PageEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<PageEvent> events_named(std::string_view name) const {
    std::vector<PageEvent> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until `done` holds for the events so far.
  bool wait_for(const std::function<bool(const std::vector<PageEvent>&)>& done, std::chrono::milliseconds limit = kArrivalWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }
  bool wait_for_count(std::string_view name, std::size_t n, std::chrono::milliseconds limit = kArrivalWait) {
    return wait_for(
        [&](const std::vector<PageEvent>& all) {
          return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](auto& e) { return e.name == name; })) >= n;
        },
        limit);
  }
  int shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::optional<bool> always_on_top() const {
    std::lock_guard lock(mutex_);
    return always_on_top_;
  }
  void refuse_always_on_top() {
    std::lock_guard lock(mutex_);
    refuse_always_on_top_ = true;
  }
  // Called with each event's name as it is emitted, on the emitting task's
  // thread: a test can see what else stood where at that moment.
  void on_emit(std::function<void(std::string_view)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::make_shared<std::function<void(std::string_view)>>(std::move(observer));
  }

 private:
  void record(std::string_view event, std::string payload) {
    std::shared_ptr<std::function<void(std::string_view)>> observer;
    {
      std::lock_guard lock(mutex_);
      observer = observer_;
    }
    if (observer && *observer) (*observer)(event);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PageEvent> events_;
  int shown_ = 0;
  std::optional<bool> always_on_top_;
  bool refuse_always_on_top_ = false;
  std::shared_ptr<std::function<void(std::string_view)>> observer_;
};

// A back-off wait that only records: it returns at once, and ends the
// supervisor (stop requested) after `limit` waits.
struct RecordedWaits {
  std::mutex mutex;
  std::vector<std::int64_t> waits;
  std::size_t limit = 1000;
  std::shared_ptr<AppState> state;

  std::vector<std::int64_t> taken() {
    std::lock_guard lock(mutex);
    return waits;
  }
};

inline BackoffWait recorded_wait(std::shared_ptr<RecordedWaits> record) {
  return [record](std::chrono::milliseconds backoff, WakeSignal& signal) -> asio::awaitable<bool> {
    {
      std::lock_guard lock(record->mutex);
      record->waits.push_back(backoff.count());
      if (record->waits.size() >= record->limit) record->state->stop_requested = true;
    }
    co_return signal.take();
  };
}

// The message as its handler gets it from the link.
inline PreparedMessage prepared(const common::Message& message) {
  auto ready = prepare_host_message(common::as_received(message));
  if (!ready) throw std::runtime_error("the message's payload could not be parsed");
  return std::move(*ready);
}

struct Recorderside {
  asio::thread_pool pool{3};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
  LinkContext context;

  explicit Recorderside(std::string url) {
    context.state = std::make_shared<AppState>(std::move(url));
    context.app = app;
    context.runtime = pool.get_executor();
    waits->state = context.state;
    context.wait = recorded_wait(waits);
  }
  ~Recorderside() {
    // A link that came up after a disconnect stays up, so disconnect until the
    // supervisor has gone.
    const auto end = std::chrono::steady_clock::now() + kArrivalWait;
    do {
      disconnect_from_plx(context);
      std::this_thread::sleep_for(20ms);
    } while (context.state->supervisor_running && std::chrono::steady_clock::now() < end);
    // A task still waiting now (a run a failed check left behind) would hold
    // the join for good; the test's own checks have spoken by now.
    pool.stop();
    pool.join();
  }
  AppState& state() { return *context.state; }

  // Runs one handler to its end.
  void handle(SessionInfo session, const common::Message& message) {
    std::promise<void> done;
    asio::co_spawn(pool, handle_host_message(context, session, prepared(message)),
                   [&done](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  }
};

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kArrivalWait) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The recorder held on a thread of its own, as a flush holds it, until let go
// (on leaving at the latest).
class HeldRecorder {
 public:
  explicit HeldRecorder(TaskGuarded<Recorder>& recorder)
      : thread_([this, &recorder] {
          recorder.with([this](Recorder&) {
            holding_.set_value();
            release_.get_future().wait();
          });
        }) {
    holding_.get_future().wait();
  }
  ~HeldRecorder() { let_go(); }
  void let_go() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> holding_, release_;
  std::thread thread_;
};

}  // namespace plx::scribola::testing
