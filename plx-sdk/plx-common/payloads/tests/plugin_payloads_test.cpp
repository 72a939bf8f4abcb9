/*
 * Pins how the plugin-related payload records read from JSON and what they write back. Each table
 * goes through test::expect_reads, which reads the input and compares either the rewritten text or
 * the error message, so a passing case covers both directions. Records can arrive as an object
 * with named keys or as an array in field order, and the tables try both forms along with wrong
 * lengths and types. The records differ in how they treat absent fields: some write null, others
 * leave the key out.
 */
#include <gtest/gtest.h>

#include <plx/common/payload/plugin.hpp>

#include "payload_cases.hpp"

namespace plx::common {
namespace {

using test::expect_reads;
using test::ReadCase;

// The array form follows the field order name, plugin_id, role, api_version, send_comment_schema,
// message_schema_version, log_target, plugin_version. The last four have defaults, so four
// elements are enough; three are too few, and a ninth is refused, whereas an unknown key in an
// object is merely dropped.
TEST(PluginHelloPayload, Reads) {
  // message_schema_version becomes 1 only when it is missing; an explicit null is an error. An
  // integer that does not fit reports "invalid value", such as 4294967296, one above the u32
  // maximum, while another kind of JSON value reports "invalid type", and that includes 1.0
  // although it is a whole number.
  const ReadCase cases[] = {
      {"only the required keys take the defaults",
       R"({"name":"P","plugin_id":"p","role":["comment-provider"],"api_version":"v2"})",
       R"({"api_version":"v2","log_target":null,"message_schema_version":1,"name":"P",)"
       R"("plugin_id":"p","plugin_version":null,"role":["comment-provider"],"send_comment_schema":null})"},
      {"an empty role list is kept", R"({"name":"P","plugin_id":"p","role":[],"api_version":"v2"})",
       R"({"api_version":"v2","log_target":null,"message_schema_version":1,"name":"P",)"
       R"("plugin_id":"p","plugin_version":null,"role":[],"send_comment_schema":null})"},
      {"null schema is absent, an empty object is kept, unknown keys are dropped",
       R"({"name":"P","plugin_id":"p","role":[],"api_version":"v2","send_comment_schema":{},)"
       R"("message_schema_version":2,"log_target":"t","plugin_version":"1.0","foo":[null,[1]]})",
       R"({"api_version":"v2","log_target":"t","message_schema_version":2,"name":"P",)"
       R"("plugin_id":"p","plugin_version":"1.0","role":[],"send_comment_schema":{}})"},
      {"array of the four required fields takes the defaults", R"(["P","p",["ui"],"v2"])",
       R"({"api_version":"v2","log_target":null,"message_schema_version":1,"name":"P",)"
       R"("plugin_id":"p","plugin_version":null,"role":["ui"],"send_comment_schema":null})"},
      {"array of all eight fields", R"(["P","p",[],"v2",{"type":"object"},3,"t","2.0"])",
       R"({"api_version":"v2","log_target":"t","message_schema_version":3,"name":"P",)"
       R"("plugin_id":"p","plugin_version":"2.0","role":[],"send_comment_schema":{"type":"object"}})"},
      {"missing role", R"({"name":"P","plugin_id":"p","api_version":"v2"})",
       test::error("missing field `role`")},
      {"role as a string",
       R"({"name":"P","plugin_id":"p","role":"comment-provider","api_version":"v2"})",
       test::error(R"(invalid type: string "comment-provider", expected a sequence)")},
      {"role with a number", R"({"name":"P","plugin_id":"p","role":[1],"api_version":"v2"})",
       test::error("invalid type: integer `1`, expected a string")},
      {"null schema version is no default",
       R"({"name":"P","plugin_id":"p","role":[],"api_version":"v2","message_schema_version":null})",
       test::error("invalid type: null, expected u32")},
      {"schema version above u32",
       R"({"name":"P","plugin_id":"p","role":[],"api_version":"v2","message_schema_version":4294967296})",
       test::error("invalid value: integer `4294967296`, expected u32")},
      {"negative schema version",
       R"({"name":"P","plugin_id":"p","role":[],"api_version":"v2","message_schema_version":-1})",
       test::error("invalid value: integer `-1`, expected u32")},
      {"fractional schema version",
       R"({"name":"P","plugin_id":"p","role":[],"api_version":"v2","message_schema_version":1.0})",
       test::error("invalid type: floating point `1.0`, expected u32")},
      {"array of three", R"(["P","p",[]])",
       test::error("invalid length 3, expected struct PluginHelloPayload with 8 elements")},
      {"array of nine", R"(["P","p",[],"v2",null,1,null,null,1])",
       test::error("invalid length 9, expected fewer elements in array")},
      {"a string", R"("hello")",
       test::error(R"(invalid type: string "hello", expected struct PluginHelloPayload)")},
  };
  expect_reads<PluginHelloPayload>(cases);
}

TEST(PluginHelloPayload, RecorderGreetingWritesNullForAbsentFields) {
  // Built in code rather than read, so the null fields and the schema version 1 in the expected
  // text come from the record's own defaults.
  const PluginHelloPayload hello{.name = "Scribola",
                                 .plugin_id = "scribola",
                                 .role = {"comment-processor"},
                                 .api_version = "v2"};
  EXPECT_EQ(test::written(hello),
            R"({"api_version":"v2","log_target":null,"message_schema_version":1,"name":"Scribola",)"
            R"("plugin_id":"scribola","plugin_version":null,"role":["comment-processor"],)"
            R"("send_comment_schema":null})");
}

// Two records with a single required string. Too few and too many array elements give different
// messages: the short one names the record and its size, the long one does not.
TEST(PluginRemovedAndFolderPayloads, Read) {
  const ReadCase removed[] = {
      {"object", R"({"plugin_id":"p","x":1})", R"({"plugin_id":"p"})"},
      {"array of one", R"(["p"])", R"({"plugin_id":"p"})"},
      {"empty array", R"([])",
       test::error("invalid length 0, expected struct PluginRemovedPayload with 1 element")},
      {"array of two", R"(["p","q"])",
       test::error("invalid length 2, expected fewer elements in array")},
      {"null id", R"({"plugin_id":null})", test::error("invalid type: null, expected a string")},
  };
  expect_reads<PluginRemovedPayload>(removed);

  // An empty string counts as a present path, so it is kept, while a missing key and a null
  // payload are errors.
  const ReadCase folder[] = {
      {"empty path is a path", R"({"path":""})", R"({"path":""})"},
      {"missing path", R"({})", test::error("missing field `path`")},
      {"null payload", R"(null)",
       test::error("invalid type: null, expected struct LogsDirAckPayload")},
  };
  expect_reads<LogsDirAckPayload>(folder);
}

// Optional fields are left out when absent, unlike in the hello record, which writes them as null.
// Reading null and then writing therefore shortens the text to level and message.
TEST(LogEntryPayload, Reads) {
  // The array order is level, message, context, connection_id, plugin_version,
  // plugin_build_profile. Only the last element may be left off: five elements read, but four fail
  // even though the fifth field is optional by name. Level is a plain string and keeps its case.
  // Ids are normalised to lower-case hyphenated form, so $UA comes back as $A. For an id that is
  // no UUID only the start of the message is compared, leaving the parser's detail open.
  const ReadCase cases[] = {
      {"level and message only, absent fields are left out", R"({"level":"info","message":"m"})",
       R"({"level":"info","message":"m"})"},
      {"every field",
       R"({"level":"warn","message":"m","context":{"file":"a.rs"},"connection_id":"$A","plugin_version":"1",)"
       R"("plugin_build_profile":"release"})",
       R"({"connection_id":"$A","context":{"file":"a.rs"},"level":"warn","message":"m",)"
       R"("plugin_build_profile":"release","plugin_version":"1"})"},
      {"null reads as absent",
       R"({"level":"info","message":"m","context":null,"connection_id":null,"plugin_version":null,)"
       R"("plugin_build_profile":null})",
       R"({"level":"info","message":"m"})"},
      {"a level outside the known ones still reads", R"({"level":"WARN","message":"m"})",
       R"({"level":"WARN","message":"m"})"},
      {"braced upper-case id is written lower-case",
       R"({"level":"info","message":"m","connection_id":"$UA"})",
       R"({"connection_id":"$A","level":"info","message":"m"})"},
      {"array of six with nulls", R"(["info","m",null,null,null,null])",
       R"({"level":"info","message":"m"})"},
      {"array of two needs the optional elements", R"(["info","m"])",
       test::error("invalid length 2, expected struct LogEntryPayload with 6 elements")},
      {"array of five leaves the build profile off", R"(["info","m",null,"$A","1"])",
       R"({"connection_id":"$A","level":"info","message":"m","plugin_version":"1"})"},
      {"array of four ends before the plugin version", R"(["info","m",null,null])",
       test::error("invalid length 4, expected struct LogEntryPayload with 6 elements")},
      {"numeric level", R"({"level":3,"message":"m"})",
       test::error("invalid type: integer `3`, expected a string")},
      {"missing message", R"({"level":"info"})", test::error("missing field `message`")},
      {"connection id that is no UUID", R"({"level":"info","message":"m","connection_id":"abc"})",
       test::error_prefix("UUID parsing failed: ")},
      {"connection id that is a number", R"({"level":"info","message":"m","connection_id":7})",
       test::error("invalid type: integer `7`, expected a formatted UUID string")},
  };
  expect_reads<LogEntryPayload>(cases);
}

// Array elements follow x, y, width, height, maximized, always_on_top, while the written keys are
// sorted. So [1,2,3,4,true,false] reads as x 1, y 2, width 3 and height 4, but is written starting
// with always_on_top.
TEST(MainWindowState, ReadsAndWritesSortedKeys) {
  // Position is signed, since a window may start left of or above the origin, and size is
  // unsigned: -8 is fine for x, -1 is refused for width. The x of 2147483648 is one above the i32
  // maximum. Booleans are not taken from numbers, and all six elements are needed in an array.
  const ReadCase cases[] = {
      {"negative position is kept, keys come out sorted",
       R"({"y":-8,"x":-8,"width":800,"height":600,"maximized":false,"always_on_top":true})",
       R"({"always_on_top":true,"height":600,"maximized":false,"width":800,"x":-8,"y":-8})"},
      {"array of six", R"([1,2,3,4,true,false])",
       R"({"always_on_top":false,"height":4,"maximized":true,"width":3,"x":1,"y":2})"},
      {"x above i32",
       R"({"x":2147483648,"y":0,"width":1,"height":1,"maximized":false,"always_on_top":false})",
       test::error("invalid value: integer `2147483648`, expected i32")},
      {"negative width",
       R"({"x":0,"y":0,"width":-1,"height":1,"maximized":false,"always_on_top":false})",
       test::error("invalid value: integer `-1`, expected u32")},
      {"maximized as a number",
       R"({"x":0,"y":0,"width":1,"height":1,"maximized":0,"always_on_top":false})",
       test::error("invalid type: integer `0`, expected a boolean")},
      {"array of five", R"([1,2,3,4,true])",
       test::error("invalid length 5, expected struct MainWindowState with 6 elements")},
  };
  expect_reads<MainWindowState>(cases);
}

// The two records share the field name but not its rule: the acknowledgement may have no state,
// the change notice must have one.
TEST(MainWindowStatePayloads, StateIsRequiredOrWrittenAsNull) {
  // A missing key and a null both read as no state and are written as null. The array form is
  // stricter: [null] reads, but an empty array is a length error. The nested state may itself be
  // an array, so [0,0,10,20,false,false] gives width 10 and height 20.
  const ReadCase ack[] = {
      {"null state", R"({"state":null})", R"({"state":null})"},
      {"missing state reads as absent", R"({})", R"({"state":null})"},
      {"array with null", R"([null])", R"({"state":null})"},
      {"present state", R"({"state":[0,0,10,20,false,false]})",
       R"({"state":{"always_on_top":false,"height":20,"maximized":false,"width":10,"x":0,"y":0}})"},
      {"empty array", R"([])",
       test::error("invalid length 0, expected struct MainWindowStateAckPayload with 1 element")},
      {"state as a string", R"({"state":"x"})",
       test::error(R"(invalid type: string "x", expected struct MainWindowState)")},
  };
  expect_reads<MainWindowStateAckPayload>(ack);

  // Here the two failures stay distinct: a missing key names the field, while null is reported as
  // the wrong type for the inner record.
  const ReadCase changed[] = {
      {"missing state", R"({})", test::error("missing field `state`")},
      {"null state", R"({"state":null})",
       test::error("invalid type: null, expected struct MainWindowState")},
  };
  expect_reads<MainWindowStateChangedPayload>(changed);
}

}  // namespace
}  // namespace plx::common
