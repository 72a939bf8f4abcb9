// One-shot replies on their own: what the waiting side sees for each thing the
// answering side can do, whether it waits from a coroutine or by blocking.

#include <plx/platform/actor/reply.hpp>

#include "actor_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace plx::platform::actor {
namespace {

using namespace testing;

enum class Answer { reply_before_wait, reply_from_other_thread, drop_slot, never };
enum class Waiting { coroutine, blocking };

struct ReplyCase {
  const char* name;
  Answer answer;
  std::optional<Duration> timeout;
  RequestResult<std::string> expected;
};

const ReplyCase kReplyCases[] = {
    {"reply_before_wait", Answer::reply_before_wait, std::nullopt, std::string("early")},
    {"reply_from_other_thread", Answer::reply_from_other_thread, std::nullopt, std::string("late")},
    {"reply_within_time_limit", Answer::reply_from_other_thread, 5s, std::string("late")},
    {"dropped_slot", Answer::drop_slot, std::nullopt, std::unexpected(RequestError::mailbox_closed)},
    {"no_reply_within_time_limit", Answer::never, 20ms, std::unexpected(RequestError::timed_out)},
};

class plx_actor_reply : public ::testing::TestWithParam<std::tuple<ReplyCase, Waiting>> {};

TEST_P(plx_actor_reply, receiver_sees_the_outcome_of_the_answering_side) {
  const auto& [c, waiting] = GetParam();
  boost::asio::thread_pool pool(1);
  auto [slot, pending] = make_reply_pair<std::string>();
  std::optional<ReplySlot<std::string>> kept;
  std::thread answerer;

  switch (c.answer) {
    case Answer::reply_before_wait:
      EXPECT_TRUE(slot.reply("early"));
      break;
    case Answer::reply_from_other_thread:
      answerer = std::thread([s = std::move(slot)]() mutable {
        std::this_thread::sleep_for(5ms);
        s.reply("late");
      });
      break;
    case Answer::drop_slot:
      answerer = std::thread([s = std::move(slot)]() mutable {
        std::this_thread::sleep_for(5ms);
        auto dropped = std::move(s);
      });
      break;
    case Answer::never:
      kept.emplace(std::move(slot));
      break;
  }

  RequestResult<std::string> outcome = std::unexpected(RequestError::mailbox_closed);
  if (waiting == Waiting::coroutine) {
    auto future = spawn_on(pool, pending.wait(c.timeout));
    outcome = get_within(future);
  } else {
    outcome = pending.wait_blocking(c.timeout);
  }
  if (answerer.joinable()) answerer.join();

  EXPECT_EQ(outcome, c.expected);
  if (kept) {
    // The receiver gave up: the answering side can tell, and a late reply goes nowhere.
    EXPECT_FALSE(kept->waiting());
    EXPECT_FALSE(kept->reply("too late"));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, plx_actor_reply,
                         ::testing::Combine(::testing::ValuesIn(kReplyCases),
                                            ::testing::Values(Waiting::coroutine, Waiting::blocking)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Waiting::coroutine ? "_coroutine" : "_blocking");
                         });

TEST(plx_actor_reply_slot, answers_at_most_once_and_knows_when_nobody_waits) {
  auto [slot, pending] = make_reply_pair<int>();
  EXPECT_TRUE(slot.waiting());
  EXPECT_TRUE(slot.reply(1));
  EXPECT_FALSE(slot.waiting());
  EXPECT_FALSE(slot.reply(2));
  EXPECT_EQ(pending.wait_blocking(), 1);

  auto [orphan, gone] = make_reply_pair<int>();
  { auto dropped = std::move(gone); }
  EXPECT_FALSE(orphan.waiting());
  EXPECT_FALSE(orphan.reply(3));

  EXPECT_FALSE(ReplySlot<void>::detached().waiting());
}

TEST(plx_actor_reply_slot, void_replies_carry_only_success) {
  auto [slot, pending] = make_reply_pair<void>();
  EXPECT_TRUE(slot.reply());
  EXPECT_TRUE(pending.wait_blocking(kNoHang).has_value());
}

// Marks, from the waiting coroutine's frame, that the frame was destroyed.
struct FrameGone {
  std::shared_ptr<std::atomic<bool>> flag;
  ~FrameGone() { flag->store(true); }
};

asio::awaitable<void> wait_in_frame(PendingReply<std::string> pending, std::optional<Duration> timeout,
                                    std::shared_ptr<std::atomic<bool>> gone, std::shared_ptr<std::atomic<bool>> resumed) {
  const FrameGone mark{std::move(gone)};
  auto waiting = pending.wait(timeout);
  co_await std::move(waiting);
  resumed->store(true);
}

// The context that a coroutine waits on goes away while the reply is still to
// come (as when an actor system is destroyed while a worker thread is busy with
// a request): the waiting frame goes with the context, never resumed, and the
// reply that comes later finds nobody and is dropped.
TEST(plx_actor_reply_context, reply_after_the_waiting_context_is_gone_is_dropped) {
  for (const std::optional<Duration> timeout : {std::optional<Duration>(), std::optional<Duration>(1h)}) {
    SCOPED_TRACE(timeout ? "with a time limit" : "without a time limit");
    auto [slot, pending] = make_reply_pair<std::string>();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    {
      asio::io_context context;
      asio::co_spawn(context, wait_in_frame(std::move(pending), timeout, gone, resumed), asio::detached);
      context.poll();  // the coroutine now waits; its wait keeps the context busy
      EXPECT_FALSE(gone->load());
    }
    EXPECT_TRUE(gone->load());
    EXPECT_FALSE(slot.waiting());
    EXPECT_FALSE(slot.reply("too late"));
    EXPECT_FALSE(resumed->load());
  }
}

// A reply sent from another thread at the moment the waiting context is
// destroyed: whichever comes first, nothing touches the context once it is gone.
TEST(plx_actor_reply_context, reply_racing_the_destruction_of_the_waiting_context) {
  for (int round = 0; round < 300; ++round) {
    auto [slot, pending] = make_reply_pair<std::string>();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    std::thread answerer;
    {
      asio::io_context context;
      asio::co_spawn(context, wait_in_frame(std::move(pending), std::nullopt, gone, resumed), asio::detached);
      context.poll();
      answerer = std::thread([s = std::move(slot)]() mutable { s.reply("racing"); });
      if (round % 2 == 0) std::this_thread::yield();
    }
    answerer.join();
    EXPECT_TRUE(gone->load());
  }
}

}  // namespace
}  // namespace plx::platform::actor
