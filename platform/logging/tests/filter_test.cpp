/*
 * Checks the level and target filter as a bare predicate, through the installed recorder, and by
 * what dropped events and spans cost. The replaced global operator new feeds a per-thread counter,
 * which the last test reads before and after its dropped calls. Tests that log start with
 * recorder(), which installs the consumer on first use and empties it, so they do not depend on
 * their order.
 */
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "recorder.hpp"

// Counts heap allocations made by the calling thread, to show that dropped
// events allocate nothing.
namespace {
thread_local long allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  // malloc(0) may return null without being out of memory, so a zero size asks for one byte and
  // null always means failure.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace plx::log {
namespace {

using testing::recorder;

TEST(plx_logging_filter, passes_by_threshold_and_plx_prefix) {
  struct Case {
    Level threshold;
    Level level;
    std::string_view target;
    bool passes;
  };
  // Targets match by bare, case-sensitive prefix: "plxtool" passes without a "::", while
  // "PLX::main" and the too short "pl" fail.
  const Case cases[] = {
      {Level::info, Level::info, "plx::main", true},
      {Level::info, Level::error, "plx::main", true},
      {Level::info, Level::debug, "plx::main", false},
      {Level::info, Level::trace, "plx::main", false},
      {Level::trace, Level::trace, "plx::main", true},
      {Level::error, Level::warn, "plx::main", false},
      {Level::info, Level::info, "plx", true},
      {Level::info, Level::info, "plxtool", true},
      {Level::info, Level::info, "hyper::client", false},
      {Level::info, Level::info, "PLX::main", false},
      {Level::info, Level::info, "pl", false},
      {Level::info, Level::info, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Filter{c.threshold}.passes(c.level, c.target), c.passes)
        << "threshold " << level_name(c.threshold) << ", " << level_name(c.level) << " " << c.target;
  }
}

TEST(plx_logging_filter, installed_filter_decides_what_reaches_the_consumer) {
  auto& rec = recorder();
  PLX_DEBUG("plx::main", "dropped: below info");
  PLX_INFO("plx::main", "kept");
  PLX_INFO("hyper", "dropped: not a plx target");
  PLX_WARN("plxtool", "kept: plain prefix");
  const auto events = rec.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "plx::main");
  EXPECT_EQ(events[1].target, "plxtool");
  EXPECT_EQ(events[1].level, Level::warn);
}

TEST(plx_logging_filter, dropped_events_and_spans_neither_evaluate_nor_allocate) {
  auto& rec = recorder();
  int evaluated = 0;
  auto costly = [&evaluated] {
    ++evaluated;
    return std::string(100, 'x');
  };
  // Built before the baseline is read, since its 100 characters need a heap buffer of their own.
  const std::string big(100, 'y');
  const long before = allocations;
  PLX_DEBUG("plx::main", "value {}", costly(), field("big", big), field("n", 1.5));
  PLX_INFO("other::lib", "value {}", costly(), field("big", big));
  {
    // With a name this long, a copy made before the filter check would show up in the allocation
    // count.
    Span span(Level::debug, "plx::main", "a span name that is far too long for the small-string buffer");
    Span library(Level::error, "other::lib", "a span name that is far too long for the small-string buffer");
  }
  EXPECT_EQ(allocations - before, 0);
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(rec.take().empty());
}

}  // namespace
}  // namespace plx::log
