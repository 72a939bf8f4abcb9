/*
 * Tests the retry loop against a library file that is present, appears late or never appears, and
 * tests single open and symbol lookups for their error texts. The late case runs a timer on the
 * same io_context as the coroutine, so the file is put in place while the loop waits between
 * attempts.
 */
#include "plx/plugin_loader/open_retry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <optional>

#include "plx/fixtures/fixture_probe.hpp"
#include "plx/fixtures/run_sync.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plx::plugin_loader::open_with_retry;
using plx::plugin_loader::OpenOutcome;

namespace {

fs::path scratch_dir() {
  auto dir = fs::temp_directory_path() /
             ("plx-open-retry-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears leftovers from an earlier process with the same id; copy_file would fail on an existing
  // file.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Copying under another name and then renaming keeps an attempt from finding a half-written
// library.
void place_library(const fs::path& target) {
  fs::copy_file(plx::fixtures::fixture_path("plx_fixture_neither"), target.string() + ".tmp");
  fs::rename(target.string() + ".tmp", target);  // appears whole
}

// The library file is at `target` from the start (delay 0), appears after `delay`, or never.
OpenOutcome open_appearing_library(const fs::path& target,
                                   std::optional<std::chrono::milliseconds> delay) {
  boost::asio::io_context io;
  boost::asio::steady_timer timer(io);
  // An empty optional does not equal 0ms, so the "never" case skips both branches.
  if (delay == 0ms) {
    place_library(target);
  } else if (delay) {
    timer.expires_after(*delay);
    // Capturing target by reference works because the handler can only run inside run_sync below,
    // while this function is still active.
    timer.async_wait([&](auto) { place_library(target); });
  }
  return plx::fixtures::run_sync(io, open_with_retry(target));
}

struct RetryCase {
  const char* name;
  std::optional<std::chrono::milliseconds> appears_after;
  bool opens;
  std::uint32_t attempts;
  std::uint64_t min_elapsed_ms;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class OpenRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(OpenRetry, StopsAtTheFirstSuccessOrAfterTheBudget) {
  const RetryCase& c = GetParam();
  OpenOutcome outcome = open_appearing_library(scratch_dir() / "late.so", c.appears_after);

  EXPECT_EQ(outcome.library.has_value(), c.opens);
  EXPECT_EQ(outcome.attempts, c.attempts);
  // Only a lower bound is checked, since a busy machine can stretch the waits.
  EXPECT_GE(outcome.elapsed_ms, c.min_elapsed_ms);
  if (!c.opens) {
    EXPECT_TRUE(outcome.library.error().message.starts_with("dlopen failed: "))
        << outcome.library.error().message;
    EXPECT_NE(outcome.library.error().message.find("late.so"), std::string::npos);
  }
}

// Attempts start at about 0, 50, 100, 150 and 200 ms. A file appearing at 75 ms is therefore found
// by the third, after at least 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Budget, OpenRetry,
    ::testing::Values(RetryCase{"present", 0ms, true, 1, 0},
                      RetryCase{"appears_before_third_attempt", 75ms, true, 3, 100},
                      RetryCase{"never_appears", std::nullopt, false, 5, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenLibrary, PathWithNulIsRefusedWithoutOpening) {
  std::string bad = plx::fixtures::fixture_path("plx_fixture_neither").string();
  // Puts one NUL before the last three characters, so it lies inside the path and not at its end.
  bad.insert(bad.size() - 3, 1, '\0');
  auto opened = plx::plugin_loader::SharedLibrary::open(fs::path(bad));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "interior zero element in parameter");
}

TEST(OpenLibrary, MissingSymbolNamesTheLookupFailure) {
  auto opened = plx::plugin_loader::SharedLibrary::open(
      plx::fixtures::fixture_path("plx_fixture_neither"));
  ASSERT_TRUE(opened) << opened.error().message;
  // A successful lookup first shows that the library works, so the next failure is due to the name
  // alone.
  EXPECT_TRUE(opened->symbol("fixture_unrelated_export"));
  auto missing = opened->symbol("plugin_init");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("dlsym failed: ")) << missing.error().message;
  EXPECT_NE(missing.error().message.find("plugin_init"), std::string::npos);
}

}  // namespace
