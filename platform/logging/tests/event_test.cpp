/*
 * Tests the path from field() and the logging macros to the consumer: which kind each value type
 * gets, what message and fields arrive, and what happens when formatting or the consumer fails.
 * The event tests log through the macros and then collect what arrived with take() on the shared
 * recorder. Each test has to drain its own events, since the tests count exactly what they find
 * there.
 */
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "recorder.hpp"

namespace {
struct Point {
  int x;
  int y;
};
}  // namespace

// Must be declared before field() is first used with Point; without a formatter that call would
// stop at the static_assert. Parsing of the format spec is inherited from the string_view
// formatter.
template <>
struct fmt::formatter<Point> : fmt::formatter<std::string_view> {
  auto format(const Point& p, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "({}, {})", p.x, p.y);
  }
};

namespace plx::log {
namespace {

using testing::recorder;

// Field equality compares the variant's alternative as well as its content, so text("abc") and
// rendered("abc") are unequal and the table below checks the kind too.
Field text(std::string v) { return {"k", std::move(v)}; }
Field rendered(std::string v) { return {"k", Rendered{std::move(v)}}; }

TEST(plx_logging_fields, kind_follows_the_value_type) {
  const std::vector<std::uint8_t> bytes{0x0a, 0xff, 0x00};
  const std::array<std::byte, 2> raw{std::byte{0x7f}, std::byte{0x10}};
  // A typed pointer is needed to reach the C string branch of field(); a bare nullptr has a type
  // of its own.
  const char* null_text = nullptr;
  // Two to the power 100 fits neither 64-bit kind, so the table expects all its digits as rendered
  // text. The cast comes before the shift because an int cannot be shifted that far.
  const __int128 big = static_cast<__int128>(1) << 100;
  struct Case {
    const char* what;
    Field made;
    Field expected;
  };
  const Case cases[] = {
      {"bool", field("k", true), {"k", true}},
      {"negative int", field("k", -5), {"k", std::int64_t{-5}}},
      {"int64 minimum", field("k", INT64_MIN), {"k", std::int64_t{INT64_MIN}}},
      {"uint8 is a number", field("k", std::uint8_t{255}), {"k", std::uint64_t{255}}},
      {"uint64 maximum", field("k", UINT64_MAX), {"k", std::uint64_t{UINT64_MAX}}},
      {"literal", field("k", "abc"), text("abc")},
      {"std::string", field("k", std::string("abc")), text("abc")},
      {"null C string", field("k", null_text), text("")},
      {"double", field("k", 1.5), rendered("1.5")},
      {"char", field("k", 'a'), rendered("a")},
      {"128-bit integer", field("k", big), rendered("1267650600228229401496703205376")},
      {"byte vector", field("k", bytes), rendered("[0a ff 00]")},
      {"std::byte array", field("k", raw), rendered("[7f 10]")},
      {"no bytes", field("k", std::vector<std::uint8_t>{}), rendered("[]")},
      {"error code", field("k", std::make_error_code(std::errc::no_such_file_or_directory)),
       rendered(std::make_error_code(std::errc::no_such_file_or_directory).message())},
      {"exception", field("k", std::runtime_error("disk full")), rendered("disk full")},
      {"own formatter", field("k", Point{1, 2}), rendered("(1, 2)")},
      {"display of a text", field("k", display(std::string("abc"))), rendered("abc")},
      {"debug of a text", field("k", debug(std::string("a\"b"))), rendered("\"a\\\"b\"")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.made, c.expected) << c.what;
  }
}

// Uses two fields named b and a caller's field named message, to show that duplicates are kept,
// order is preserved, and the formatted message is still first and told apart by its rendered
// kind.
TEST(plx_logging_events, consumer_sees_message_first_then_fields_in_order) {
  auto& rec = recorder();
  // Holds the line number on which the logging call starts, so that call must stay directly below,
  // with nothing inserted between.
  const int line = __LINE__ + 1;
  PLX_INFO("plx::core", "loaded {} of {}", 3, "plugins", field("b", 1), field("message", "a text"),
           field("ratio", 0.25), field("b", 2));
  const auto events = rec.take();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.level, Level::info);
  EXPECT_EQ(e.target, "plx::core");
  EXPECT_EQ(e.module_path, "plx::core");
  EXPECT_EQ(e.line, static_cast<std::uint32_t>(line));
  EXPECT_TRUE(e.file.ends_with("event_test.cpp")) << e.file;
  const std::vector<Field> expected{
      {"message", Rendered{"loaded 3 of plugins"}},
      {"b", std::int64_t{1}},
      {"message", std::string("a text")},
      {"ratio", Rendered{"0.25"}},
      {"b", std::int64_t{2}},
  };
  EXPECT_EQ(e.fields, expected);
  EXPECT_EQ(e.parent_kind, ParentKind::contextual);
}

TEST(plx_logging_events, message_forms) {
  auto& rec = recorder();
  const std::string outside = "{user} said \"hi\"";
  struct Case {
    const char* what;
    std::string expected;
  };
  // Each line logs one event; the table below names what it must deliver.
  PLX_INFO("plx::t", "plain text");
  PLX_INFO("plx::t", "escaped {{braces}}");
  PLX_INFO("plx::t", verbatim(outside), field("n", 1));
  // The compile-time check sees only the argument types, so two ints are accepted; the width -1 is
  // rejected when formatting runs, and emit() then delivers the format text itself.
  PLX_INFO("plx::t", "{:{}}", 5, -1);  // negative width fails at run time
  PLX_INFO("plx::t", "");
  // Rows pair with the logging calls above by position: a new call needs a row at the same place.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"escaped braces", "escaped {braces}"},
      {"verbatim text is not a format", outside},
      {"a failing format falls back to its text", "{:{}}"},
      {"empty message", ""},
  };
  const auto events = rec.take();
  // Stops the test on a count mismatch, because the loop indexes the table by event number.
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_FALSE(events[i].fields.empty());
    EXPECT_EQ(events[i].fields[0], (Field{"message", Rendered{cases[i].expected}})) << cases[i].what;
  }
}

// Shows that the level may be a run-time value, and that dispatch() catches what the consumer
// throws, so the next event is still delivered.
TEST(plx_logging_events, runtime_level_and_throwing_consumer) {
  auto& rec = recorder();
  for (const Level level : {Level::trace, Level::warn, Level::error}) {
    PLX_LOG(level, "plx::frontend", "from the page");
  }
  auto events = rec.take();
  // Of the three levels logged, trace is expected to be dropped by the filter, leaving warn and
  // error in logging order.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::warn);
  EXPECT_EQ(events[1].level, Level::error);

  // A consumer that throws loses that event but never fails the caller.
  rec.throw_on_next_event();
  PLX_ERROR("plx::t", "lost");
  PLX_ERROR("plx::t", "kept");
  events = rec.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[0], (Field{"message", Rendered{"kept"}}));
}

}  // namespace
}  // namespace plx::log
