// The recorder cell's lock, taken by threads and by tasks of the runtime at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "plx/scribola/cells.hpp"

namespace plx::scribola {
namespace {

struct Tally {
  int inside = 0;  // holders at this moment: never more than one
  int most_inside = 0;
  long count = 0;
};

void take_turn(Tally& tally) {
  tally.most_inside = std::max(tally.most_inside, ++tally.inside);
  ++tally.count;
  std::this_thread::yield();  // widen the window a second holder would use
  --tally.inside;
}

asio::awaitable<void> task_turns(TaskGuarded<Tally>& cell, int turns, std::atomic<int>& done) {
  for (int i = 0; i < turns; ++i) {
    auto turn = cell.async_with([](Tally& tally) { take_turn(tally); });
    co_await std::move(turn);
  }
  ++done;
}

TEST(TaskGuarded, ThreadsAndTasksHoldItOneAtATimeAndEveryTurnComes) {
  constexpr int kThreads = 3, kTasks = 8, kTurns = 2000;
  TaskGuarded<Tally> cell;
  std::atomic<int> tasks_done = 0;
  {
    asio::thread_pool pool(2);
    for (int t = 0; t < kTasks; ++t) asio::co_spawn(pool, task_turns(cell, kTurns, tasks_done), asio::detached);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kTurns; ++i) cell.with([](Tally& tally) { take_turn(tally); });
      });
    for (auto& thread : threads) thread.join();
    pool.join();
  }
  EXPECT_EQ(tasks_done, kTasks);
  cell.with([&](Tally& tally) {
    EXPECT_EQ(tally.most_inside, 1);
    EXPECT_EQ(tally.count, static_cast<long>(kThreads + kTasks) * kTurns);
  });
}

}  // namespace
}  // namespace plx::scribola
