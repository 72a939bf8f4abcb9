/*
 * Covers the two ways a level is read, which differ on purpose: plain text is accepted in any
 * letter case, while JSON takes the exact lower-case word alone. The JSON side is tested through a
 * whole log record, so it also shows that a bad level makes the record fail.
 */
#include <gtest/gtest.h>

#include "plx/log_schema/log_json.hpp"
#include "plx/log_schema/log_level.hpp"

namespace {

using plx::log_schema::LogLevel;
using plx::log_schema::parse_log_level;

TEST(LogLevelText, NamesAreTheLowerCaseWords) {
  const std::pair<LogLevel, const char*> cases[] = {{LogLevel::trace, "trace"}, {LogLevel::debug, "debug"},
                                                    {LogLevel::info, "info"},   {LogLevel::warn, "warn"},
                                                    {LogLevel::error, "error"}};
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(plx::log_schema::log_level_name(level), name);
    EXPECT_EQ(parse_log_level(name), level);
  }
}

TEST(LogLevelText, ParsingLowerCasesTheWholeTextAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<LogLevel> level;
  };
  // An empty level means the text must be refused. Spaces are not trimmed, and longer words such
  // as "warning" do not match by their beginning.
  const Case cases[] = {
      {"INFO", LogLevel::info},  {"Info", LogLevel::info},  {"wArN", LogLevel::warn},
      {" info", std::nullopt},   {"info ", std::nullopt},   {"", std::nullopt},
      {"warning", std::nullopt}, {"verbose", std::nullopt},
      // Full lower-casing: the dotted capital I becomes "i" and a combining dot,
      // so it is no level name.
      {"\xC4\xB0NFO", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_log_level(c.text);
    if (c.level) {
      EXPECT_EQ(parsed, *c.level) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      // The message repeats the text as it was given, not its lower-cased form.
      EXPECT_EQ(parsed.error(), std::string("Invalid log level: ") + c.text);
    }
  }
}

TEST(LogLevelJson, OnlyTheExactLowerCaseStringReads) {
  const char* base =
      R"({"id":"x","level":%s,"timestamp":1,"message":"m","source":{"file":"f","line":1,"module_path":"m"},)"
      R"("system_info":{"plx_version":"v","platform":"p","arch":"a","build_profile":"b"}})";
  // Takes raw JSON, so a string level has to bring its own quotes. The %s is merely a marker that
  // is searched for and replaced; no formatting takes place.
  auto with_level = [&](std::string level) {
    std::string text = base;
    text.replace(text.find("%s"), 2, level);
    return plx::log_schema::log_entry_from_json(text);
  };
  EXPECT_EQ(with_level("\"warn\"")->level, LogLevel::warn);
  // parse_log_level accepts this same spelling; here it must fail, with an error that lists the
  // valid names.
  const auto capital = with_level("\"Info\"");
  ASSERT_FALSE(capital.has_value());
  EXPECT_NE(capital.error().text.find("unknown variant `Info`, expected one of: `trace`, `debug`, `info`, `warn`, `error`"),
            std::string::npos)
      << capital.error().text;
  // The number 2 is the enum value of info, yet codes are refused, as are an object keyed by a
  // level name and null, since the level is required.
  for (const char* other : {"2", R"({"info":null})", "null"}) {
    EXPECT_FALSE(with_level(other).has_value()) << other;
  }
}

}  // namespace
