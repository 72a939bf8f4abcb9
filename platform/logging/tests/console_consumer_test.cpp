/*
 * Checks the exact line that ConsoleConsumer writes for a hand-built event, without going through
 * the macros, the filter or an installed consumer. Each table row is logged to a temporary file,
 * read back, and compared after its time stamp has been cut off.
 */
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plx/logging/console_consumer.hpp"

namespace plx::log {
namespace {

// Writes and reads go through the same stream, so it must be rewound in between. The character is
// held in an int because EOF has to stay distinct from a 0xff byte.
std::string line_for(const Event& event) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  ConsoleConsumer(out).on_event(event);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  return text;
}

TEST(plx_logging_console, one_line_with_time_level_target_message_and_fields) {
  struct Case {
    const char* what;
    Level level;
    std::vector<Field> fields;
    std::string expected_after_time;
  };
  const Case cases[] = {
      {"typed fields as key=value",
       Level::info,
       {{"message", Rendered{"loaded 3"}},
        {"dir", std::string("/opt/plx")},
        {"count", std::uint64_t{3}},
        {"delta", std::int64_t{-2}},
        {"ok", true},
        {"ratio", Rendered{"1.5"}}},
       " info plx::core: loaded 3 dir=/opt/plx count=3 delta=-2 ok=true ratio=1.5\n"},
      {"a text field named message is a field",
       Level::error,
       {{"message", Rendered{"m"}}, {"message", std::string("shadow")}},
       " error plx::core: m message=shadow\n"},
      {"control characters stay on the line",
       Level::warn,
       {{"message", Rendered{"two\nlines\t\x1b[31m"}}, {"path", std::string("a\rb")}},
       " warn plx::core: two\\nlines\\t\\x1b[31m path=a\\rb\n"},
  };
  for (const Case& c : cases) {
    // The event only views the row's fields; the row outlives the call, as on_event requires.
    const Event event{.level = c.level, .target = "plx::core", .module_path = "plx::core",
                      .location = std::source_location::current(), .fields = c.fields};
    const std::string line = line_for(event);
    // The time differs on every run, so only its shape is matched. The match is anchored at the
    // start, which makes its length the offset of the text to compare exactly.
    static const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, time)) << c.what << ": " << line;
    EXPECT_EQ(line.substr(m.length()), c.expected_after_time) << c.what;
  }
}

}  // namespace
}  // namespace plx::log
