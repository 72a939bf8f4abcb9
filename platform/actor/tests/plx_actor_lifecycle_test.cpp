// Starting and stopping actors, their hooks, tasks and timers, and failures that
// escape an actor's code.

#include <plx/platform/actor/actor_system.hpp>

#include "actor_test_support.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plx::platform::actor {
namespace {

using namespace testing;

// Runs small actor systems and checks what their actors leave behind in objects the test shares
// with them. A Lifecycle actor writes its hooks and messages into a Diary, whose mutex is needed
// because the actor thread writes while the test thread reads. Clock signals timer and task
// progress through events, and Faulty throws from its hook, its handler and a task. The tests wait
// on events and replies with a bound instead of sleeping, and they read results from the shared
// objects, which stay valid after the actor is gone.
struct Diary {
  void write(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    threads.insert(std::this_thread::get_id());
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return entries;
  }
  std::mutex mutex;
  std::vector<std::string> entries;
  std::set<std::thread::id> threads;
};

struct Hello {};

class Lifecycle : public Actor<Lifecycle> {
 public:
  Lifecycle(std::shared_ptr<Diary> diary, bool stop_when_started) : diary_(std::move(diary)), stop_(stop_when_started) {}
  void started() {
    diary_->write("started");
    // Stops the actor before delivery opens, so a Hello that was queued earlier must never show up
    // in the diary.
    if (stop_) stop();
  }
  void stopped() { diary_->write("stopped"); }
  void handle(Hello) { diary_->write("hello"); }

 private:
  std::shared_ptr<Diary> diary_;
  bool stop_;
};

struct HookCase {
  const char* name;
  bool stop_when_started;
  // Runs a system with one Lifecycle actor to its end; returns whether a post after
  // the end was accepted.
  std::function<bool(std::shared_ptr<Diary>, bool)> run;
  // The diary entries in order; an empty list means that neither hook may run.
  std::vector<std::string> expected;
  bool hooks_on_the_test_thread = false;  // the destroying thread runs a system nobody ran
};

bool run_on_own_thread(std::shared_ptr<Diary> diary, bool stop_when_started) {
  ActorSystem system;
  auto actor = system.start_actor(Lifecycle{diary, stop_when_started});
  // The mailbox holds this message until begin() has run the started hook and opened delivery,
  // which is why "started" must come before the first "hello".
  actor.post(Hello{});  // before the system runs: waits for the started hook
  system.start();
  // An actor that stops in its hook may refuse this request, so either outcome passes there.
  // Otherwise the answer shows that both Hellos were handled before the stop below.
  EXPECT_TRUE(actor.request_blocking(Hello{}, kNoHang).has_value() || stop_when_started);
  system.stop();
  system.join();
  return actor.post(Hello{});
}

const HookCase kHookCases[] = {
    {"started_before_any_message_stopped_at_the_end", false, run_on_own_thread,
     {"started", "hello", "hello", "stopped"}},
    {"stopped_in_its_started_hook", true, run_on_own_thread, {"started", "stopped"}},
    {"system_never_run_hooks_run_on_destruction", false,
     [](std::shared_ptr<Diary> diary, bool stop_when_started) {
       // Declared outside the inner block so that the last post is tried after the system's
       // destructor has run.
       std::optional<Address<Lifecycle>> actor;
       {
         ActorSystem system;
         actor = system.start_actor(Lifecycle{diary, stop_when_started});
         // The destructor queues shutdown() and then runs the context itself. begin() comes first
         // and opens delivery, but that posts the delivery step behind shutdown(), which closes
         // the mailbox. The Hello is therefore dropped and only the two hooks are recorded.
         actor->post(Hello{});
       }
       return actor->post(Hello{});
     },
     {"started", "stopped"},  // the stop comes before the queued message's turn
     true},
    {"started_after_the_system_stopped", false,
     [](std::shared_ptr<Diary> diary, bool stop_when_started) {
       ActorSystem system;
       system.start();
       system.stop();
       system.join();
       // adopt() finds the system stopping and stops the cell at once. The cell never reached the
       // running state, so neither hook runs and its mailbox is closed from the start.
       auto actor = system.start_actor(Lifecycle{diary, stop_when_started});
       EXPECT_EQ(actor.request_blocking(Hello{}, kNoHang), std::unexpected(RequestError::mailbox_closed));
       return actor.post(Hello{});
     },
     {}},
};

class plx_actor_hooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(plx_actor_hooks, run_once_in_order_on_the_actor_thread) {
  auto diary = std::make_shared<Diary>();
  const auto& c = GetParam();
  // Each case returns the result of a post made after the end, which a closed mailbox must refuse.
  EXPECT_FALSE(c.run(diary, c.stop_when_started));
  EXPECT_EQ(diary->read(), c.expected);
  std::lock_guard lock(diary->mutex);
  // Hooks and handlers share one thread. The set is empty when the actor was adopted after the
  // stop and nothing ran.
  EXPECT_LE(diary->threads.size(), 1u);
  if (!diary->threads.empty()) {
    EXPECT_EQ(diary->threads.contains(std::this_thread::get_id()), c.hooks_on_the_test_thread);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, plx_actor_hooks, ::testing::ValuesIn(kHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- timers and tasks ------------------------------------------------------------

// Sets its event when destroyed: shows that a cancelled task or timer was released.
struct Released {
  explicit Released(std::shared_ptr<Event> event) : event_(std::move(event)) {}
  Released(Released&& other) noexcept = default;
  ~Released() {
    // A moved-from Released holds a null pointer, so passing the object along does not set the
    // event; only the last holder does.
    if (event_) event_->set();
  }
  std::shared_ptr<Event> event_;
};

struct Arm {};  // a long timer and a long task, both to be cancelled
struct Tick {
  using Reply = int;
};
struct CancelInterval {};
struct StopNow {};

// The parameter lives in the coroutine frame, so its event is set when the frame is destroyed,
// whether the wait was aborted or the body never began.
asio::awaitable<void> wait_an_hour([[maybe_unused]] Released released) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

class Clock : public Actor<Clock> {
 public:
  struct Events {
    Event once, three_ticks, timer_released, task_released, fired_after_cancel;
    std::atomic<int> ticks = 0;
  };
  explicit Clock(std::shared_ptr<Events> events) : events_(std::move(events)) {}

  void started() {
    run_later(5ms, [e = events_] { e->once.set(); });
    interval_ = run_interval(2ms, [e = events_] {
      // Testing for exactly 3 sets the event once although the interval keeps ticking.
      if (++e->ticks == 3) e->three_ticks.set();
    });
  }
  void handle(Arm) {
    // The callback is not meant to fire within the test. It merely owns a Released, so destroying
    // the callback sets the event.
    run_later(std::chrono::hours(1), [r = Released(timer_released())] {});
    spawn(wait_an_hour(Released(task_released())));
  }
  void handle(CancelInterval) {
    interval_.cancel();
    // Later than the next tick would have been: if the cancel failed, a tick comes first.
    run_later(20ms, [e = events_] { e->fired_after_cancel.set(); });
  }
  int handle(Tick) { return events_->ticks; }
  void handle(StopNow) { stop(); }

 private:
  // Shares ownership of the whole Events object while pointing at one member, so the event cannot
  // be freed before the Released that sets it.
  std::shared_ptr<Event> timer_released() { return {events_, &events_->timer_released}; }
  std::shared_ptr<Event> task_released() { return {events_, &events_->task_released}; }

  std::shared_ptr<Events> events_;
  TaskHandle interval_;
};

TEST(plx_actor_timers, one_shot_fires_once_interval_repeats_until_cancelled) {
  auto events = std::make_shared<Clock::Events>();
  ActorSystem system;
  auto clock = system.start_actor(Clock{events});
  system.start();
  ASSERT_TRUE(events->once.wait());
  ASSERT_TRUE(events->three_ticks.wait());

  clock.post(CancelInterval{});
  ASSERT_TRUE(events->fired_after_cancel.wait());
  // The number of ticks before the cancel depends on timing, so counts are compared with each
  // other and not with a fixed number. If 14 ticks came before the cancel, all the reads below
  // must give 14.
  const auto after_cancel = clock.request_blocking(Tick{}, kNoHang);
  ASSERT_TRUE(after_cancel.has_value());
  EXPECT_EQ(events->ticks, *after_cancel);
  // Nothing of the cancelled interval is left queued: one more short wait changes nothing.
  EXPECT_EQ(clock.request_blocking(Tick{}, kNoHang), after_cancel);
}

enum class StopBy { the_actor_itself, the_system };

class plx_actor_timers_on_stop : public ::testing::TestWithParam<StopBy> {};

TEST_P(plx_actor_timers_on_stop, timers_and_tasks_are_cancelled_and_released) {
  auto events = std::make_shared<Clock::Events>();
  ActorSystem system;
  auto clock = system.start_actor(Clock{events});
  system.start();
  ASSERT_TRUE(clock.request_blocking(Tick{}, kNoHang).has_value());
  clock.post(Arm{});
  // StopNow queues behind Arm, so Arm is handled first without waiting. A system stop is posted to
  // the context instead of the mailbox and could overtake Arm, hence the extra request in the
  // other branch.
  if (GetParam() == StopBy::the_actor_itself) {
    clock.post(StopNow{});
  } else {
    ASSERT_TRUE(clock.request_blocking(Tick{}, kNoHang).has_value());  // Arm has been handled
    system.stop();
    system.join();
  }
  EXPECT_TRUE(events->timer_released.wait());
  EXPECT_TRUE(events->task_released.wait());
  // No race here: a stopping cell closes its mailbox before it cancels its tasks, so the releases
  // seen above imply that posts are refused.
  EXPECT_FALSE(clock.post(Arm{}));
}

INSTANTIATE_TEST_SUITE_P(cases, plx_actor_timers_on_stop, ::testing::Values(StopBy::the_actor_itself, StopBy::the_system),
                         [](const auto& info) {
                           return info.param == StopBy::the_actor_itself ? "the_actor_itself" : "the_system";
                         });

// ---- failures ----------------------------------------------------------------------

struct FailInHandler {};
struct FailInTask {};
struct Ping {
  using Reply = int;
};

asio::awaitable<void> failing_task(std::shared_ptr<Event> done) {
  // Set before the throw, so the event shows that the task ran, not that its failure has been
  // reported yet.
  done->set();
  throw std::runtime_error("task went wrong");
  // Not reached, but the keyword makes this function a coroutine. Without it the exception would
  // leave the call inside the handler instead of the spawned task.
  co_return;
}

class Faulty : public Actor<Faulty> {
 public:
  explicit Faulty(std::shared_ptr<Event> task_ran) : task_ran_(std::move(task_ran)) {}
  // begin() reports this and still opens delivery, so the actor receives messages even though its
  // hook failed.
  void started() { throw std::runtime_error("start went wrong"); }
  void handle(FailInHandler) { throw std::runtime_error("handler went wrong"); }
  void handle(FailInTask) { spawn(failing_task(task_ran_)); }
  int handle(Ping) { return 1; }

 private:
  std::shared_ptr<Event> task_ran_;
};

TEST(plx_actor_failures, escaping_exceptions_are_reported_and_the_actor_carries_on) {
  auto task_ran = std::make_shared<Event>();
  ::testing::internal::CaptureStderr();
  {
    // The inner block ends with the system's destructor, which joins the actor thread, so the
    // failure reports are written before the captured text is read.
    ActorSystem system;
    auto faulty = system.start_actor(Faulty{task_ran});
    system.start();
    faulty.post(FailInHandler{});
    faulty.post(FailInTask{});
    ASSERT_TRUE(task_ran->wait());
    // Queued after both failing messages, so the answer shows that the actor outlived them as well
    // as its failed start.
    EXPECT_EQ(faulty.request_blocking(Ping{}, kNoHang), 1);
    system.stop();
  }
  const auto report = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(report, ::testing::HasSubstr("Faulty"));
  for (const char* what : {"start went wrong", "handler went wrong", "task went wrong"})
    EXPECT_THAT(report, ::testing::HasSubstr(what));
}

}  // namespace
}  // namespace plx::platform::actor
