// Black-box run of the Plenicast program whose log upload is in flight, to a
// local HTTPS server that reads the request and never answers, when the
// program is closed.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_harness.hpp"
#include <plx/fixtures/registry/test_registry.hpp>

namespace {

using namespace program_harness;
using plx::fixtures::Answer;
using plx::fixtures::TestRegistry;
using ::testing::HasSubstr;
using ::testing::Not;

class UploadProgramTest : public ProgramTest {
 protected:
  std::vector<std::string> upload_to(const TestRegistry& server) const {
    return {"PLX_TEST_LOG_UPLOAD_URL=" + server.origin(), "PLX_TEST_LOG_UPLOAD_CA_FILE=" + server.ca_file().string()};
  }
};

TEST_F(UploadProgramTest, ClosingWhileTheUploadWaitsForTheServerExitsCleanly) {
  {
    // A first run leaves records that were not delivered (its server refuses
    // every request), so the next run's first pass has something to send.
    TestRegistry refusing(scratch_, {});
    auto first = start("first", true, upload_to(refusing));
    ASSERT_TRUE(wait_for_output("first", "AppState received")) << output("first");
    ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("first");
    ASSERT_TRUE(exited_with(first->wait(kArrivalWait), 0)) << output("first");
  }
  ASSERT_FALSE(log_rows(folder_, "id", "sent = 0").empty());

  TestRegistry silent(scratch_, {Answer::silent(Answer::Kind::silent_after_request)});
  auto program = start("run", true, upload_to(silent));
  ASSERT_TRUE(silent.wait_for_requests(1, kArrivalWait)) << output("run");
  ASSERT_TRUE(wait_for_output("run", "AppState received")) << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("run");

  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  EXPECT_THAT(output("run"), HasSubstr("Actor system stopped"));
  EXPECT_THAT(output("run"), Not(HasSubstr("Successfully sent logs chunk")));
  for (const auto& name : listing(folder_)) {
    EXPECT_FALSE(name.starts_with("crash_")) << name;
    EXPECT_NE(name, "panic.log");
  }
  EXPECT_FALSE(log_rows(folder_, "id", "sent = 0").empty());
}

}  // namespace
