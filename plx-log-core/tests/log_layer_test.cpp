/*
 * Checks how a log event becomes a record: which field gives the message, what goes into the
 * context, how broken text is repaired, and where the source position and plugin marks come from.
 * Most tests go through record_of, which calls build_log_record directly, so no queue, writer
 * thread or database takes part. Plugin registrations live outside the tests that make them, so
 * the test that registers targets also unregisters them at its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <plx/log_schema/log_json.hpp>

#include "log_test_support.hpp"
#include "plx/log_core/log_layer.hpp"
#include "plx/log_core/logger.hpp"
#include "plx/log_core/plugin_log_info.hpp"

namespace {

using namespace plx::log_core;
using plx::log::Field;
using plx::log::Level;
using plx::log::Rendered;
using nlohmann::json;

// Handed to every build in this file; the version given here is the one CallSiteAndProducer
// expects back in plx_version.
const plx::log_schema::SystemInfo producer = host_system_info("0.8.19");

// The record of an event whose first field is the facility's rendered message.
plx::log_schema::LogEntry record_of(std::vector<Field> fields, Level level = Level::info,
                                    std::string_view target = "plx::test",
                                    std::source_location location = std::source_location::current()) {
  // The event only views `fields`, so the record has to be built before this function returns. As
  // a default argument, `location` is evaluated where record_of is called, so it names the calling
  // test's line and not this one.
  const plx::log::Event event{
      .level = level, .target = target, .module_path = target, .location = location, .fields = fields};
  return build_log_record(event, producer);
}

// The Rendered type matters here: a message passed as a std::string keeps its outer quotes, while
// a rendered one loses them.
Field rendered_message(std::string text) { return Field{"message", Rendered{std::move(text)}}; }

TEST(LogRecordBuilding, TheMessageComesFromTheFieldNamedMessage) {
  struct Case {
    Field message;
    const char* expected;
  };
  // One pair of outer quotes is taken off a rendered message, and only when both are there. A lone
  // quote cannot be the opening and the closing one at once, so it stays, and `say "hi"` ends in a
  // quote but does not begin with one.
  const Case cases[] = {
      {rendered_message("\"hello\""), "hello"},
      {rendered_message("\""), "\""},
      {rendered_message("\"\""), ""},
      {rendered_message("say \"hi\""), "say \"hi\""},
      {Field{"message", std::string("\"text\"")}, "\"text\""},
  };
  for (const Case& c : cases) {
    const auto entry = record_of({c.message});
    EXPECT_EQ(entry.message, c.expected);
    // With nothing but the message, the context is absent and not an empty object.
    EXPECT_FALSE(entry.context.has_value()) << c.expected;
  }
  // A number named "message" is a field like any other.
  const auto numbered = record_of({rendered_message("m"), Field{"message", std::int64_t{5}}});
  EXPECT_EQ(numbered.message, "m");
  EXPECT_EQ(numbered.context, (json{{"message", 5}}));
}

TEST(LogRecordBuilding, OtherFieldsBecomeTheContextByKind) {
  // The name "t" comes twice and the later value wins. The largest 64-bit value must come through
  // unsigned, and the rendered 1.5 stays a string, since a rendered field is not read back as a
  // number.
  const auto entry = record_of({rendered_message("m"), Field{"b", true}, Field{"i", std::int64_t{-3}},
                                Field{"u", std::uint64_t{18446744073709551615ull}}, Field{"t", std::string("x")},
                                Field{"f", Rendered{"1.5"}}, Field{"t", std::string("later")}});
  EXPECT_EQ(entry.context, (json{{"b", true}, {"i", -3}, {"u", 18446744073709551615ull}, {"t", "later"}, {"f", "1.5"}}));
}

TEST(LogRecordBuilding, BytesThatAreNotUtf8AreReplaced) {
  // Each broken sequence gives one U+FFFD. In "\xc3(" only the lead byte is replaced, because "("
  // cannot continue it and is kept; "\xe2\x82" is a three-byte character cut short and gives one
  // mark, not two. Field names are repaired like values, and the complete "\xe2\x82\xac" passes
  // unchanged.
  const auto entry = record_of({rendered_message("bad \xff end"), Field{"path", std::string("/tmp/\xc3(")},
                                Field{"k\xfe", Rendered{"\xe2\x82"}}, Field{"ok", std::string("\xe2\x82\xac")},
                                Field{"frontend_source_file", std::string("a\x80.ts")}});
  EXPECT_EQ(entry.message, "bad \uFFFD end");
  EXPECT_EQ(entry.source.file, "a\uFFFD.ts");
  EXPECT_EQ(entry.context, (json{{"path", "/tmp/\uFFFD("}, {"k\uFFFD", "\uFFFD"}, {"ok", "\u20AC"}}));
  EXPECT_TRUE(plx::log_schema::log_entry_from_json(plx::log_schema::log_entry_to_json(entry)).has_value());
}

TEST(LogRecordBuilding, CallSiteAndProducer) {
  // Taken into a variable so that the line in the record can be compared with a known one.
  const auto location = std::source_location::current();
  const auto entry = record_of({rendered_message("m")}, Level::warn, "plx::main", location);
  // Relative to the source root: the build machine's folders stay out of
  // the records.
  EXPECT_EQ(entry.source.file, "plx-log-core/tests/log_layer_test.cpp");
  EXPECT_EQ(entry.source.line, location.line());
  EXPECT_FALSE(entry.source.column.has_value());
  EXPECT_EQ(entry.source.module_path, "plx::main");
  EXPECT_EQ(entry.level, plx::log_schema::LogLevel::warn);
  EXPECT_FALSE(entry.stacktrace.has_value());
  EXPECT_FALSE(entry.span_id.has_value());
  // The architecture is compared with what uname reports, so the test holds on whatever machine
  // runs it, while the platform is expected to be "linux".
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(entry.system_info.platform, "linux");
  EXPECT_EQ(entry.system_info.arch, names.machine);
  EXPECT_EQ(entry.system_info.plx_version, "0.8.19");
  EXPECT_EQ(entry.system_info.build_profile, "beta");
  EXPECT_FALSE(entry.system_info.plugin_id.has_value());
  // Each record gets an id of its own, even when the contents are the same.
  EXPECT_NE(entry.id, record_of({rendered_message("m")}).id);
  EXPECT_NEAR(static_cast<double>(entry.timestamp), static_cast<double>(plx::log_schema::now_unix_millis()), 10'000);
}

// The error level alone brings the stack here: record_of passes no trace, and the warn record in
// the test above has none. At most ten frames are kept.
TEST(LogRecordBuilding, ErrorEventsCarryTheirStack) {
  const auto entry = record_of({rendered_message("m")}, Level::error);
  ASSERT_TRUE(entry.stacktrace.has_value());
  EXPECT_LE(entry.stacktrace->size(), 10u);
}

TEST(LogRecordBuilding, PageSourceFieldsReplaceTheCallSite) {
  struct Case {
    const char* name;
    Field line_field;
    std::uint32_t line;
  };
  // Stands for "the event's own line" in the table; the loop swaps it for at.line(), which is not
  // known when the table is written.
  const std::uint32_t call_site = 7;
  // Text must be a whole number that fits 32 bits, with at most one leading plus, or the call
  // site's line stays. Numeric fields behave differently: a non-negative one is cut to its low 32
  // bits, so 4294967296 (2^32) gives 0 and 4294967297 gives 1, while -1 falls back to the call
  // site.
  const Case cases[] = {
      {"digits", Field{"frontend_source_line", std::string("42")}, 42},
      {"plus", Field{"frontend_source_line", std::string("+42")}, 42},
      {"rendered digits", Field{"frontend_source_line", Rendered{"42"}}, 42},
      {"negative text", Field{"frontend_source_line", std::string("-1")}, call_site},
      {"empty", Field{"frontend_source_line", std::string("")}, call_site},
      {"two plus", Field{"frontend_source_line", std::string("++1")}, call_site},
      {"too large text", Field{"frontend_source_line", std::string("4294967296")}, call_site},
      {"too large number", Field{"frontend_source_line", std::uint64_t{4294967296}}, 0},
      {"low bits", Field{"frontend_source_line", std::int64_t{4294967297}}, 1},
      {"negative number", Field{"frontend_source_line", std::int64_t{-1}}, call_site},
      {"fraction", Field{"frontend_source_line", Rendered{"3.5"}}, call_site},
      {"boolean", Field{"frontend_source_line", true}, call_site},
  };
  const std::source_location at = std::source_location::current();
  for (const Case& c : cases) {
    const plx::log::Event event{.level = Level::info, .target = "plx::frontend", .module_path = "plx::frontend",
                                .location = at, .fields = {}};
    std::vector<Field> fields = {rendered_message("m"), c.line_field};
    auto with_fields = event;
    with_fields.fields = fields;
    auto entry = build_log_record(with_fields, producer);
    EXPECT_EQ(entry.source.line, c.line == call_site ? at.line() : c.line) << c.name;
    // The line field is taken out of the context even when its value could not be used.
    EXPECT_FALSE(entry.context.has_value()) << c.name;
  }

  // The file, column and module fields move into the source and leave the context.
  // "frontend_fields" is not one of them, so it stays there as the plain string "{}", not parsed
  // as JSON.
  const auto entry = record_of({rendered_message("m"), Field{"frontend_source_file", std::string("app.tsx")},
                                Field{"frontend_source_column", std::string("12")},
                                Field{"frontend_source_module", std::string("ui::main")},
                                Field{"frontend_fields", std::string("{}")}});
  EXPECT_EQ(entry.source.file, "app.tsx");
  EXPECT_EQ(entry.source.column, 12u);
  EXPECT_EQ(entry.source.module_path, "ui::main");
  EXPECT_EQ(entry.context, (json{{"frontend_fields", "{}"}}));

  // A file given as a number is not used as the source file, yet it does not show up in the
  // context either.
  const auto only_file = record_of({rendered_message("m"), Field{"frontend_source_file", std::int64_t{3}}});
  EXPECT_NE(only_file.source.file, "3");
  EXPECT_FALSE(only_file.context.has_value());
}

TEST(PluginLogInfo, RegisteredTargetsMarkTheirRecords) {
  // Targets are matched whole and by exact case: neither the nested plx::x::y nor PLX::x picks up
  // the mark of plx::x.
  register_plugin_log_info("plx::x", "p1", "1.0");
  auto marked = record_of({rendered_message("m")}, Level::info, "plx::x");
  EXPECT_EQ(marked.system_info.plugin_id, "p1");
  EXPECT_EQ(marked.system_info.plugin_version, "1.0");
  EXPECT_FALSE(record_of({rendered_message("m")}, Level::info, "plx::x::y").system_info.plugin_id.has_value());
  EXPECT_FALSE(record_of({rendered_message("m")}, Level::info, "PLX::x").system_info.plugin_id.has_value());

  // Registering a target again replaces its plugin.
  register_plugin_log_info("plx::x", "p2", "2.0");
  EXPECT_EQ(lookup_plugin_log_info("plx::x"), (PluginLogInfo{"p2", "2.0"}));
  register_plugin_log_info("plx::y", "p2", "2.0");
  register_plugin_log_info("plx::z", "p3", "3.0");
  // Removal goes by plugin id and not by target, so both targets of p2 go at once and p3 keeps its
  // own.
  unregister_plugin_log_info("p2");
  EXPECT_FALSE(lookup_plugin_log_info("plx::x").has_value());
  EXPECT_FALSE(lookup_plugin_log_info("plx::y").has_value());
  EXPECT_EQ(lookup_plugin_log_info("plx::z"), (PluginLogInfo{"p3", "3.0"}));
  unregister_plugin_log_info("p3");
  EXPECT_FALSE(record_of({rendered_message("m")}, Level::info, "plx::z").system_info.plugin_id.has_value());
}

TEST(FilterLevel, TheDirectiveLevelOrErrorWhenItDoesNotRead) {
  EXPECT_EQ(filter_for_level("info").threshold, Level::info);
  EXPECT_EQ(filter_for_level("debug").threshold, Level::debug);
  // "loud" names no level, so the filter falls back to letting errors through.
  EXPECT_EQ(filter_for_level("loud").threshold, Level::error);
}

}  // namespace
