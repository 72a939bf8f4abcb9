// The recorder cell's lock, taken by threads and by tasks of the runtime at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

TEST(TaskGuarded, TurnsComeInTheOrderTheyWereAskedFor) {
  TaskGuarded<std::vector<int>> cell;
  std::vector<int> order;
  asio::thread_pool pool(1);
  auto turn = [&](int n) -> asio::awaitable<void> {
    auto taken = cell.async_with([n](std::vector<int>& seen) { seen.push_back(n); });
    co_await std::move(taken);
  };
  {
    std::promise<void> release;
    std::promise<void> holding;
    std::thread holder([&] {
      cell.with([&](std::vector<int>&) {
        holding.set_value();
        release.get_future().wait();
      });
    });
    holding.get_future().wait();
    for (int n = 0; n < 5; ++n) asio::co_spawn(pool, turn(n), asio::detached);
    // The pool's one thread runs each spawn up to its wait before a later
    // post, so once this marker has run all five wait in line.
    std::promise<void> lined_up;
    asio::post(pool, [&] { lined_up.set_value(); });
    lined_up.get_future().wait();
    // The pool's one thread waits at a gate while the line is freed and a
    // sixth asks: it must still come after everyone already in line.
    std::promise<void> gate;
    asio::post(pool, [opened = gate.get_future().share()] { opened.wait(); });
    release.set_value();
    holder.join();
    asio::co_spawn(pool, turn(5), asio::detached);
    gate.set_value();
  }
  pool.join();
  cell.with([&](std::vector<int>& seen) { order = seen; });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace plx::scribola
