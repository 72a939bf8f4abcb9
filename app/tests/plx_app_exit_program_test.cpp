// Black-box test of what the program leaves behind when it ends in order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using ::testing::ElementsAre;

TEST_F(ProgramTest, AnOrderlyEndClosesItsDatabasesAndLeavesNoJournalFiles) {
  auto program = start("run", true);
  ASSERT_TRUE(wait_for_output("run", "AppState received")) << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("run");
  ASSERT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");

  const auto files = listing(folder_ / "logs");
  EXPECT_EQ(files.count("logs.db"), 1u);
  EXPECT_EQ(files.count("session.db"), 1u);
  for (const char* left : {"logs.db-wal", "logs.db-shm", "session.db-wal", "session.db-shm", "session.db-journal"})
    EXPECT_EQ(files.count(left), 0u) << left;
  // Folded into logs.db, up to the exit thread's last record.
  EXPECT_THAT(log_rows(folder_, "level", "message = 'Shutdown wait over; ending the process'"), ElementsAre("info"));
}

}  // namespace
