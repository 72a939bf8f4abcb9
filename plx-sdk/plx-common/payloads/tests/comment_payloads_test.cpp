/*
 * Checks how comment payloads are read, and how processor_copy turns a received batch into the
 * copy for the processor. The reading tests compare tables of inputs with the written form or the
 * error text. The copy tests build a batch with batch_from, answer NG and nickname questions from
 * a UserSettings, and compare the result through copy_wire or the JSON writers. The last tests
 * check that the copy reads back unchanged, that processor_copy_value agrees with writing the
 * record, and that a repeated key in text is refused.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "payload_cases.hpp"
#include "plx/common/payload/comment.hpp"

namespace plx::common {
namespace {

using test::expect_reads;
using test::ReadCase;

// $E is an empty comment batch as a site plugin sends it, $WE the same batch
// as the host writes it back.

TEST(CommentReceivedPayload, Reads) {
  // A short and a long array fail with different messages: one element reports the struct and its
  // 2 elements, three elements report that fewer were expected. An error inside the batch comes
  // through as it is, so a batch without received_at fails with that field's name and no mention
  // of the envelope.
  const ReadCase cases[] = {
      {"upper-case id is written lower-case", R"({"connection_id":"$UA","envelope":$E})",
       R"({"connection_id":"$A","envelope":$WE})"},
      {"array of two", R"(["$A",$E])", R"({"connection_id":"$A","envelope":$WE})"},
      {"the processor copy's extra keys are skipped",
       R"({"connection_id":"$A","envelope":$E,"plx_ng_user_ids":["u"],"site_id":"s","nicknames":{"u":"n"}})",
       R"({"connection_id":"$A","envelope":$WE})"},
      {"both missing names the id", R"({})", test::error("missing field `connection_id`")},
      {"missing envelope", R"({"connection_id":"$A"})", test::error("missing field `envelope`")},
      {"a batch missing a key fails the payload",
       R"({"connection_id":"$A","envelope":{"event_id":"$B","connection_id":"$A","messages":[]}})",
       test::error("missing field `received_at`")},
      {"array of one", R"(["$A"])",
       test::error("invalid length 1, expected struct CommentReceivedPayload with 2 elements")},
      {"array of three", R"(["$A",$E,null])",
       test::error("invalid length 3, expected fewer elements in array")},
      {"a string", R"("x")",
       test::error(R"(invalid type: string "x", expected struct CommentReceivedPayload)")},
  };
  expect_reads<CommentReceivedPayload>(cases);
}

// Unlike CommentReceivedPayload, this record has no array form, so ["$A",$E] fails as a wrong type
// and not as a wrong length.
TEST(ProcessorCommentReceivedPayload, ReadsFromObjectsOnly) {
  // Null is treated field by field: a null site_id counts as absent, but null for nicknames or
  // plx_ng_user_ids is a type error. Those two may be missing, which reads as empty, and empty
  // ones are not written. The NG list keeps its given order, so ["u2","u1"] is not sorted.
  const ReadCase cases[] = {
      {"only the merged fields: empty lists, absent site",
       R"({"connection_id":"$A","envelope":$E})", R"({"connection_id":"$A","envelope":$WE})"},
      {"every field",
       R"({"connection_id":"$A","envelope":$E,"plx_ng_user_ids":["u2","u1"],"site_id":"s","nicknames":{"u1":"n"},"x":1})",
       R"({"connection_id":"$A","envelope":$WE,"nicknames":{"u1":"n"},"plx_ng_user_ids":["u2","u1"],"site_id":"s"})"},
      {"null site is absent", R"({"connection_id":"$A","envelope":$E,"site_id":null})",
       R"({"connection_id":"$A","envelope":$WE})"},
      {"empty lists are left out",
       R"({"connection_id":"$A","envelope":$E,"plx_ng_user_ids":[],"nicknames":{}})",
       R"({"connection_id":"$A","envelope":$WE})"},
      {"numeric site", R"({"connection_id":"$A","envelope":$E,"site_id":5})",
       test::error("invalid type: integer `5`, expected a string")},
      {"numeric nickname", R"({"connection_id":"$A","envelope":$E,"nicknames":{"u":1}})",
       test::error("invalid type: integer `1`, expected a string")},
      {"null nicknames", R"({"connection_id":"$A","envelope":$E,"nicknames":null})",
       test::error("invalid type: null, expected a map")},
      {"null NG list", R"({"connection_id":"$A","envelope":$E,"plx_ng_user_ids":null})",
       test::error("invalid type: null, expected a sequence")},
      {"NG list with a number", R"({"connection_id":"$A","envelope":$E,"plx_ng_user_ids":[1]})",
       test::error("invalid type: integer `1`, expected a string")},
      {"missing envelope", R"({"connection_id":"$A","site_id":"s"})",
       test::error("missing field `envelope`")},
      {"missing id", R"({"envelope":$E})", test::error("missing field `connection_id`")},
      {"array of two", R"(["$A",$E])",
       test::error("invalid type: sequence, expected struct ProcessorCommentReceivedPayload")},
      {"null", R"(null)",
       test::error("invalid type: null, expected struct ProcessorCommentReceivedPayload")},
  };
  expect_reads<ProcessorCommentReceivedPayload>(cases);
}

// Only null and a missing key count as no extra. Any test for truthiness in the writer would lose
// false, 0, "" or {}, which the rows below expect to survive.
TEST(SendCommentPayload, ExtraIsNullWhenMissingAndLeftOutWhenNull) {
  // extra may also be left off the end of an array: ["$A","hi"] reads like the object without it.
  // The text may not, so ["$A"] fails and the message still speaks of 3 elements.
  const ReadCase cases[] = {
      {"no extra", R"({"connection_id":"$A","text":"hi"})",
       R"({"connection_id":"$A","text":"hi"})"},
      {"null extra", R"({"connection_id":"$A","text":"hi","extra":null})",
       R"({"connection_id":"$A","text":"hi"})"},
      {"falsy extras are kept: false", R"({"connection_id":"$A","text":"","extra":false})",
       R"({"connection_id":"$A","extra":false,"text":""})"},
      {"falsy extras are kept: 0", R"({"connection_id":"$A","text":"","extra":0})",
       R"({"connection_id":"$A","extra":0,"text":""})"},
      {"falsy extras are kept: empty text", R"({"connection_id":"$A","text":"","extra":""})",
       R"({"connection_id":"$A","extra":"","text":""})"},
      {"falsy extras are kept: empty object", R"({"connection_id":"$A","text":"","extra":{}})",
       R"({"connection_id":"$A","extra":{},"text":""})"},
      {"array of two", R"(["$A","hi"])", R"({"connection_id":"$A","text":"hi"})"},
      {"array of three", R"(["$A","hi",{"a":1}])",
       R"({"connection_id":"$A","extra":{"a":1},"text":"hi"})"},
      {"array of one", R"(["$A"])",
       test::error("invalid length 1, expected struct SendCommentPayload with 3 elements")},
      {"array of four", R"(["$A","hi",null,null])",
       test::error("invalid length 4, expected fewer elements in array")},
      {"both missing names the id", R"({"extra":1})", test::error("missing field `connection_id`")},
      {"missing text", R"({"connection_id":"$A"})", test::error("missing field `text`")},
      {"null text", R"({"connection_id":"$A","text":null})",
       test::error("invalid type: null, expected a string")},
  };
  expect_reads<SendCommentPayload>(cases);
}

TEST(SetSiteNgUsersPayload, Reads) {
  // In the array form the outer array is the record and the inner one is its only field, so
  // [["a","b"]] gives two users. [[],[]] is a record with one field too many, not two empty lists.
  const ReadCase cases[] = {
      {"array holding the list", R"([["a","b"]])", R"({"user_ids":["a","b"]})"},
      {"object", R"({"user_ids":[]})", R"({"user_ids":[]})"},
      {"empty array", R"([])",
       test::error("invalid length 0, expected struct SetSiteNgUsersPayload with 1 element")},
      {"array of two", R"([[],[]])",
       test::error("invalid length 2, expected fewer elements in array")},
      {"list as a string", R"({"user_ids":"a"})",
       test::error(R"(invalid type: string "a", expected a sequence)")},
      {"missing list", R"({})", test::error("missing field `user_ids`")},
  };
  expect_reads<SetSiteNgUsersPayload>(cases);
}

TEST(SetUserNicknamePayload, ConnectionIsOptionalInBothShapes) {
  // The optional connection_id is last, so an array may stop before it: ["u","n"] and
  // ["u","n",null] read the same. Only the beginning of the UUID error is compared, which leaves
  // the parser's detail after the prefix open.
  const ReadCase cases[] = {
      {"without connection", R"({"user_id":"u","nickname":"n"})",
       R"({"nickname":"n","user_id":"u"})"},
      {"null connection", R"({"user_id":"u","nickname":"n","connection_id":null})",
       R"({"nickname":"n","user_id":"u"})"},
      {"with connection", R"({"user_id":"u","nickname":"n","connection_id":"$UA"})",
       R"({"connection_id":"$A","nickname":"n","user_id":"u"})"},
      {"array of two", R"(["u","n"])", R"({"nickname":"n","user_id":"u"})"},
      {"array of three with null", R"(["u","n",null])", R"({"nickname":"n","user_id":"u"})"},
      {"empty connection is no UUID", R"({"user_id":"u","nickname":"n","connection_id":""})",
       test::error_prefix("UUID parsing failed: ")},
      {"array of one", R"(["u"])",
       test::error("invalid length 1, expected struct SetUserNicknamePayload with 3 elements")},
      {"array of four", R"(["u","n",null,1])",
       test::error("invalid length 4, expected fewer elements in array")},
      {"missing both names the user", R"({})", test::error("missing field `user_id`")},
      {"missing nickname", R"({"user_id":"u"})", test::error("missing field `nickname`")},
  };
  expect_reads<SetUserNicknamePayload>(cases);
}

}  // namespace
}  // namespace plx::common

namespace plx::common {
namespace {

// A batch of chat messages from the given senders, in order.
CommentReceivedPayload batch_from(std::initializer_list<const char*> senders) {
  // Made an array at once, because a default nlohmann::json is null and would stay null if there
  // were no senders.
  nlohmann::json messages = nlohmann::json::array();
  int n = 0;
  for (const char* sender : senders) {
    // Braced lists are evaluated from left to right, so ++n in the id runs before n is read for
    // the timestamp: the first message is m1 with timestamp 1, the second m2 with timestamp 2.
    // display_name and badges use json::array() because bare braces would not give an empty array.
    messages.push_back({{"id", "m" + std::to_string(++n)},
                        {"service", "yt"},
                        {"channel", "c"},
                        {"sender",
                         {{"id", sender},
                          {"display_name", nlohmann::json::array()},
                          {"badges", nlohmann::json::array()}}},
                        {"timestamp", n},
                        {"kind", {{"kind", "chat"}}},
                        {"content", {{"content_type", "empty"}}},
                        {"metadata", nullptr}});
  }
  // Starts from the shared empty batch and replaces only its messages. The id goes in as upper
  // case, while the copies built from it are expected to show the lower-case form.
  nlohmann::json payload = test::value(R"({"connection_id":"$UA","envelope":$E})");
  payload["envelope"]["messages"] = std::move(messages);
  // Going through the reader gives the tests a record as parsing produces it, with defaults filled
  // in, instead of one assembled by hand.
  auto received = read_payload<CommentReceivedPayload>(payload);
  // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. The error text is read only when the check fails, when an error is
  // really there.
  EXPECT_TRUE(received.has_value()) << received.error().text;
  // After a failed read the caller gets an empty payload, so the test goes on and its own
  // comparisons may fail as well.
  return received ? *received : CommentReceivedPayload{};
}

// User settings of one site: NG users and nicknames, counting the questions asked.
struct UserSettings {
  // Both lookups answer only for this site id, so a test notices when processor_copy asks with
  // another one.
  std::string site = "s";
  std::set<std::string> ng{};
  std::map<std::string, std::string> nicknames{};
  // Holds "site/user" for each NG question, in order. Nickname questions are not recorded.
  std::vector<std::string> asked{};

  // The lambda keeps a pointer to this object, so the settings must outlive the lookup and stay in
  // place. The question is noted before the site is compared, which means that a question for a
  // wrong site shows up in asked too.
  NgUserLookup ng_lookup() {
    return [this](std::string_view site_id, std::string_view user) {
      asked.push_back(std::string(site_id) + "/" + std::string(user));
      return site_id == site && ng.contains(std::string(user));
    };
  }
  NicknameLookup nickname_lookup() {
    // The return type is spelled out because the branches return nullopt and a string, from which
    // no common type could be deduced.
    return [this](std::string_view site_id, std::string_view user) -> std::optional<std::string> {
      if (site_id != site) return std::nullopt;
      auto it = nicknames.find(std::string(user));
      if (it == nicknames.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Writes the copy as text with sorted keys and a fixed marker for the batch. The write result is
// dereferenced without a check, so the copy must be one that can be written.
std::string copy_wire(const ProcessorCommentReceivedPayload& copy) {
  // The batch is checked by its own tests; here only what surrounds it.
  auto value = *to_json_value(copy);
  value["envelope"] = "<batch>";
  return json_value_to_text(value);
}

TEST(ProcessorCopy, ListsNgSendersOnceInOrderOfFirstAppearance) {
  // u3 is both NG and nicknamed and must appear in both results, since being NG does not suppress
  // the nickname. u9 has a nickname but sends nothing, so it must not appear.
  UserSettings settings{.ng = {"u1", "u3"},
                        .nicknames = {{"u2", "Two"}, {"u3", "Three"}, {"u9", "Nine"}}};
  // Seven messages come from three named senders: u1 three times, u2 twice, u3 once, and one has
  // an empty id. In order of first appearance that gives u1, u2, u3, of which u1 and u3 are NG.
  const auto copy =
      processor_copy(batch_from({"u1", "u2", "u1", "", "u3", "u1", "u2"}), std::string("s"),
                     settings.ng_lookup(), settings.nickname_lookup());
  EXPECT_EQ(copy_wire(copy), test::with_ids(R"({"connection_id":"$A","envelope":"<batch>",)"
                                            R"("nicknames":{"u2":"Two","u3":"Three"},)"
                                            R"("plx_ng_user_ids":["u1","u3"],"site_id":"s"})"));
  // Every sender once, the empty id never.
  EXPECT_EQ(settings.asked, (std::vector<std::string>{"s/u1", "s/u2", "s/u3"}));
  // Messages of NG users stay in the batch; the copy only lists their senders.
  EXPECT_EQ(copy.envelope.messages.size(), 7u);
}

TEST(ProcessorCopy, WithoutNgSendersOrNicknamesHoldsOnlyTheSite) {
  // The settings are not empty, but their only user, u9, is not among the senders. The result must
  // depend on who wrote in this batch, not on what is stored.
  UserSettings settings{.ng = {"u9"}, .nicknames = {{"u9", "Nine"}}};
  const CommentReceivedPayload received = batch_from({"u1", "u2"});
  const auto copy =
      processor_copy(received, std::string("s"), settings.ng_lookup(), settings.nickname_lookup());
  EXPECT_EQ(copy_wire(copy),
            test::with_ids(R"({"connection_id":"$A","envelope":"<batch>","site_id":"s"})"));
  // The batch goes out as it was read.
  EXPECT_EQ(json_value_to_text(to_json_value(copy)->at("envelope")),
            json_value_to_text(*to_json_value(received.envelope)));
  // The direct text is compared with the received batch's own text placed between the other
  // fields, so it pins the field order and shows that the batch is written the same way inside the
  // copy.
  EXPECT_EQ(*to_json_text(copy), test::with_ids(R"({"connection_id":"$A","envelope":)") +
                                     *to_json_text(received.envelope) + R"(,"site_id":"s"})");
}

TEST(ProcessorCopy, AConnectionWithoutSiteNamesTheUnknownSite) {
  // The site is set to the placeholder id, so u1 counts as NG only if processor_copy passes
  // "__unknown__" to the lookup when it gets no site. Writing the placeholder into site_id alone
  // would not be enough.
  UserSettings settings{.site = "__unknown__", .ng = {"u1"}};
  const auto copy = processor_copy(batch_from({"u1"}), std::nullopt, settings.ng_lookup(),
                                   settings.nickname_lookup());
  EXPECT_EQ(copy_wire(copy),
            test::with_ids(R"({"connection_id":"$A","envelope":"<batch>",)"
                           R"("plx_ng_user_ids":["u1"],"site_id":"__unknown__"})"));
}

TEST(ProcessorCopy, ReadsBackAsWrittenAndAsTheReceivedPayload) {
  UserSettings settings{.ng = {"u1"}, .nicknames = {{"u1", "One"}}};
  const CommentReceivedPayload received = batch_from({"u1", "u2"});
  const auto copy =
      processor_copy(received, std::string("s"), settings.ng_lookup(), settings.nickname_lookup());
  const nlohmann::json wire = *to_json_value(copy);
  // Comparing the whole result with the record also fails when the read returned an error, so no
  // separate check is needed.
  EXPECT_EQ(read_payload<ProcessorCommentReceivedPayload>(wire), copy);
  // The same JSON read as the plain payload skips the NG list, nicknames and site_id, and must
  // equal what was received.
  EXPECT_EQ(read_payload<CommentReceivedPayload>(wire), received);
  const auto from_text = from_json_text<ProcessorCommentReceivedPayload>(json_value_to_text(wire));
  EXPECT_EQ(from_text, copy);
}

// The copy's value is the same whether the received value can be taken over or not.
TEST(ProcessorCopy, ValueFromTheReceivedPayloadAsFromTheRecord) {
  // Starts from the written form, and each later case copies it and changes one thing. Whatever
  // the received value looks like, processor_copy_value must return what writing the copy gives,
  // so the added members have to vanish and the omitted default has to return.
  const nlohmann::json written = *to_json_value(batch_from({"u1", "u2"}));
  struct Case {
    const char* name;
    nlohmann::json received;
  };
  std::vector<Case> cases = {{"written form", written}};
  cases.push_back({"an unknown member", written});
  cases.back().received["extra"] = true;
  cases.push_back({"an unknown member in the batch", written});
  cases.back().received["envelope"]["extra"] = true;
  cases.push_back({"a default left out", written});
  // Reading fills the missing member with its default, so the record writes it although the
  // received value lacks it.
  cases.back().received["envelope"]["messages"][0]["sender"].erase("show_id_with_display_name");
  cases.push_back({"an upper-case connection id", written});
  cases.back().received["connection_id"] = test::value(R"("$UA")");
  cases.push_back({"signed timestamps", written});
  // nlohmann::json keeps signed and unsigned integers as separate types. Storing the number as
  // int64 changes that type while its printed text stays the same.
  for (auto& m : cases.back().received["envelope"]["messages"]) m["timestamp"] = m["timestamp"].get<std::int64_t>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // u1 is NG and u2 has a nickname, so the copy adds all three of its own fields in each case.
    UserSettings settings{.ng = {"u1"}, .nicknames = {{"u2", "Two"}}};
    auto received = read_payload<CommentReceivedPayload>(c.received);
    ASSERT_TRUE(received) << received.error().text;
    const auto copy = processor_copy(*received, std::string("s"), settings.ng_lookup(), settings.nickname_lookup());
    auto value = processor_copy_value(copy, c.received);
    ASSERT_TRUE(value) << value.error().text;
    EXPECT_EQ(json_value_to_text(*value), json_value_to_text(*to_json_value(copy)));
  }
}

TEST(ProcessorCommentReceivedPayload, TextWithARepeatedKeyFails) {
  // The repeated key has to be given as text, because a parsed JSON object holds only one value
  // per key and the repetition would be gone before the record is read.
  const auto read = from_json_text<ProcessorCommentReceivedPayload>(
      test::with_ids(R"({"connection_id":"$A","envelope":$E,"connection_id":"$B"})"));
  // Must stop the test here, since reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().text.starts_with("duplicate field `connection_id`"))
      << read.error().text;
}

}  // namespace
}  // namespace plx::common
