/*
 * Checks that a captured stack begins at the first frame outside the logging code and that symbol
 * names are sorted correctly into internal and other. The helper functions build a call chain with
 * known names: deep calls itself, then outer_caller, then inner_caller, which captures. They must
 * stay real, separate frames, hence noinline and the asm barrier after each call whose result is
 * returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/log_core/stacktrace.hpp"

namespace plx::log_core::probe {

// Frames of known names below the capture.
[[gnu::noinline]] std::vector<log_schema::StackFrame> inner_caller() {
  auto frames = capture_stacktrace();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return frames;
}

}  // namespace plx::log_core::probe

namespace stack_probe {

[[gnu::noinline]] std::vector<plx::log_schema::StackFrame> outer_caller() {
  auto frames = plx::log_core::probe::inner_caller();
  asm volatile("" ::: "memory");
  return frames;
}

[[gnu::noinline]] std::vector<plx::log_schema::StackFrame> deep(int n) {
  if (n == 0) return outer_caller();
  auto frames = deep(n - 1);
  asm volatile("" ::: "memory");
  return frames;
}

}  // namespace stack_probe

namespace {

TEST(CaptureStacktrace, StartsAtTheFirstFrameOutsideTheLoggingCode) {
  // deep(20) puts 21 frames of deep below outer_caller, more than enough to show that the result
  // is cut to 10.
  const auto frames = stack_probe::deep(20);
  ASSERT_EQ(frames.size(), 10u);
  // The capture and its caller in plx::log_core are leading internal frames.
  ASSERT_TRUE(frames[0].symbol.has_value());
  EXPECT_EQ(*frames[0].symbol, "stack_probe::outer_caller()");
  // Relative to the source root, like every path the build records.
  EXPECT_EQ(frames[0].filename.value_or(""), "plx-log-core/tests/stacktrace_test.cpp");
  EXPECT_GT(frames[0].lineno.value_or(0), 0u);
  EXPECT_EQ(frames[1].symbol.value_or(""), "stack_probe::deep(int)");
  // The pattern demands lower-case hex without leading zeros and so refuses a null address.
  for (const auto& frame : frames) EXPECT_THAT(frame.addr, ::testing::MatchesRegex("0x[1-9a-f][0-9a-f]*"));
}

TEST(CaptureStacktrace, InternalNames) {
  // The namespace has to match as a whole: plx::logging_helper merely begins like plx::log. A
  // logging type among the template arguments of push_back does not make that frame internal,
  // whereas the std::function handler wrapping the panic hook does count.
  const std::pair<const char*, bool> cases[] = {
      {"plx::log_core::capture_stacktrace()", true},
      {"plx::log_schema::log_entry_to_json(plx::log_schema::LogEntry const&)", true},
      {"void plx::log::detail::emit_message<>(plx::log::Level)", true},
      {"plx::log::dispatch(plx::log::Event const&)", true},
      {"__cxa_throw", true},
      {"_Unwind_RaiseException", true},
      {"std::terminate()", true},
      {"std::_Function_handler<void (int), plx::app::panic_hook::install()::{lambda(int)#1}>::_M_invoke(std::_Any_data const&, int&&)", true},
      {"plx::app::report_panic(std::basic_string_view<char, std::char_traits<char> >)", true},
      {"plx::logging_helper()", false},
      {"plx::app::run()", false},
      {"main", false},
      {"void std::vector<plx::log_core::X>::push_back(plx::log_core::X&&)", false},
  };
  for (const auto& [name, internal] : cases) EXPECT_EQ(plx::log_core::is_internal_frame_symbol(name), internal) << name;
}

}  // namespace
