/*
 * Pins the JSON form of log records byte for byte and the strictness of reading it back. Most
 * tests start from one minimal record, held both as a struct and as its exact text, and change
 * either the struct before writing or the text before reading. Comparing with literal text fixes
 * key order and absent keys, which a mere round trip would not notice. The last tests cover bare
 * frame lists and the form of generated ids.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "plx/log_schema/log_json.hpp"

namespace {

using namespace plx::log_schema;
using ::testing::HasSubstr;

// Takes the address first because it is the one required member, although the struct and the JSON
// both place it last.
StackFrame frame(std::string addr, std::optional<std::string> symbol = std::nullopt,
                 std::optional<std::string> filename = std::nullopt, std::optional<std::uint32_t> lineno = std::nullopt) {
  return StackFrame{std::move(symbol), std::move(filename), lineno, std::move(addr)};
}

// Must stay equal to minimal_json below, value for value; the optional members are left unset so
// that each test adds just what it is about.
LogEntry minimal_entry() {
  LogEntry e;
  e.id = "0b6f6d3c-8f7e-4e43-9c1e-2a8d6b1f7a10";
  e.level = LogLevel::info;
  e.timestamp = 1700000000123;
  e.message = "plx started";
  e.source = {.file = "app/src/main.cpp", .line = 12, .column = std::nullopt, .module_path = "plx::main"};
  e.system_info.plx_version = "0.8.19";
  e.system_info.platform = "linux";
  e.system_info.arch = "x86_64";
  e.system_info.build_profile = "beta";
  return e;
}

// Several tests edit this text by searching for fragments of it, such as "line":12, so a changed
// value or key order has to be followed in their search strings too.
constexpr std::string_view minimal_json =
    R"({"id":"0b6f6d3c-8f7e-4e43-9c1e-2a8d6b1f7a10","level":"info","timestamp":1700000000123,"message":"plx started",)"
    R"("source":{"file":"app/src/main.cpp","line":12,"module_path":"plx::main"},)"
    R"("system_info":{"plx_version":"0.8.19","platform":"linux","arch":"x86_64","build_profile":"beta"}})";

TEST(LogEntryJson, MinimalRecordHasOnlyTheRequiredKeysInOrderAndNoNull) {
  EXPECT_EQ(log_entry_to_json(minimal_entry()), minimal_json);
  EXPECT_EQ(log_entry_from_json(minimal_json), minimal_entry());
}

TEST(LogEntryJson, FullRecordWritesEveryFieldInDeclarationOrderAndReadsBack) {
  LogEntry e = minimal_entry();
  e.level = LogLevel::error;
  // Timestamps are signed, so a time before the epoch has to survive the round trip.
  e.timestamp = -5;
  e.source.column = 7;
  e.stacktrace = std::vector<StackFrame>{frame("0x1a", "plx::main()", "main.cpp", 3), frame("0x2b")};
  // Keys are given out of order at both levels to show the sorting: alpha is written before zeta,
  // and a before b. The null inside the context is data and is kept, unlike an absent optional
  // member.
  e.context = nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2.5}, {"a", nullptr}}}};
  // The largest 64-bit value has more digits than a double can hold exactly, so a detour through
  // floating point would show up here.
  e.span_id = std::numeric_limits<std::uint64_t>::max();
  // Zero is a present value and must be written; only an unset optional leaves its key out.
  e.parent_span_id = 0;
  e.span_name = "load";
  e.system_info.plugin_version = "1.0";
  e.system_info.plugin_id = "p1";
  const std::string text = log_entry_to_json(e);
  EXPECT_EQ(text,
            R"({"id":"0b6f6d3c-8f7e-4e43-9c1e-2a8d6b1f7a10","level":"error","timestamp":-5,"message":"plx started",)"
            R"("source":{"file":"app/src/main.cpp","line":12,"column":7,"module_path":"plx::main"},)"
            R"x("stacktrace":[{"symbol":"plx::main()","filename":"main.cpp","lineno":3,"addr":"0x1a"},{"addr":"0x2b"}],)x"
            R"("context":{"alpha":{"a":null,"b":2.5},"zeta":1},"span_id":18446744073709551615,"parent_span_id":0,)"
            R"("span_name":"load","system_info":{"plx_version":"0.8.19","platform":"linux","arch":"x86_64",)"
            R"("build_profile":"beta","plugin_version":"1.0","plugin_id":"p1"}})");
  EXPECT_EQ(log_entry_from_json(text), e);
}

TEST(LogEntryJson, EmptyFrameListIsWrittenAsAnEmptyArray) {
  LogEntry e = minimal_entry();
  e.stacktrace = std::vector<StackFrame>{};
  EXPECT_THAT(log_entry_to_json(e), HasSubstr(R"("stacktrace":[],)"));
  // An empty list has to come back as an empty list and not as an absent one, since the two are
  // different values of the optional.
  EXPECT_EQ(log_entry_from_json(log_entry_to_json(e))->stacktrace, std::vector<StackFrame>{});
  EXPECT_EQ(log_entries_to_json({}), "[]");
  EXPECT_EQ(stack_frames_to_json({}), "[]");
}

TEST(LogEntryJson, ListsAreCommaSeparatedRecords) {
  const LogEntry entries[] = {minimal_entry(), minimal_entry()};
  EXPECT_EQ(log_entries_to_json(entries), "[" + std::string(minimal_json) + "," + std::string(minimal_json) + "]");
}

TEST(LogEntryJson, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
  LogEntry e = minimal_entry();
  // The length 17 is the byte count of the literal, with the final three bytes forming one UTF-8
  // character. It must follow any edit: a smaller count cuts the text short, a larger one takes in
  // bytes beyond it.
  e.message = std::string("a\"b\\c\b\f\n\r\t\x01\x1f/\x7f\xE3\x81\x82", 17);
  // The raw literal holds the escapes as the writer spells them; the ordinary literal after it
  // holds DEL and the UTF-8 bytes, which must pass through unescaped.
  EXPECT_THAT(log_entry_to_json(e), HasSubstr(R"("message":"a\"b\\c\b\f\n\r\t\u0001\u001f/)"
                                              "\x7f\xE3\x81\x82\""));
  EXPECT_EQ(log_entry_from_json(log_entry_to_json(e))->message, e.message);
}

TEST(LogEntryJson, ReadingSkipsUnknownKeysAtEveryLevelAndTakesNullAsAbsent) {
  // The keys come in another order than the declaration, unknown ones sit in the record, its
  // source, its system info and a frame, and white space surrounds the whole.
  const std::string text =
      R"( {"extra":[1,{"x":2}],"system_info":{"plx_version":"0.8.19","platform":"linux","arch":"x86_64",)"
      R"("build_profile":"beta","plugin_id":null,"more":1},"source":{"module_path":"plx::main","line":12,)"
      R"("file":"app/src/main.cpp","column":null,"hint":"h"},"context":null,"span_id":null,)"
      R"("stacktrace":[{"addr":"0x1","what":true}],"message":"plx started","timestamp":1700000000123,)"
      R"("level":"info","id":"0b6f6d3c-8f7e-4e43-9c1e-2a8d6b1f7a10"})"
      "\r\n\t ";
  auto read = log_entry_from_json(text);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  LogEntry expected = minimal_entry();
  expected.stacktrace = std::vector<StackFrame>{frame("0x1")};
  EXPECT_EQ(*read, expected);
  // A null context reads as no context at all, not as a context holding a JSON null.
  EXPECT_FALSE(read->context.has_value());
}

TEST(LogEntryJson, ContextObjectComesBackWithSortedKeys) {
  std::string text(minimal_json);
  // Inserts before the closing brace, so the context follows system_info here, though the writer
  // puts it earlier. Array order, [3,1], is content and must not be sorted.
  text.insert(text.size() - 1, R"(,"context":{"b":[3,1],"a":{"y":true,"x":1.5}})");
  auto read = log_entry_from_json(text);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_THAT(log_entry_to_json(*read), HasSubstr(R"("context":{"a":{"x":1.5,"y":true},"b":[3,1]})"));
}

TEST(LogEntryJson, StrictReadingRefusesBadRecords) {
  const std::string m(minimal_json);
  // Changes the first match only. The fragment must occur in the minimal text, otherwise find
  // returns npos and replace throws std::out_of_range.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = m;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error_part;
  };
  // Each text breaks one rule, and the expected fragment shows that it failed for that reason. The
  // integer cases lie just outside their range: 9223372036854775808 is 2^63 and 4294967296 is
  // 2^32. 17e11 is a whole number but is refused for its notation. With id and level both missing,
  // the first in declaration order is named. The record given as an array lists all eleven members
  // in order, so only its shape can be at fault.
  const Case cases[] = {
      {"missing id and level names id",
       replaced(R"("id":"0b6f6d3c-8f7e-4e43-9c1e-2a8d6b1f7a10","level":"info",)", ""), "missing field `id`"},
      {"missing nested key", replaced(R"("line":12,)", ""), "missing field `line`"},
      {"repeated key", replaced(R"("message":"plx started",)", R"("message":"a","message":"b",)"),
       "duplicate field `message`"},
      {"repeated nested key", replaced(R"("arch":"x86_64",)", R"("arch":"x86_64","arch":"arm",)"),
       "duplicate field `arch`"},
      {"timestamp one past the largest", replaced("1700000000123", "9223372036854775808"), "i64"},
      {"timestamp with a fraction", replaced("1700000000123", "1700000000123.0"), "floating point"},
      {"timestamp with an exponent", replaced("1700000000123", "17e11"), "floating point"},
      {"timestamp as text", replaced("1700000000123", "\"1700000000123\""), "invalid type"},
      {"line past 32 bits", replaced(R"("line":12)", R"("line":4294967296)"), "u32"},
      {"negative line", replaced(R"("line":12)", R"("line":-1)"), "u32"},
      {"negative span id", replaced(R"("message")", R"("span_id":-1,"message")"), "u64"},
      {"text after the record", m + "x", "trailing characters"},
      {"second record", m + m, "trailing characters"},
      {"empty text", "", "EOF"},
      {"not an object", "\"x\"", "invalid type"},
      {"record as an array", R"(["id","info",1,"m",{"file":"f","line":1,"module_path":"m"},null,null,null,null,)"
                             R"(null,{"plx_version":"v","platform":"p","arch":"a","build_profile":"b"}])",
       "invalid type"},
      {"nested record as an array", replaced(R"({"file":"app/src/main.cpp","line":12,"module_path":"plx::main"})",
                                             R"(["app/src/main.cpp",12,null,"plx::main"])"),
       "invalid type"},
  };
  for (const Case& c : cases) {
    const auto read = log_entry_from_json(c.text);
    // Stops the test at the first text that reads, because error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_THAT(read.error().text, HasSubstr(c.error_part)) << c.name;
  }
}

TEST(LogEntryJson, IntegerEdgesThatRead) {
  const std::string m(minimal_json);
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = m;
    t.replace(t.find(from), from.size(), to);
    return log_entry_from_json(t);
  };
  // These are the last values inside each range, the counterpart of the refusals above: 2^63-1
  // reads as a timestamp where 2^63 does not.
  EXPECT_EQ(with("1700000000123", "9223372036854775807")->timestamp, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(with("1700000000123", "-9223372036854775808")->timestamp, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(with(R"("line":12)", R"("line":4294967295)")->source.line, 4294967295u);
  EXPECT_EQ(with(R"("message")", R"("span_id":18446744073709551615,"message")")->span_id,
            std::numeric_limits<std::uint64_t>::max());
}

TEST(StackFramesJson, FramesReadBackAndBadTextFails) {
  const std::vector<StackFrame> frames = {frame("0x0", "f", std::nullopt, 7), frame("0xff")};
  const std::string text = stack_frames_to_json(frames);
  EXPECT_EQ(text, R"([{"symbol":"f","lineno":7,"addr":"0x0"},{"addr":"0xff"}])");
  EXPECT_EQ(stack_frames_from_json(text), frames);
  // In turn: an object in place of the list, a frame without its address, a number as a frame, a
  // frame as an array of its members, text that is not JSON, and text after a complete list.
  for (const char* bad : {"{}", "[{\"symbol\":\"f\"}]", "[1]", "[[\"f\",null,null,\"0x1\"]]", "not json", "[]x"}) {
    EXPECT_FALSE(stack_frames_from_json(bad).has_value()) << bad;
  }
}

TEST(LogEntryIds, AreFreshVersionFourUuidsInLowerCase) {
  const std::string a = new_log_entry_id();
  const std::string b = new_log_entry_id();
  EXPECT_NE(a, b);
  // The fixed 4 is the UUID version digit, and [89ab] is the range its variant bits allow.
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

}  // namespace
