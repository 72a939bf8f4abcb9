/*
 * Walks the consumer slot through its states: empty, null refused, filled, second consumer
 * refused. The steps depend on their order, and the first failed check returns 1, which the test
 * sees as the child's exit code.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "recorder.hpp"

namespace plx::log {
namespace {

// The slot can be filled only once per process, so this runs in a fresh
// process of its own; a failed check names itself on stderr.
int check_slot_lifecycle() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    return 1;
  };
  if (enabled(Level::error, "plx::main")) return fail("enabled without a consumer");
  PLX_ERROR("plx::main", "goes nowhere");
  Span early(Level::error, "plx::main", "early");
  if (early.id() != 0) return fail("a span exists without a consumer");

  // The refused null must leave the slot empty, or the first real install below would fail.
  if (install(nullptr)) return fail("installing no consumer succeeded");
  auto first = std::make_shared<testing::Recorder>();
  auto second = std::make_shared<testing::Recorder>();
  if (!install(first, Filter{Level::warn})) return fail("first install failed");
  const auto again = install(second);
  if (again) return fail("second install succeeded");
  if (again.error() != "a log consumer is already installed") return fail("second install error text");

  PLX_INFO("plx::main", "below the first consumer's threshold");
  PLX_WARN("plx::main", "reaches the first consumer");
  if (first->take().size() != 1) return fail("first consumer did not get exactly the warn event");
  if (!second->take().empty()) return fail("second consumer got an event");
  return 0;
}

TEST(plx_logging_slot, installs_once_and_keeps_the_first) {
  // The threadsafe style runs the test binary anew for the child, so a recorder installed by
  // another test here does not fill its slot.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(check_slot_lifecycle()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace plx::log
