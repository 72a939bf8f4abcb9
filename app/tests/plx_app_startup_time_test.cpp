// The start-up check never holds up the window or the page: against a
// registry that accepts and never answers, the page's first answer comes
// while the check still waits. Judged by order in the program's own log, so
// a loaded machine cannot fail it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <plx/fixtures/registry/test_registry.hpp>
#include <string>
#include <vector>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using plx::fixtures::Answer;
using plx::fixtures::TestRegistry;

TEST_F(ProgramTest, ARegistryThatNeverAnswersDoesNotHoldUpTheStart) {
  TestRegistry silent(scratch_, std::vector<Answer>(4, Answer::silent(Answer::Kind::silent_after_accept)));
  const fs::path page = scratch_ / "first.html";
  std::ofstream(page) << R"(<!doctype html><script>
window.__PLX__.invoke("get_current_version", {}).then((v) =>
  window.__PLX__.invoke("frontend_trace", { level: "info", message: "probe first answer " + v }));
</script>)";
  const std::string name = "start";
  auto program = start(name, true,
                       {"PLX_TEST_PAGE_URL=file://" + page.string(), "PLX_TEST_REGISTRY_URL=" + silent.origin(),
                        "PLX_TEST_REGISTRY_CA_FILE=" + silent.ca_file().string()});
  const auto begin = Clock::now();
  while (output(name).find("probe first answer 0.8.19") == std::string::npos && Clock::now() - begin < kArrivalWait)
    std::this_thread::sleep_for(5ms);
  const std::string out = output(name);
  const auto answered = out.find("probe first answer 0.8.19");
  ASSERT_NE(answered, std::string::npos) << out;
  // The check began before the page answered, and had no outcome yet: a
  // check that held the page up would have ended (by its limit) first.
  const auto began = out.find("core 制約チェックを開始");
  ASSERT_NE(began, std::string::npos) << out;
  EXPECT_LT(began, answered) << out;
  EXPECT_EQ(out.find("core 制約チェック:"), std::string::npos) << out;
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output(name);
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output(name);
}

}  // namespace
