// Messages between threads and an actor: order, deferred replies, closed mailboxes
// and time limits.

#include <plx/platform/actor/actor_system.hpp>

#include "actor_test_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace plx::platform::actor {
namespace {

using namespace testing;

// Drives one Journal actor from the test thread, a thread pool and plain threads, and checks the
// order of handling and what a requester receives when no answer can come. Requests go out as
// coroutines through spawn_on or through request_blocking. Several tests fill the mailbox before
// starting the system: nothing is taken out until the actor begins, so a full mailbox does not
// depend on timing. Journal keeps its notes to itself and hands them over on Read, while Probe
// carries what the tests read directly.
struct Note {
  int sender;
  int seq;
};
struct Read {
  using Reply = std::vector<Note>;
};
struct Echo {
  using Reply = int;
  int value;
};
struct Defer {  // answered by a task once Open arrives
  using Reply = int;
};
struct Open {};
struct Drop {
  using Reply = int;
};
struct Throw {
  using Reply = int;
};
struct StopSelf {};

// What the test can see from outside the actor without sending it anything.
struct Probe {
  // True while a Note handler is between enter() and leave(); finding it already true on entry
  // counts as an overlap.
  std::atomic<bool> busy = false;
  std::atomic<int> overlaps = 0;
  std::atomic<int> foreign_threads = 0;
  std::atomic<int> late_replies_refused = 0;
  Event late_reply_tried;
  // Guards echoes, which the actor thread appends to and the test thread reads.
  std::mutex mutex;
  std::vector<int> echoes;
};

class Journal : public Actor<Journal> {
 public:
  explicit Journal(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}

  // Runs before any message is delivered, so thread_ is set by the time enter() compares against
  // it.
  void started() { thread_ = std::this_thread::get_id(); }

  void handle(Note note) {
    enter();
    notes_.push_back(note);
    leave();
  }
  // Returns a copy made on the actor thread, so the requester never touches the actor's own
  // vector.
  std::vector<Note> handle(Read) { return notes_; }
  int handle(Echo echo) {
    std::lock_guard lock(probe_->mutex);
    probe_->echoes.push_back(echo.value);
    return echo.value;
  }
  void handle(Defer, ReplySlot<int> slot) {
    // The void pair serves as a gate: the actor keeps the sending end, and the spawned task waits
    // on the other. The handler returns at once, leaving the actor free for later messages while
    // the request stays open.
    auto [gate, opened] = make_reply_pair<void>();
    gates_.push_back(std::move(gate));
    spawn(answer_when_open(std::move(slot), std::move(opened), probe_));
  }
  void handle(Open) {
    for (auto& gate : gates_) gate.reply();
    gates_.clear();
  }
  // The slot moves into a local that dies unanswered when the handler returns, which must release
  // the requester.
  void handle(Drop, ReplySlot<int> slot) { auto dropped = std::move(slot); }
  int handle(Throw) { throw std::runtime_error("broken handler"); }
  void handle(StopSelf) { stop(); }

 private:
  // Static and given everything by value, so the suspended task does not depend on the actor's
  // members.
  static asio::awaitable<void> answer_when_open(ReplySlot<int> slot, PendingReply<void> opened,
                                                std::shared_ptr<Probe> probe) {
    co_await opened.wait();
    // A false result means that the requester no longer waits. The count is raised before the
    // event is set, so a test that has waited for the event reads the final count.
    if (!slot.reply(42)) ++probe->late_replies_refused;
    probe->late_reply_tried.set();
  }

  void enter() {
    if (std::this_thread::get_id() != thread_) ++probe_->foreign_threads;
    // exchange() returns the previous value, so the check and the claim are one step and two
    // overlapping handlers cannot both see false.
    if (probe_->busy.exchange(true)) ++probe_->overlaps;
    std::this_thread::yield();  // widens the window in which a second handler would overlap
  }
  void leave() { probe_->busy = false; }

  std::shared_ptr<Probe> probe_;
  std::thread::id thread_;
  std::vector<Note> notes_;
  std::vector<ReplySlot<void>> gates_;
};

// Declared in this order so that the system goes before the pool its requesters use.
struct Fixture {
  // The capacity limits queued requests only; a post is held back just when a held message is
  // already ahead of it. The probe must be declared before the journal, whose initializer uses it.
  explicit Fixture(std::size_t capacity = 16) : journal(system.start_actor(Journal{probe}, {.mailbox_capacity = capacity})) {}

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  asio::thread_pool pool{2};
  ActorSystem system;
  Address<Journal> journal;
};

std::vector<int> sequence_of(const std::vector<Note>& notes, int sender) {
  std::vector<int> seqs;
  for (const auto& note : notes)
    if (note.sender == sender) seqs.push_back(note.seq);
  return seqs;
}

// ---- ordering ------------------------------------------------------------------

TEST(plx_actor_ordering, messages_from_many_threads_are_handled_one_at_a_time_in_each_senders_order) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 300;
  Fixture f(2);  // small, so that senders get held back for room
  f.system.start();

  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (int seq = 0; seq < kPerSender; ++seq) {
        // Mixes both kinds of message: sequence numbers 0, 5, 10 and so on wait for their
        // handling, the others are posted. Four senders can have four requests open against room
        // for two, so some are held back, along with the posts behind them.
        if (seq % 5 == 0) {
          EXPECT_TRUE(f.journal.request_blocking(Note{sender, seq}).has_value());
        } else {
          EXPECT_TRUE(f.journal.post(Note{sender, seq}));
        }
      }
    });
  }
  // Once the senders have finished, every note has been accepted, so the Read below queues behind
  // all 1200 of them.
  for (auto& sender : senders) sender.join();

  auto notes = f.journal.request_blocking(Read{}, kNoHang);
  ASSERT_TRUE(notes.has_value());
  ASSERT_EQ(notes->size(), std::size_t{kSenders * kPerSender});
  std::vector<int> expected(kPerSender);
  for (int seq = 0; seq < kPerSender; ++seq) expected[seq] = seq;
  // Only the order within one sender is fixed; notes of different senders may interleave freely.
  for (int sender = 0; sender < kSenders; ++sender) EXPECT_EQ(sequence_of(*notes, sender), expected) << sender;
  EXPECT_EQ(f.probe->overlaps, 0);
  EXPECT_EQ(f.probe->foreign_threads, 0);
}

TEST(plx_actor_ordering, posts_wait_behind_requests_held_back_for_room) {
  Fixture f(1);  // not running yet: everything stays queued
  // With room for one request, 1 is queued and 2 to 5 are held. Taking 1 admits 2 and the post 3,
  // and stops at 4 because 2 fills the room again. Taking 2 then admits 4 and 5. The expected
  // order relies on each request entering the mailbox when it is made, not when the pool first
  // runs its coroutine.
  auto first = spawn_on(f.pool, f.journal.request(Note{0, 1}));
  auto second = spawn_on(f.pool, f.journal.request(Note{0, 2}));  // no room: held back
  EXPECT_TRUE(f.journal.post(Note{0, 3}));                         // must not overtake it
  auto fourth = spawn_on(f.pool, f.journal.request(Note{0, 4}));
  EXPECT_TRUE(f.journal.post(Note{0, 5}));
  f.system.start();

  for (auto* future : {&first, &second, &fourth}) EXPECT_TRUE(get_within(*future).has_value());
  auto notes = f.journal.request_blocking(Read{}, kNoHang);
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(sequence_of(*notes, 0), (std::vector<int>{1, 2, 3, 4, 5}));
}

// ---- deferred replies -------------------------------------------------------------

TEST(plx_actor_deferral, a_reply_parked_in_a_task_arrives_while_later_messages_are_handled) {
  Fixture f;
  f.system.start();
  auto deferred = spawn_on(f.pool, f.journal.request(Defer{}));

  // Handled after Defer (arrival order) and answered although Defer is still open.
  EXPECT_EQ(f.journal.request_blocking(Echo{7}, kNoHang), 7);
  EXPECT_EQ(f.journal.request_blocking(Echo{8}, kNoHang), 8);
  // The echoes were answered after Defer had its turn, and its gate is still shut, so the reply
  // must still be outstanding.
  EXPECT_FALSE(is_ready(deferred));

  EXPECT_TRUE(f.journal.post(Open{}));
  EXPECT_EQ(get_within(deferred), 42);
  EXPECT_EQ(f.probe->late_replies_refused, 0);
}

// ---- closing ---------------------------------------------------------------------

struct ClosingCase {
  const char* name;
  // Leads the fixture (not yet running) to the situation and returns the outcome of
  // the request that must fail.
  std::function<RequestResult<int>(Fixture&)> scenario;
  // Tells a request that failed alone from one that failed because the actor ended, and picks the
  // follow-up check.
  bool actor_still_running;
};

const ClosingCase kClosingCases[] = {
    {"system_stopped",
     [](Fixture& f) {
       f.system.start();
       f.system.stop();
       f.system.join();
       return f.journal.request_blocking(Echo{1}, kNoHang);
     },
     false},
    {"actor_stopped_itself",
     [](Fixture& f) {
       f.system.start();
       // The request that causes the stop still gets its own answer; the next one must fail.
       EXPECT_TRUE(f.journal.request_blocking(StopSelf{}, kNoHang).has_value());
       return f.journal.request_blocking(Echo{1}, kNoHang);
     },
     false},
    {"request_queued_behind_the_stop",
     [](Fixture& f) {
       // Both messages wait until the system starts. StopSelf is handled first, so the Echo is
       // dropped with the closed mailbox and never reaches its handler.
       EXPECT_TRUE(f.journal.post(StopSelf{}));
       auto queued = spawn_on(f.pool, f.journal.request(Echo{1}));
       f.system.start();
       return get_within(queued);
     },
     false},
    {"task_holding_the_reply_cancelled_by_the_stop",
     [](Fixture& f) {
       f.system.start();
       auto deferred = spawn_on(f.pool, f.journal.request(Defer{}));
       EXPECT_EQ(f.journal.request_blocking(Echo{1}, kNoHang), 1);  // Defer has been handled
       // The stop cancels the task waiting at its gate. Unwinding the task destroys the reply slot
       // it holds, and that releases the requester.
       f.system.stop();
       return get_within(deferred);
     },
     false},
    {"handler_dropped_the_reply_slot",
     [](Fixture& f) {
       f.system.start();
       return f.journal.request_blocking(Drop{});  // no time limit: must not hang
     },
     true},
    {"handler_threw",
     [](Fixture& f) {
       f.system.start();
       ::testing::internal::CaptureStderr();
       // The handler's exception is reported on stderr; the capture keeps it out of the test
       // output, and only the outcome is checked.
       auto outcome = f.journal.request_blocking(Throw{}, kNoHang);
       ::testing::internal::GetCapturedStderr();
       return outcome;
     },
     true},
};

class plx_actor_closing : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(plx_actor_closing, requester_learns_that_the_mailbox_has_closed) {
  Fixture f;
  auto outcome = GetParam().scenario(f);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(error_text(outcome.error()), "Mailbox has closed");

  if (GetParam().actor_still_running) {
    EXPECT_EQ(f.journal.request_blocking(Echo{9}, kNoHang), 9);
  } else {
    // Holds even where the scenario did not join the system, because the mailbox closes before the
    // tasks are cancelled.
    EXPECT_FALSE(f.journal.post(Note{0, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, plx_actor_closing, ::testing::ValuesIn(kClosingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(plx_actor_closing_address, default_address_reaches_nobody) {
  Address<Journal> nobody;
  EXPECT_FALSE(nobody.post(Note{0, 0}));
  // No time limit is given, so this must return by itself without anyone to answer.
  EXPECT_EQ(nobody.request_blocking(Echo{1}), std::unexpected(RequestError::mailbox_closed));
}

// ---- time limits -------------------------------------------------------------------

TEST(plx_actor_timeouts, a_reply_that_never_comes_times_out_and_the_late_reply_is_refused) {
  Fixture f;
  f.system.start();
  // The gate stays shut until Open is posted below, so the 20ms limit is the only thing that can
  // end this request.
  auto outcome = spawn_on(f.pool, f.journal.request(Defer{}, 20ms));
  auto result = get_within(outcome);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error_text(result.error()), "Message delivery timed out");

  EXPECT_TRUE(f.journal.post(Open{}));
  ASSERT_TRUE(f.probe->late_reply_tried.wait());
  EXPECT_EQ(f.probe->late_replies_refused, 1);
}

// The second sender gives up while its request waits for room in a full mailbox.
asio::awaitable<bool> request_and_give_up_after_10ms(Address<Journal> journal) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer give_up(executor, 10ms);
  // The operator finishes with whichever side completes first and cancels the other. Index 1 is
  // the timer, so true means that the request was abandoned. With the system not running, the
  // request cannot win.
  auto winner = co_await (journal.request(Echo{2}) || give_up.async_wait(asio::use_awaitable));
  co_return winner.index() == 1;
}

enum class GiveUp { time_limit_coroutine, time_limit_blocking, cancelled };

class plx_actor_timeouts_full : public ::testing::TestWithParam<GiveUp> {};

TEST_P(plx_actor_timeouts_full, a_request_that_finds_no_room_in_time_is_never_handled) {
  Fixture f(1);  // not running yet, so the first request fills the mailbox
  auto first = spawn_on(f.pool, f.journal.request(Echo{1}));

  // Each way of giving up leaves an abandoned Echo 2 held behind Echo 1, which occupies the single
  // place.
  switch (GetParam()) {
    case GiveUp::time_limit_coroutine: {
      auto second = spawn_on(f.pool, f.journal.request(Echo{2}, 20ms));
      EXPECT_EQ(get_within(second), std::unexpected(RequestError::timed_out));
      break;
    }
    case GiveUp::time_limit_blocking:
      EXPECT_EQ(f.journal.request_blocking(Echo{2}, 20ms), std::unexpected(RequestError::timed_out));
      break;
    case GiveUp::cancelled: {
      auto second = spawn_on(f.pool, request_and_give_up_after_10ms(f.journal));
      EXPECT_TRUE(get_within(second));
      break;
    }
  }

  // Started only after the second sender has given up. Taking Echo 1 makes the mailbox look at the
  // held messages, where it drops the abandoned Echo 2 instead of queueing it, so Echo 3 can get
  // the room.
  f.system.start();
  EXPECT_EQ(get_within(first), 1);
  EXPECT_EQ(f.journal.request_blocking(Echo{3}, kNoHang), 3);
  std::lock_guard lock(f.probe->mutex);
  // The missing 2 shows that the handler never saw the abandoned request; a timeout alone would
  // not prove that.
  EXPECT_EQ(f.probe->echoes, (std::vector<int>{1, 3}));
}

INSTANTIATE_TEST_SUITE_P(cases, plx_actor_timeouts_full,
                         ::testing::Values(GiveUp::time_limit_coroutine, GiveUp::time_limit_blocking, GiveUp::cancelled),
                         [](const auto& info) {
                           switch (info.param) {
                             case GiveUp::time_limit_coroutine:
                               return "time_limit_coroutine";
                             case GiveUp::time_limit_blocking:
                               return "time_limit_blocking";
                             case GiveUp::cancelled:
                               return "cancelled";
                           }
                           return "unknown";
                         });

// Must run on the actor thread, where blocking would stop the one thread that could produce the
// answer. The refusal is expected as a logic_error; another exception would surface through the
// future.
asio::awaitable<bool> refuses_blocking_request(Address<Journal> journal) {
  try {
    (void)journal.request_blocking(Echo{1});
  } catch (const std::logic_error&) {
    co_return true;
  }
  co_return false;
}

TEST(plx_actor_timeouts_blocking, request_blocking_refuses_the_actor_thread) {
  Fixture f;
  // Spawned on the system's own executor, not the pool, so that the coroutine runs on the actor
  // thread once the system starts.
  auto outcome = asio::co_spawn(f.system.get_executor(), refuses_blocking_request(f.journal), asio::use_future);
  f.system.start();
  EXPECT_TRUE(get_within(outcome));
}

}  // namespace
}  // namespace plx::platform::actor
