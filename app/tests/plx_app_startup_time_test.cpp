// The start-up check never holds up the window or the page: starts against a
// registry that accepts and never answers take no longer, by the median of
// five, than starts against a closed port, from the check's start to the
// page's first answer. It runs alone (RUN_SERIAL), since other tests' load
// would swamp the difference it looks for.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <plx/fixtures/registry/test_registry.hpp>
#include <string>
#include <vector>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using plx::fixtures::Answer;
using plx::fixtures::TestRegistry;
using ::testing::HasSubstr;

// The console's time stamp, in ms, of the first line that holds `marker`.
std::optional<std::int64_t> logged_at_ms(const std::string& out, std::string_view marker) {
  const auto at = out.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto line_end = out.rfind('\n', at);
  const std::size_t line = line_end == std::string::npos ? 0 : line_end + 1;
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(out.c_str() + line, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms;
}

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
    ASSERT_THAT(output(name), HasSubstr("probe first answer 0.8.19"));
    // From the check's start to the page's first answer, by the program's
    // own clock: what comes before the check (exec, loading, the core's
    // start) it cannot touch, and would only add noise.
    const auto started = logged_at_ms(output(name), "core 制約チェックを開始");
    const auto answered = logged_at_ms(output(name), "probe first answer 0.8.19");
    ASSERT_TRUE(started && answered) << output(name);
    (silent_run ? with_silent : with_closed).push_back(std::chrono::milliseconds(*answered - *started));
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
