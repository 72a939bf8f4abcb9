// The start-up check never holds up the window or the page: starts against a
// registry that accepts and never answers take no longer, by the median of
// five, than starts against a closed port. It runs alone (RUN_SERIAL), since
// other tests' load would swamp the difference it looks for.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <plx/fixtures/registry/test_registry.hpp>
#include <string>
#include <vector>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using plx::fixtures::Answer;
using plx::fixtures::TestRegistry;
using ::testing::HasSubstr;

unsigned short closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(ProgramTest, ARegistryThatNeverAnswersDoesNotHoldUpTheStart) {
  TestRegistry silent(scratch_,
                      std::vector<Answer>(20, Answer::silent(Answer::Kind::silent_after_accept)));
  const std::string closed = fmt::format("https://127.0.0.1:{}", closed_port());
  const fs::path page = scratch_ / "first.html";
  std::ofstream(page) << R"(<!doctype html><script>
window.__PLX__.invoke("get_current_version", {}).then((v) =>
  window.__PLX__.invoke("frontend_trace", { level: "info", message: "probe first answer " + v }));
</script>)";
  std::vector<Clock::duration> with_silent, with_closed;
  for (int i = 0; i < 10; ++i) {
    const bool silent_run = i % 2 == 0;
    const std::string name = fmt::format("start{}", i);
    std::vector<std::string> env = {
        "PLX_TEST_PAGE_URL=file://" + page.string(),
        "PLX_TEST_REGISTRY_URL=" + (silent_run ? silent.origin() : closed),
        "PLX_TEST_REGISTRY_CA_FILE=" + silent.ca_file().string()};
    const auto begin = Clock::now();
    auto program = start(name, true, env);
    while (output(name).find("probe first answer 0.8.19") == std::string::npos &&
           Clock::now() - begin < 60s)
      std::this_thread::sleep_for(2ms);
    (silent_run ? with_silent : with_closed).push_back(Clock::now() - begin);
    ASSERT_THAT(output(name), HasSubstr("probe first answer 0.8.19"));
    ASSERT_TRUE(close_window(xvfb_->display(), title, 10s)) << output(name);
    EXPECT_TRUE(exited_with(program->wait(25s), 0)) << output(name);
    // The closed port fails the check at once; the silent registry still holds it when the window closes.
    EXPECT_EQ(output(name).find("core 制約チェック: レジストリへの接続に失敗") != std::string::npos, !silent_run);
  }
  auto median = [](std::vector<Clock::duration> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  const auto as_ms = [&](const std::vector<Clock::duration>& all) {
    std::vector<long> out;
    for (auto d : all) out.push_back(static_cast<long>(ms(d)));
    return out;
  };
  EXPECT_LE(ms(median(with_silent)), ms(median(with_closed)) + 50)
      << "silent " << ::testing::PrintToString(as_ms(with_silent)) << " ms, closed "
      << ::testing::PrintToString(as_ms(with_closed)) << " ms";
}

}  // namespace
