#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "plx/app/window_state.hpp"

namespace plx::app {
namespace {

using std::chrono::milliseconds;

// A virtual clock: scheduled tasks run when the test moves time past them.
class Clock {
 public:
  void schedule(milliseconds delay, std::function<void()> task) {
    delays.push_back(delay);
    tasks.push_back({now + delay, std::move(task)});
  }
  void advance_to(milliseconds t) {
    for (;;) {
      auto next = tasks.end();
      for (auto it = tasks.begin(); it != tasks.end(); ++it)
        if (it->due <= t && (next == tasks.end() || it->due < next->due)) next = it;
      if (next == tasks.end()) break;
      now = next->due;
      auto task = std::move(next->task);
      tasks.erase(next);
      task();
    }
    now = t;
  }

  struct Task {
    milliseconds due;
    std::function<void()> task;
  };
  milliseconds now{0};
  std::vector<Task> tasks;
  std::vector<milliseconds> delays;
};

struct Sent {
  milliseconds at;
  MainWindowState state;
};

struct Fixture {
  Clock clock;
  std::vector<Sent> sent;
  std::shared_ptr<WindowStateCoalescer> coalescer = WindowStateCoalescer::create(
      [this](const MainWindowState& s) { sent.push_back({clock.now, s}); },
      [this](milliseconds d, std::function<void()> t) { clock.schedule(d, std::move(t)); });

  void move_at(milliseconds t, int x) {
    clock.advance_to(t);
    coalescer->update(MainWindowState{x, 0, 800, 600, false, false});
  }
};

TEST(WindowStateCoalescing, ABurstShorterThanTheDelaySendsOnceWithTheLatestState) {
  Fixture f;
  for (int i = 0; i < 10; ++i) f.move_at(milliseconds(i * 10), i);
  f.clock.advance_to(milliseconds(1000));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].at, milliseconds(200));
  EXPECT_EQ(f.sent[0].state.x, 9);
  EXPECT_EQ(f.clock.delays, std::vector<milliseconds>{milliseconds(200)});
}

TEST(WindowStateCoalescing, ASingleMoveSendsOnce200msLater) {
  Fixture f;
  f.move_at(milliseconds(50), 7);
  f.clock.advance_to(milliseconds(249));
  EXPECT_TRUE(f.sent.empty());
  f.clock.advance_to(milliseconds(5000));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].at, milliseconds(250));
  EXPECT_EQ(f.sent[0].state.x, 7);
}

TEST(WindowStateCoalescing, ASteadyDragSendsAbout5TimesASecondEndingWithTheFinalState) {
  Fixture f;
  for (int t = 0; t <= 1000; t += 16) f.move_at(milliseconds(t), t);
  const int last_move = 992;
  f.clock.advance_to(milliseconds(3000));
  ASSERT_GE(f.sent.size(), 5u);
  ASSERT_LE(f.sent.size(), 6u);
  for (std::size_t i = 1; i < f.sent.size(); ++i) {
    EXPECT_GE(f.sent[i].at - f.sent[i - 1].at, milliseconds(200));
    // During the drag each message holds the position at the moment it was sent.
    if (f.sent[i].at.count() <= last_move) {
      EXPECT_LE(f.sent[i].at.count() - f.sent[i].state.x, 16);
    }
  }
  EXPECT_EQ(f.sent.back().state.x, last_move);
  EXPECT_LE(f.sent.back().at - milliseconds(last_move), milliseconds(200));
}

}  // namespace
}  // namespace plx::app
