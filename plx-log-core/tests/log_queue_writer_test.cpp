/*
 * Follows records from a log event to the database: the bounded queue that refuses instead of
 * waiting, the loop that takes records off it in batches, and the layer that pushes events into
 * it. WriterTest runs the loop on its own thread and learns the size of each batch from a SQLite
 * commit hook. The loop ends once the queue's sending side is closed and its records are taken, so
 * the queue must be closed before the thread is joined.
 */
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "log_test_support.hpp"
#include "plx/fixtures/arrival_wait.hpp"
#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/log_layer.hpp"
#include "plx/log_core/log_queue.hpp"
#include "plx/log_core/log_writer.hpp"
#include "plx/logging/log.hpp"

namespace {

using namespace plx::log_core;
using namespace std::chrono_literals;
using plx::fixtures::kArrivalWait;
using plx::log_core::testing::Reader;
using plx::log_core::testing::sample_entry;
using plx::log_core::testing::TempDir;
using ::testing::ElementsAre;

// With room for two, "c" is refused until a pop frees a place for "d". After the sending side
// closes, pop hands out what is left and then returns nothing. A queue whose receiver has gone
// refuses as closed, though it still has room.
TEST(LogQueue, RefusesWhenFullOrClosedAndHandsOnInOrder) {
  LogQueue queue(2);
  EXPECT_EQ(queue.try_push(sample_entry("a")), LogQueue::PushResult::queued);
  EXPECT_EQ(queue.try_push(sample_entry("b")), LogQueue::PushResult::queued);
  EXPECT_EQ(queue.try_push(sample_entry("c")), LogQueue::PushResult::full);
  EXPECT_EQ(queue.pop()->id, "a");
  EXPECT_EQ(queue.try_push(sample_entry("d")), LogQueue::PushResult::queued);
  queue.close_sending();
  EXPECT_EQ(queue.try_push(sample_entry("e")), LogQueue::PushResult::closed);
  // What was queued before the close is still taken.
  EXPECT_EQ(queue.pop()->id, "b");
  EXPECT_EQ(queue.pop_until(LogQueue::Clock::now() + 1s)->id, "d");
  EXPECT_FALSE(queue.pop().has_value());

  LogQueue gone(2);
  gone.close_receiving();
  EXPECT_EQ(gone.try_push(sample_entry("a")), LogQueue::PushResult::closed);
}

// The writer thread over a store of its own, with the sizes of its commits.
class WriterTest : public ::testing::Test {
 protected:
  // The hook is set after the store has opened, so the commits that create the table are not
  // counted.
  void SetUp() override {
    auto opened = LogStorage::open(dir_.path() / "logs.db");
    ASSERT_TRUE(opened.has_value());
    storage_ = std::make_shared<SharedLogStorage>(std::move(*opened));
    sqlite3_commit_hook(storage_->storage.database().handle(), &WriterTest::on_commit, this);
  }
  // Also runs when an ASSERT has ended the test early; destroying a std::thread that is still
  // joinable would end the whole program.
  void TearDown() override { stop(); }

  void start(std::chrono::milliseconds batch_window = log_batch_window) {
    writer_ = std::thread([this, batch_window] { log_writer_loop(queue_, storage_, batch_window); });
  }
  // May be called after a test has closed the queue and joined the thread itself, hence the
  // joinable check.
  void stop() {
    queue_.close_sending();
    if (writer_.joinable()) writer_.join();
  }
  // Called by SQLite on the committing thread just before the commit takes effect. The
  // connection's running total less the previous total is the size of this batch: totals of 200
  // and then 250 give 200 and 50. Returning 0 lets the commit go on; any other value would turn it
  // into a rollback.
  static int on_commit(void* self) {
    auto* test = static_cast<WriterTest*>(self);
    std::lock_guard guard(test->commits_mutex_);
    const auto total = sqlite3_total_changes64(test->storage_->storage.database().handle());
    test->commit_sizes_.push_back(total - test->rows_before_);
    test->rows_before_ = total;
    test->last_commit_ = std::chrono::steady_clock::now();
    return 0;
  }
  std::vector<std::int64_t> commit_sizes() {
    std::lock_guard guard(commits_mutex_);
    return commit_sizes_;
  }

  TempDir dir_;
  LogStorageHandle storage_;
  LogQueue queue_;
  std::thread writer_;
  std::mutex commits_mutex_;
  std::vector<std::int64_t> commit_sizes_;
  std::int64_t rows_before_ = 0;
  std::chrono::steady_clock::time_point last_commit_;
};

TEST_F(WriterTest, RecordsWaitingInTheQueueGoInBatchesOfTwoHundredAndTheRest) {
  for (int i = 0; i < 250; ++i) ASSERT_EQ(queue_.try_push(sample_entry("r" + std::to_string(i))), LogQueue::PushResult::queued);
  // Taking 200 records can outlast the 20 ms window on a loaded machine or
  // under a sanitizer, which would cut the first batch short: the window here
  // cannot run out, and the closed queue ends the second batch at once.
  queue_.close_sending();
  start(24h);
  writer_.join();
  EXPECT_THAT(commit_sizes(), ElementsAre(200, 50));
  Reader reader(dir_.path() / "logs.db");
  EXPECT_EQ(reader.one("SELECT COUNT(*) FROM logs"), "250");
}

TEST_F(WriterTest, ALoneRecordIsWrittenAtTheEndOfTheBatchWindow) {
  start();
  // Taken before the push, so the time measured up to the commit cannot come out shorter than the
  // record's real wait.
  const auto logged = std::chrono::steady_clock::now();
  ASSERT_EQ(queue_.try_push(sample_entry("alone")), LogQueue::PushResult::queued);
  ASSERT_TRUE(queue_.wait_drained(kArrivalWait));
  EXPECT_THAT(commit_sizes(), ElementsAre(1));
  // last_commit_ is written on the writer thread, which is still running here.
  std::lock_guard guard(commits_mutex_);
  EXPECT_GE(last_commit_ - logged, log_batch_window);
}

TEST_F(WriterTest, ARefusedBatchIsReportedAndTheWriterGoesOn) {
  ASSERT_TRUE(storage_->storage.insert_log(sample_entry("taken")));
  rows_before_ = 1;
  ::testing::internal::CaptureStderr();
  // Both records are queued before the writer starts, so they land in one batch. "taken" breaks
  // the unique id and the whole batch is rolled back, which is why "fresh" is missing from the
  // table at the end while "later", sent in a batch of its own, is there.
  ASSERT_EQ(queue_.try_push(sample_entry("fresh")), LogQueue::PushResult::queued);
  ASSERT_EQ(queue_.try_push(sample_entry("taken")), LogQueue::PushResult::queued);
  start();
  ASSERT_TRUE(queue_.wait_drained(kArrivalWait));
  ASSERT_EQ(queue_.try_push(sample_entry("later")), LogQueue::PushResult::queued);
  ASSERT_TRUE(queue_.wait_drained(kArrivalWait));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("Failed to insert log batch: UNIQUE constraint failed: logs.id\n"));
  Reader reader(dir_.path() / "logs.db");
  EXPECT_THAT(reader.column("SELECT id FROM logs ORDER BY rowid"), ElementsAre("taken", "later"));
}

TEST_F(WriterTest, WhileTheStoreIsHeldRecordsPastTheQueueAreDroppedWithoutBlocking) {
  auto queue = std::make_shared<LogQueue>();
  LogLayer layer(queue, sample_entry("x").system_info);
  std::thread writer([&] { log_writer_loop(*queue, storage_); });
  const std::string message_field = "message";
  auto log_one = [&] {
    const plx::log::Field fields[] = {plx::log::Field{message_field, plx::log::Rendered{"held"}}};
    layer.on_event(plx::log::Event{.level = plx::log::Level::info,
                                   .target = "plx::test",
                                   .module_path = "plx::test",
                                   .location = std::source_location::current(),
                                   .fields = fields});
  };

  // 8192 records for the queue, 200 for a full batch in the writer's hand and 100 that fit
  // nowhere. If the writer has taken nothing before the queue fills, 300 are dropped instead.
  constexpr int logged = 8192 + 200 + 100;
  ::testing::internal::CaptureStderr();
  {
    // With this lock held the writer cannot store anything, so the queue fills up. The lock is
    // released only after the loop, so a push that waited for room would hang the test here.
    std::unique_lock hold(storage_->lock);
    for (int i = 0; i < logged; ++i) log_one();
  }
  ASSERT_TRUE(queue->wait_drained(kArrivalWait));
  const std::string err = ::testing::internal::GetCapturedStderr();
  queue->close_sending();
  writer.join();

  std::size_t dropped = 0;
  const std::string line = "plx-log-core: log channel unavailable, dropping entry: sending on a full channel\n";
  for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++dropped;
  // The writer holds at most one batch in hand while it waits for the lock.
  EXPECT_GE(dropped, 100u);
  EXPECT_LE(dropped, 100u + log_batch_limit);
  Reader reader(dir_.path() / "logs.db");
  // Every record is either stored or reported as dropped: with 250 dropped, 8242 of the 8492 must
  // be in the table.
  EXPECT_EQ(reader.one("SELECT COUNT(*) FROM logs"), std::to_string(logged - dropped));
}

}  // namespace
