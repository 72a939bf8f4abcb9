/*
 * Checks the payloads that add, rename, update, connect and drop connections, along with the site,
 * browser and input records nested in them. Tables of inputs are run through expect_reads, which
 * compares either the rewritten JSON or the error text. The main differences between the types lie
 * in how they treat absent fields: some leave them out, UpdateConnectionSettingsPayload writes
 * null, and InputInfo carries unknown keys along. One test goes the other way and checks a record
 * that cannot be written.
 */
#include <gtest/gtest.h>

#include <plx/common/payload/connection.hpp>

#include "payload_cases.hpp"

namespace plx::common {
namespace {

using test::expect_reads;
using test::ReadCase;

TEST(AddConnectionPayload, NameIsOptionalInBothShapes) {
  // With its only field optional, even an empty array is a valid payload here: [] and [null] both
  // read as no name. The name is not trimmed, so " a " keeps its spaces.
  const ReadCase cases[] = {
      {"empty object", R"({})", R"({})"},
      {"null name", R"({"name":null})", R"({})"},
      {"name kept untrimmed", R"({"name":" a "})", R"({"name":" a "})"},
      {"empty array", R"([])", R"({})"},
      {"array with null", R"([null])", R"({})"},
      {"array with a name", R"(["a"])", R"({"name":"a"})"},
      {"array of two", R"(["a","b"])",
       test::error("invalid length 2, expected fewer elements in array")},
      {"numeric name", R"({"name":5})",
       test::error("invalid type: integer `5`, expected a string")},
      {"null payload", R"(null)",
       test::error("invalid type: null, expected struct AddConnectionPayload")},
  };
  expect_reads<AddConnectionPayload>(cases);
}

TEST(ConnectionIdPayloads, ShareOneShapeUnderTheirOwnNames) {
  // Ids are accepted in upper case, as 32 digits and with the urn:uuid: prefix, and are written in
  // one form, so two spellings of an id compare equal afterwards. A key the record does not know
  // is dropped even when it holds nested data.
  const ReadCase shared[] = {
      {"upper-case id", R"({"connection_id":"$UA"})", R"({"connection_id":"$A"})"},
      {"32 digits", R"({"connection_id":"$HA"})", R"({"connection_id":"$A"})"},
      {"urn form in an array", R"(["urn:uuid:$A"])", R"({"connection_id":"$A"})"},
      {"extra key dropped", R"({"connection_id":"$A","foo":{"x":[]}})",
       R"({"connection_id":"$A"})"},
      {"two elements", R"(["$A","$B"])",
       test::error("invalid length 2, expected fewer elements in array")},
      {"numeric id", R"({"connection_id":1})",
       test::error("invalid type: integer `1`, expected a formatted UUID string")},
      {"id in no UUID form", R"({"connection_id":"abc"})",
       test::error_prefix("UUID parsing failed: ")},
      {"missing id", R"({"id":"$A"})", test::error("missing field `connection_id`")},
  };
  // The rows fit all four types because none of the expected messages names a struct. A row that
  // does belongs in the separate checks below.
  expect_reads<ConnectedPayload>(shared);
  expect_reads<DisconnectPayload>(shared);
  expect_reads<DisconnectedPayload>(shared);
  expect_reads<ConnectionRemovedPayload>(shared);

  // These messages contain the name of the type that was read. They would catch a type that shares
  // the common shape but reports itself under another one's name.
  expect_reads<ConnectedPayload>(
      {{"empty array", "[]",
        test::error("invalid length 0, expected struct ConnectedPayload with 1 element")},
       {"a string", R"("$A")",
        test::error(R"(invalid type: string "$A", expected struct ConnectedPayload)")}});
  expect_reads<DisconnectedPayload>(
      {{"empty array", "[]",
        test::error("invalid length 0, expected struct DisconnectedPayload with 1 element")}});
}

TEST(ConnectionAddedAndFailedPayloads, Read) {
  const ReadCase added[] = {
      {"upper-case id", R"({"connection_id":"$UA","name":"n"})",
       R"({"connection_id":"$A","name":"n"})"},
      {"missing name", R"({"connection_id":"$A"})", test::error("missing field `name`")},
  };
  expect_reads<ConnectionAddedPayload>(added);

  // The input of the first row has reason first and the id second: object keys may come in any
  // order. An array has no such freedom, as the id must be its first element.
  const ReadCase failed[] = {
      {"object", R"({"reason":"r","connection_id":"$A"})",
       R"({"connection_id":"$A","reason":"r"})"},
      {"missing reason", R"({"connection_id":"$A"})", test::error("missing field `reason`")},
      {"both missing names the id", R"({})", test::error("missing field `connection_id`")},
      {"array with the id only", R"(["$A"])",
       test::error("invalid length 1, expected struct ConnectFailedPayload with 2 elements")},
  };
  expect_reads<ConnectFailedPayload>(failed);

  // The key is new_name, and name is not taken in its place: a payload with only name fails as if
  // nothing had been given.
  const ReadCase rename[] = {
      {"array", R"(["$A","new"])", R"({"connection_id":"$A","new_name":"new"})"},
      {"missing new name", R"({"connection_id":"$A","name":"x"})",
       test::error("missing field `new_name`")},
  };
  expect_reads<RenameConnectionPayload>(rename);
}

TEST(ConnectionUpdatedPayload, LeavesAbsentFieldsOut) {
  // Absent means missing or null, while {} and false are values and are written back. The array
  // form needs all five elements, so ["$A","a",null,null,null] reads and ["$A","a"] fails, though
  // the matching object with id and name is accepted.
  const ReadCase cases[] = {
      {"id and name only", R"({"connection_id":"$A","name":"a"})",
       R"({"connection_id":"$A","name":"a"})"},
      {"null site is absent", R"({"connection_id":"$A","name":"a","site_id":null})",
       R"({"connection_id":"$A","name":"a"})"},
      {"every field, falsy values kept",
       R"({"connection_id":"$A","name":"a","site_id":"s","input_state":{},"advanced_settings":false})",
       R"({"advanced_settings":false,"connection_id":"$A","input_state":{},"name":"a","site_id":"s"})"},
      {"array of five with nulls", R"(["$A","a",null,null,null])",
       R"({"connection_id":"$A","name":"a"})"},
      {"array of two", R"(["$A","a"])",
       test::error("invalid length 2, expected struct ConnectionUpdatedPayload with 5 elements")},
      {"missing name with every other field",
       R"({"connection_id":"$A","site_id":"s","input_state":{},"advanced_settings":{}})",
       test::error("missing field `name`")},
      {"numeric site", R"({"connection_id":"$A","name":"a","site_id":1})",
       test::error("invalid type: integer `1`, expected a string")},
  };
  expect_reads<ConnectionUpdatedPayload>(cases);
}

// The opposite of ConnectionUpdatedPayload: all five keys are written each time, with null for
// what is absent. A missing url and a null url therefore end up the same.
TEST(UpdateConnectionSettingsPayload, WritesAbsentFieldsAsNull) {
  // Only the last field, input_state, may be left off an array. ["$A","u",null,null] reads with a
  // null input state, but ["$A","u",null] stops before advanced_settings or browser_id and fails,
  // though both are optional in an object.
  const ReadCase cases[] = {
      {"id only: all five keys, four null", R"({"connection_id":"$A"})",
       R"({"advanced_settings":null,"browser_id":null,"connection_id":"$A","input_state":null,"url":null})"},
      {"null url reads like a missing one", R"({"connection_id":"$A","url":null})",
       R"({"advanced_settings":null,"browser_id":null,"connection_id":"$A","input_state":null,"url":null})"},
      {"falsy JSON values are present",
       R"({"connection_id":"$A","url":"u","browser_id":"b","advanced_settings":0,"input_state":false})",
       R"({"advanced_settings":0,"browser_id":"b","connection_id":"$A","input_state":false,"url":"u"})"},
      {"empty object input state is present", R"({"connection_id":"$A","input_state":{}})",
       R"({"advanced_settings":null,"browser_id":null,"connection_id":"$A","input_state":{},"url":null})"},
      {"array of five", R"(["$A","u",null,null,{"url":"u"}])",
       R"({"advanced_settings":null,"browser_id":null,"connection_id":"$A","input_state":{"url":"u"},"url":"u"})"},
      {"array of four leaves the input state off", R"(["$A","u",null,null])",
       R"({"advanced_settings":null,"browser_id":null,"connection_id":"$A","input_state":null,"url":"u"})"},
      {"array of three ends before an optional field", R"(["$A","u",null])",
       test::error(
           "invalid length 3, expected struct UpdateConnectionSettingsPayload with 5 elements")},
      {"numeric browser", R"({"connection_id":"$A","browser_id":1})",
       test::error("invalid type: integer `1`, expected a string")},
  };
  expect_reads<UpdateConnectionSettingsPayload>(cases);
}

// Keys other than input_type are not dropped as in the other records but kept and written at the
// same level. Null values are kept as well, so {"x":null} does not turn into a missing key.
TEST(InputInfo, KeepsEveryOtherKeyBesideTheType) {
  // There is no array form, because an array has no keys under which the other entries could be
  // kept. ["url"] therefore fails as a wrong type, not as a wrong length.
  const ReadCase cases[] = {
      {"other keys kept and written beside the type",
       R"({"url":"a","input_type":"url","advanced_settings":{}})",
       R"({"advanced_settings":{},"input_type":"url","url":"a"})"},
      {"type alone", R"({"input_type":"url"})", R"({"input_type":"url"})"},
      {"null values are kept", R"({"input_type":"url","x":null})",
       R"({"input_type":"url","x":null})"},
      {"missing type", R"({"url":"a"})", test::error("missing field `input_type`")},
      {"numeric type", R"({"input_type":1})",
       test::error("invalid type: integer `1`, expected a string")},
      {"array", R"(["url"])", test::error("invalid type: sequence, expected struct InputInfo")},
      {"null", R"(null)", test::error("invalid type: null, expected struct InputInfo")},
  };
  expect_reads<InputInfo>(cases);
}

TEST(InputInfo, WritingOtherEntriesThatAreNoObjectFails) {
  // A null other is allowed and adds nothing, so the type is written alone.
  EXPECT_EQ(test::written(InputInfo{.input_type = "url", .other = nullptr}),
            R"({"input_type":"url"})");
  // An array, a string and a number have no keys to place beside input_type, so writing must
  // return an error instead of dropping them.
  for (const nlohmann::json& other :
       {nlohmann::json::array({1}), nlohmann::json("s"), nlohmann::json(1)}) {
    SCOPED_TRACE(other.dump());
    const auto written = to_json_value(InputInfo{.input_type = "url", .other = other});
    // Stops the test before error() is read, which is valid only when the write failed.
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, CodecErrorKind::Flatten);
    // Only the beginning of the message is compared, so the remaining wording is left open.
    EXPECT_TRUE(written.error().text.starts_with("can only flatten ")) << written.error().text;
  }
}

TEST(ConnectPayload, ReadsNestedRecordsInBothShapes) {
  // Nested records may use either shape independently of the outer one, except that input must be
  // an object. A site array is name first, id second: ["Site","s"] gives id "s" and name "Site".
  // Errors in a nested field come before missing outer ones: with {"id":"s"} as site and no input
  // or browser, the report is the site's missing name.
  const ReadCase cases[] = {
      {"object",
       R"({"connection_id":"$A","site":{"name":"s","id":"s"},"input":{"input_type":"url","url":"u"},)"
       R"("browser":{"id":"b","name":"B"}})",
       R"({"browser":{"id":"b","name":"B"},"connection_id":"$A","input":{"input_type":"url","url":"u"},)"
       R"("site":{"id":"s","name":"s"}})"},
      {"array with the site as an array of two texts",
       R"(["$A",["Site","s"],{"input_type":"url"},{"name":"B","id":"b"}])",
       R"({"browser":{"id":"b","name":"B"},"connection_id":"$A","input":{"input_type":"url"},)"
       R"("site":{"id":"s","name":"Site"}})"},
      {"array whose input is an array", R"(["$A",["s","s"],["url"],["b","b"]])",
       test::error("invalid type: sequence, expected struct InputInfo")},
      {"array of three", R"(["$A",["s","s"],{"input_type":"url"}])",
       test::error("invalid length 3, expected struct ConnectPayload with 4 elements")},
      {"missing keys reported in order",
       R"({"connection_id":"$A","browser":{"name":"b","id":"b"}})",
       test::error("missing field `site`")},
      {"site missing its name", R"({"connection_id":"$A","site":{"id":"s"}})",
       test::error("missing field `name`")},
      {"browser of the wrong type",
       R"({"connection_id":"$A","site":["s","s"],"input":{"input_type":"url"},"browser":"b"})",
       test::error(R"(invalid type: string "b", expected struct BrowserInfo)")},
      {"site of the wrong type", R"({"connection_id":"$A","site":1})",
       test::error("invalid type: integer `1`, expected struct SiteInfo")},
      {"not a record", R"(true)",
       test::error("invalid type: boolean `true`, expected struct ConnectPayload")},
  };
  expect_reads<ConnectPayload>(cases);
}

TEST(SiteAndBrowserInfo, NameComesFirst) {
  // The name is the first field, which shows in the errors: {} reports name, not id. The written
  // JSON has id first only because its keys are sorted.
  const ReadCase cases[] = {
      {"written with id first", R"({"name":"n","id":"i"})", R"({"id":"i","name":"n"})"},
      {"missing name", R"({"id":"s"})", test::error("missing field `name`")},
      {"empty object names the name", R"({})", test::error("missing field `name`")},
      {"missing id", R"({"name":"s"})", test::error("missing field `id`")},
      {"array of one", R"(["s"])",
       test::error("invalid length 1, expected struct SiteInfo with 2 elements")},
  };
  expect_reads<SiteInfo>(cases);
  // BrowserInfo is checked here for its own name in the length error; its object and array forms
  // are read as part of ConnectPayload above.
  expect_reads<BrowserInfo>(
      {{"array of one", R"(["b"])",
        test::error("invalid length 1, expected struct BrowserInfo with 2 elements")}});
}

}  // namespace
}  // namespace plx::common
