// The start-up check never holds up the window or the page: against a
// registry that reads the check's requests and never answers, the page's
// first answer comes while the check still waits. Judged by order in the
// program's own log, so a loaded machine cannot fail it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/updater/registry_client.hpp>
#include <string>
#include <vector>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using plx::fixtures::Answer;
using plx::fixtures::TestRegistry;

// A request read and never answered ends only by the client's own limit. The
// check makes two in turn (the core's constraints, then the plugin list), so
// it cannot end within the arrival wait: a page that answers within it, as it
// must, answers while the check still waits, however slow the machine.
constexpr auto kStalledRequest = std::min<std::chrono::milliseconds>(plx::updater::RegistryClientOptions{}.idle_timeout,
                                                                     plx::updater::RegistryClientOptions{}.record_total_timeout);
static_assert(2 * kStalledRequest >= kArrivalWait);

TEST_F(ProgramTest, ARegistryThatNeverAnswersDoesNotHoldUpTheStart) {
  TestRegistry silent(scratch_, std::vector<Answer>(4, Answer::silent(Answer::Kind::silent_after_request)));
  const fs::path page = scratch_ / "first.html";
  std::ofstream(page) << R"(<!doctype html><script>
window.__PLX__.invoke("get_current_version", {}).then((v) =>
  window.__PLX__.invoke("frontend_trace", { level: "info", message: "probe first answer " + v }));
</script>)";
  const std::string name = "start";
  // Taken before the start, so that the check's end is past it.
  const auto end = Clock::now() + kArrivalWait;
  auto program = start(name, true,
                       {"PLX_TEST_PAGE_URL=file://" + page.string(), "PLX_TEST_REGISTRY_URL=" + silent.origin(),
                        "PLX_TEST_REGISTRY_CA_FILE=" + silent.ca_file().string()});
  while (output(name).find("probe first answer 0.8.19") == std::string::npos && Clock::now() < end)
    std::this_thread::sleep_for(5ms);
  const std::string out = output(name);
  const auto answered = out.find("probe first answer 0.8.19");
  ASSERT_NE(answered, std::string::npos) << out;
  // The check's last part had not ended when the page answered: a start held
  // up by the check would answer only after it.
  EXPECT_GT(out.find("アップデートチェック: レジストリへの接続に失敗"), answered) << out;
  // The check did reach the registry (whether before the page's answer or after).
  ASSERT_TRUE(silent.wait_for_requests(1, kArrivalWait)) << output(name);
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output(name);
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output(name);
}

}  // namespace
