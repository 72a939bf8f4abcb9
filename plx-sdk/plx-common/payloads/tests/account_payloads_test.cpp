/*
 * Checks how the account, schema and URL payloads are read from JSON and written back. Each table
 * row holds a label, an input and either the JSON expected after a round trip or the error text,
 * and expect_reads runs a whole table against one payload type. Expected JSON in the tables has
 * its keys in alphabetical order, while the checks built on test::text pin the order in which the
 * record itself writes its fields. Records are read from an object or from an array that gives the
 * fields by position, so many tables cover both shapes.
 */
#include <gtest/gtest.h>

#include <plx/common/payload/account.hpp>

#include "payload_cases.hpp"

namespace plx::common {
namespace {

using test::expect_reads;
using test::ReadCase;

// Account may be missing or null in an object, and either way it is left out on writing. Once a
// value is given it must be a full account: a plain string, a short array or an object without
// display_name fails the whole payload.
TEST(UpdateConnectionAccountPayload, AccountIsOptionalInEitherShape) {
  // An account array needs its third element even when there is no picture: ["u1","Name",null]
  // reads, ["u1","Name"] fails with length 2. The outer payload follows the same rule, so ["$A"]
  // fails although an object holding only the id is accepted.
  const ReadCase cases[] = {
      {"missing account", R"({"connection_id":"$A"})", R"({"connection_id":"$A"})"},
      {"null account", R"({"connection_id":"$A","account":null})", R"({"connection_id":"$A"})"},
      {"account as an array without a picture",
       R"({"connection_id":"$A","account":["u1","Name",null]})",
       R"({"account":{"display_name":"Name","user_id":"u1"},"connection_id":"$A"})"},
      {"account object with a picture",
       R"({"connection_id":"$A","account":{"user_id":"u1","display_name":"N","avatar_url":"https://a/p.png"}})",
       R"({"account":{"avatar_url":"https://a/p.png","display_name":"N","user_id":"u1"},"connection_id":"$A"})"},
      {"account as a string", R"({"connection_id":"$A","account":"x"})",
       test::error(R"(invalid type: string "x", expected struct AccountInfo)")},
      {"account array of two", R"({"connection_id":"$A","account":["u1","Name"]})",
       test::error("invalid length 2, expected struct AccountInfo with 3 elements")},
      {"account without display name", R"({"connection_id":"$A","account":{"user_id":"u1"}})",
       test::error("missing field `display_name`")},
      {"account without either name names the user id", R"({"connection_id":"$A","account":{}})",
       test::error("missing field `user_id`")},
      {"array of one", R"(["$A"])",
       test::error(
           "invalid length 1, expected struct UpdateConnectionAccountPayload with 2 elements")},
  };
  expect_reads<UpdateConnectionAccountPayload>(cases);
}

// Compares raw text, so the order of the keys counts here: user_id, then display_name, then
// avatar_url. The tables above cannot show this, as their expected JSON is sorted.
TEST(AccountInfo, TextKeepsDeclaredOrder) {
  // An unset avatar_url leaves no key behind, not even a null.
  EXPECT_EQ(test::text(AccountInfo{.user_id = "u1", .display_name = "N"}),
            R"({"user_id":"u1","display_name":"N"})");
  EXPECT_EQ(test::text(AccountInfo{.user_id = "u1", .display_name = "N", .avatar_url = "a"}),
            R"({"user_id":"u1","display_name":"N","avatar_url":"a"})");
}

// The reason may be left out of an object but not out of an array: ["$A",true] fails with length 2
// of 3. can_post must be a JSON boolean, and the text "yes" is not converted.
TEST(UpdateConnectionCommentAvailabilityPayload, Reads) {
  const ReadCase cases[] = {
      {"without reason", R"({"connection_id":"$A","can_post":false})",
       R"({"can_post":false,"connection_id":"$A"})"},
      {"with reason", R"(["$A",true,"r"])",
       R"({"can_post":true,"connection_id":"$A","reason":"r"})"},
      {"can post as a string", R"({"connection_id":"$A","can_post":"yes"})",
       test::error(R"(invalid type: string "yes", expected a boolean)")},
      {"missing can post", R"({"connection_id":"$A"})", test::error("missing field `can_post`")},
      {"array of two", R"(["$A",true])",
       test::error("invalid length 2, expected struct UpdateConnectionCommentAvailabilityPayload "
                   "with 3 elements")},
  };
  expect_reads<UpdateConnectionCommentAvailabilityPayload>(cases);
}

// Null means two different things here. For schema it is a value that is kept and written back as
// null; for ui_schema it means absent, and the key disappears. A missing schema key is therefore
// an error, while "schema":null is not.
TEST(SchemaPayloads, SchemaIsRequiredAndMayBeNull) {
  // With both required keys missing, the error names connection_id, since only the first missing
  // field is reported.
  const ReadCase cases[] = {
      {"null schema is held", R"({"connection_id":"$A","schema":null})",
       R"({"connection_id":"$A","schema":null})"},
      {"null ui schema is absent", R"({"connection_id":"$A","schema":{},"ui_schema":null})",
       R"({"connection_id":"$A","schema":{}})"},
      {"all four fields",
       R"({"connection_id":"$A","schema":{},"ui_schema":{"a":1},"initial_data":{"url":""}})",
       R"({"connection_id":"$A","initial_data":{"url":""},"schema":{},"ui_schema":{"a":1}})"},
      {"missing schema", R"({"connection_id":"$A"})", test::error("missing field `schema`")},
      {"missing both names the id", R"({})", test::error("missing field `connection_id`")},
  };
  // One table serves both types because none of its expected errors contains a struct name. A row
  // whose message names the struct has to go into a check for a single type, as the array row
  // below does.
  expect_reads<ConnectionInputSchemaPayload>(cases);
  expect_reads<SendCommentSchemaPayload>(cases);
  expect_reads<SendCommentSchemaPayload>(
      {{"array of two", R"(["$A",{}])",
        test::error("invalid length 2, expected struct SendCommentSchemaPayload "
                    "with 4 elements")}});

  // The request needs only the id. A browser key sent along with it is accepted and dropped, so it
  // does not come back in the written form.
  const ReadCase requests[] = {
      {"object", R"({"connection_id":"$A","browser":{"id":"b","name":"b"}})",
       R"({"connection_id":"$A"})"},
      {"empty array", R"([])",
       test::error("invalid length 0, expected struct GetSendCommentSchemaPayload with 1 element")},
  };
  expect_reads<GetSendCommentSchemaPayload>(requests);
}

// Two orders meet in this text. The record writes connection_id, schema and ui_schema as declared,
// while the keys inside schema come out sorted: type is given first below, yet required is written
// first.
TEST(SendCommentSchemaPayload, TextKeepsDeclaredOrder) {
  // nlohmann::json turns the nested braces into an object with two members, and {"text"} into an
  // array of one. ui_schema is set to an empty object, which counts as present and is written as
  // {}, while the unset initial_data is left out.
  const SendCommentSchemaPayload payload{.connection_id = test::id_a(),
                                         .schema = {{"type", "object"}, {"required", {"text"}}},
                                         .ui_schema = nlohmann::json::object()};
  EXPECT_EQ(
      test::text(payload),
      test::with_ids(
          R"({"connection_id":"$A","schema":{"required":["text"],"type":"object"},"ui_schema":{}})"));
}

TEST(FetchAccountInfoRequestPayload, ReadsTheSitePluginFormToo) {
  // The browser key stands before the id in both rows. Skipping it must neither disturb the
  // reading of connection_id nor hide that the id is missing.
  const ReadCase cases[] = {
      {"browser is skipped", R"({"browser":{"id":"b1","name":"b1"},"connection_id":"$A"})",
       R"({"connection_id":"$A"})"},
      {"missing id", R"({"browser":{"id":"b1","name":"b1"}})",
       test::error("missing field `connection_id`")},
  };
  expect_reads<FetchAccountInfoRequestPayload>(cases);
}

TEST(UrlPayloads, Read) {
  const ReadCase detect[] = {
      {"object", R"({"url":"https://x"})", R"({"url":"https://x"})"},
      {"missing url", R"({})", test::error("missing field `url`")},
  };
  expect_reads<DetectUrlPayload>(detect);

  // By position supported comes first and site_id second, so [true,"s"] gives the site "s".
  // Leaving the site out works only in the object form: {"supported":true} reads, [true] fails
  // with length 1.
  const ReadCase result[] = {
      {"array with a site", R"([true,"s"])", R"({"site_id":"s","supported":true})"},
      {"array with null", R"([false,null])", R"({"supported":false})"},
      {"supported without a site", R"({"supported":true})", R"({"supported":true})"},
      {"array of one", R"([true])",
       test::error("invalid length 1, expected struct CanHandleUrlResultPayload with 2 elements")},
      {"site only", R"({"site_id":"s"})", test::error("missing field `supported`")},
      {"supported as a string", R"({"supported":"true"})",
       test::error(R"(invalid type: string "true", expected a boolean)")},
  };
  expect_reads<CanHandleUrlResultPayload>(result);
}

}  // namespace
}  // namespace plx::common
