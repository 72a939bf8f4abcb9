// How every record reads what it is given, on each read path: what it takes
// in place of the written form, and the error of each rule family. Errors
// from text and bytes name where the reader stopped; errors from a value do
// not.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "plx/common/model/model.hpp"

namespace plx::common {
namespace {

using namespace test;

// `text` is what text and bytes give: "= <json>" for a record that writes back
// as that JSON value, otherwise the error text. `value` is what the same input
// gives once read into a JSON value; empty when it is the text outcome without
// the position.
struct ReadCase {
    // Becomes part of the test name through name_of, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* label;
    // The same characters go to all three readers, so a difference in outcome comes from the read
    // path alone.
    std::string input;
    // Compared in full, position included. The column tells where the reader stopped, not where
    // the bad value starts: `null` fails at column 4. Changing the length of an input therefore
    // usually means changing its column too.
    std::string text;
    // Needed when the JSON value has lost something the text had, such as a repeated key or the
    // order of members, or when the two paths word an error differently.
    std::string value;
    // Plain function pointers hide the record type, so cases for different records share one
    // struct and one test body. rc fills all three for the same type.
    std::string (*read_text)(const std::string&);
    std::string (*read_bytes)(const std::string&);
    std::string (*read_value)(const std::string&);
};

// Failure output shows the JSON that was read; the function pointers and raw bytes of the struct
// would tell nothing.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.input; }

// Reduces a read result to one string, so that success and failure are compared in the same way.
// On failure this is the bare error text.
template <class T>
std::string outcome(const CodecResult<T>& result) {
    if (!result) return result.error().text;
    auto written = to_json_value(*result);
    // The prefix keeps a record apart from an error text. The record goes through a JSON value, so
    // the expected JSON must have sorted keys and leave out absent optionals, whatever form the
    // input had.
    return "= " + json_value_to_text(*written);
}

// Reads the record straight from characters. Errors on this path end in a line and column.
template <class T>
std::string via_text(const std::string& input) {
    return outcome(from_json_text<T>(input));
}

template <class T>
std::string via_bytes(const std::string& input) {
    // The span only views the characters of input and copies nothing. That is enough because
    // outcome returns a string of its own before input can go away.
    return outcome(from_json_bytes<T>(std::as_bytes(std::span(input.data(), input.size()))));
}

// Reads in two steps, first JSON and then the record. The second step has no text left to point
// into, which is why its errors carry no position.
template <class T>
std::string via_value(const std::string& input) {
    auto value = json_value_from_text(input);
    if (!value) return "not JSON: " + value.error().text;
    return outcome(from_json_value<T>(*value));
}

// T appears in no parameter, so each case has to name it, as in rc<Kind>(...). Leaving out value
// states that the value path gives the same outcome as text, apart from the position.
template <class T>
ReadCase rc(const char* label, std::string input, std::string text, std::string value = {}) {
    // The braces fill ReadCase by position, so this list must follow the order of its fields. The
    // label is kept as a bare pointer and has to outlive the case, which string literals do.
    return {label, std::move(input), std::move(text), std::move(value),
            &via_text<T>, &via_bytes<T>, &via_value<T>};
}

// Derives the expected value outcome from the text outcome, so that most cases need to state only
// one.
std::string without_position(const std::string& text) {
    // A record is returned whole, since its JSON could itself contain the words searched for
    // below.
    if (text.starts_with("= ")) return text;
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

class Reading : public testing::TestWithParam<ReadCase> {};

// Runs one input through the three readers. The checks are EXPECT rather than ASSERT, so a failure
// on one path does not keep the others from being reported.
TEST_P(Reading, GivesTheSameOutcomeOnEveryPath) {
    const auto& c = GetParam();
    EXPECT_EQ(c.read_text(c.input), c.text);
    // Bytes have no expectation of their own: they must match the text outcome down to the column.
    EXPECT_EQ(c.read_bytes(c.input), c.text);
    // An empty value stands for "as text, without the position", so a case cannot use it to expect
    // an empty outcome.
    EXPECT_EQ(c.read_value(c.input), c.value.empty() ? without_position(c.text) : c.value);
}

// Shared by the four suites below. GoogleTest calls it once per case to name the test after its
// label.
const auto name_of = [](const auto& info) { return std::string{info.param.label}; };

using Kind = ProviderMessageKind;

// The tail of an unknown-variant error, compared word for word, so a new kind has to be added here
// as well. As this is a pointer, the cases build a std::string first; adding a literal to it
// directly would not compile.
constexpr const char* kind_tags =
    "expected one of: `chat`, `history_chat`, `monetary`, `moderation`, `system`";
// The same list for the nested action tag; it names actions only, not the outer kinds.
constexpr const char* action_tags = "expected one of: `delete`, `timeout`, `ban`";
// The pieces join into one literal, so the space that ends a piece is part of the expected text.
constexpr const char* system_tags =
    "expected one of: `notice`, `subscription`, `membership`, `message_update`, "
    "`message_delete`, `channel_event`, `placeholder`, `message_delete_all`, "
    "`gift_announcement`";

// Repeated keys fail in text, but a JSON object holds each key once, so the value path sees just
// the last: `kind` given as system, then chat, reads as chat. Sorting matters too: in
// first_bad_member_in_input_order text meets target_user_id first, the value meets duration_sec.
// 9223372036854775808 is one above the i64 maximum and is an invalid value, while
// 18446744073709551616 exceeds 64 bits, is read as floating point and is an invalid type. Array
// lengths leave out the tags: `["moderation","timeout","u1"]` has length 1.
INSTANTIATE_TEST_SUITE_P(
    MessageKinds, Reading,
    testing::Values(
        // What is passed over, and where the tags may stand.
        rc<Kind>("chat_ignores_other_members", R"({"amount":{"x":[1]},"kind":"chat"})",
                 R"(= {"kind":"chat"})"),
        rc<Kind>("nested_tag_before_kind",
                 R"({"target_user_id":"u1","action":"ban","kind":"moderation","duration_sec":30})",
                 R"(= {"action":"ban","kind":"moderation","target_user_id":"u1"})"),
        rc<Kind>("notice_ignores_field_of_other_variant",
                 R"({"system_kind":"notice","target_message_id":"m1","kind":"system"})",
                 R"(= {"kind":"system","system_kind":"notice"})"),
        rc<Kind>("nested_tag_after_fields", R"({"kind":"moderation","target_user_id":"u1","action":"ban"})",
                 R"(= {"action":"ban","kind":"moderation","target_user_id":"u1"})"),
        rc<Kind>("escaped_tag", R"({"kind":"mo\u006eetary","amount":{"currency":"JPY","value_minor":5},"recurring":true})",
                 R"(= {"amount":{"currency":"JPY","value_minor":5},"kind":"monetary","recurring":true})"),
        rc<Kind>("zero_timeout", R"(["moderation","timeout","u1",0])",
                 R"(= {"action":"timeout","duration_sec":0,"kind":"moderation","target_user_id":"u1"})"),
        rc<Kind>("null_tier_is_absent",
                 R"({"kind":"monetary","tier":null,"recurring":false,"amount":["JPY",500]})",
                 R"(= {"amount":{"currency":"JPY","value_minor":500},"kind":"monetary","recurring":false})"),

        // Shape of the kind itself.
        rc<Kind>("plain_string", R"("chat")",
                 R"(invalid type: string "chat", expected internally tagged enum ProviderMessageKind at line 1 column 6)"),
        rc<Kind>("null", "null",
                 "invalid type: null, expected internally tagged enum ProviderMessageKind at line 1 column 4"),
        rc<Kind>("no_tag", "{}", "missing field `kind` at line 1 column 2"),
        rc<Kind>("empty_array", "[]", "missing field `kind` at line 1 column 2"),
        rc<Kind>("tag_in_other_case", R"({"kind":"Chat"})",
                 std::string("unknown variant `Chat`, ") + kind_tags + " at line 1 column 15"),
        rc<Kind>("tag_with_hyphen", R"(["history-chat"])",
                 std::string("unknown variant `history-chat`, ") + kind_tags + " at line 1 column 16"),
        rc<Kind>("tag_null", R"({"kind":null})",
                 "invalid type: null, expected variant identifier at line 1 column 13"),
        rc<Kind>("tag_bool", R"({"kind":true})",
                 "invalid type: boolean `true`, expected variant identifier at line 1 column 13"),
        rc<Kind>("tag_twice", R"({"kind":"system","kind":"chat"})",
                 "duplicate field `kind` at line 1 column 31", R"(= {"kind":"chat"})"),
        rc<Kind>("tag_repeated_after_unit", R"({"kind":"chat","x":[1],"kind":"chat"})",
                 "duplicate field `kind` at line 1 column 37", R"(= {"kind":"chat"})"),
        rc<Kind>("tag_repeated_after_nested",
                 R"({"kind":"moderation","action":"ban","target_user_id":"u1","kind":"moderation"})",
                 "duplicate field `kind` at line 1 column 78",
                 R"(= {"action":"ban","kind":"moderation","target_user_id":"u1"})"),
        rc<Kind>("malformed_after_tag", R"({"kind":"chat","x":})", "expected value at line 1 column 20",
                 "not JSON: expected value at line 1 column 20"),
        rc<Kind>("unit_with_data", R"(["chat",1])",
                 "invalid length 1, expected 0 elements in sequence at line 1 column 10"),

        // Money.
        rc<Kind>("no_amount", R"({"kind":"monetary","recurring":true})",
                 "missing field `amount` at line 1 column 36"),
        rc<Kind>("no_recurring", R"({"kind":"monetary","amount":["JPY",1]})",
                 "missing field `recurring` at line 1 column 38"),
        rc<Kind>("recurring_null", R"({"kind":"monetary","amount":["JPY",1],"recurring":null})",
                 "invalid type: null, expected a boolean at line 1 column 55"),
        rc<Kind>("amount_not_a_record", R"({"kind":"monetary","amount":"500","recurring":true})",
                 R"(invalid type: string "500", expected struct Money at line 1 column 51)"),
        rc<Kind>("no_value_minor", R"({"kind":"monetary","amount":{"currency":"JPY"},"recurring":true})",
                 "missing field `value_minor` at line 1 column 64"),
        rc<Kind>("value_minor_too_large",
                 R"({"kind":"monetary","amount":["JPY",9223372036854775808],"recurring":true})",
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 73"),
        rc<Kind>("value_minor_whole_float", R"({"kind":"monetary","amount":["JPY",500.0],"recurring":true})",
                 "invalid type: floating point `500.0`, expected i64 at line 1 column 59"),
        rc<Kind>("value_minor_string", R"({"kind":"monetary","amount":["JPY","500"],"recurring":true})",
                 R"(invalid type: string "500", expected i64 at line 1 column 59)"),
        rc<Kind>("first_bad_member_by_key",
                 R"({"amount":["JPY",1.5],"kind":"monetary","recurring":"yes"})",
                 "invalid type: floating point `1.5`, expected i64 at line 1 column 58"),
        rc<Kind>("money_array_short", R"(["monetary",["JPY"],null,false])",
                 "invalid length 1, expected struct Money with 2 elements at line 1 column 31"),
        rc<Kind>("monetary_array_short", R"(["monetary",["JPY",500],null])",
                 "invalid length 2, expected struct MonetaryInfo with 3 elements at line 1 column 29"),
        rc<Kind>("monetary_array_long", R"(["monetary",["JPY",500],null,false,0])",
                 "invalid length 4, expected fewer elements in array at line 1 column 37"),

        // Moderation actions.
        rc<Kind>("no_action", R"({"kind":"moderation"})", "missing field `action` at line 1 column 21"),
        rc<Kind>("action_in_other_case", R"({"kind":"moderation","action":"Ban","target_user_id":"u1"})",
                 std::string("unknown variant `Ban`, ") + action_tags + " at line 1 column 58"),
        rc<Kind>("action_number", R"({"kind":"moderation","action":1})",
                 "invalid type: integer `1`, expected variant identifier at line 1 column 32"),
        rc<Kind>("action_twice",
                 R"({"kind":"moderation","action":"ban","action":"timeout","target_user_id":"u1","duration_sec":1})",
                 "duplicate field `action` at line 1 column 94",
                 R"(= {"action":"timeout","duration_sec":1,"kind":"moderation","target_user_id":"u1"})"),
        rc<Kind>("timeout_without_duration", R"({"kind":"moderation","action":"timeout","target_user_id":"u1"})",
                 "missing field `duration_sec` at line 1 column 62"),
        rc<Kind>("timeout_without_fields", R"({"kind":"moderation","action":"timeout"})",
                 "missing field `target_user_id` at line 1 column 40"),
        rc<Kind>("duration_negative",
                 R"({"kind":"moderation","action":"timeout","target_user_id":"u1","duration_sec":-1})",
                 "invalid value: integer `-1`, expected u64 at line 1 column 80"),
        rc<Kind>("duration_fraction",
                 R"({"kind":"moderation","action":"timeout","target_user_id":"u1","duration_sec":60.5})",
                 "invalid type: floating point `60.5`, expected u64 at line 1 column 82"),
        rc<Kind>("duration_exponent",
                 R"({"kind":"moderation","action":"timeout","target_user_id":"u1","duration_sec":6e1})",
                 "invalid type: floating point `60.0`, expected u64 at line 1 column 81"),
        rc<Kind>("duration_string",
                 R"({"kind":"moderation","action":"timeout","target_user_id":"u1","duration_sec":"60"})",
                 R"(invalid type: string "60", expected u64 at line 1 column 82)"),
        rc<Kind>("duration_beyond_64_bits",
                 R"({"kind":"moderation","action":"timeout","target_user_id":"u1","duration_sec":18446744073709551616})",
                 "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 98"),
        rc<Kind>("first_bad_member_in_input_order",
                 R"({"target_user_id":5,"duration_sec":"x","action":"timeout","kind":"moderation"})",
                 "invalid type: integer `5`, expected a string at line 1 column 78",
                 R"(invalid type: string "x", expected u64)"),
        rc<Kind>("delete_target_not_text", R"(["moderation","delete",7])",
                 "invalid type: integer `7`, expected a string at line 1 column 25"),
        rc<Kind>("moderation_array_without_action", R"(["moderation"])",
                 "missing field `action` at line 1 column 14"),
        rc<Kind>("timeout_array_short", R"(["moderation","timeout","u1"])",
                 "invalid length 1, expected struct variant ModerationAction::Timeout with 2 elements at line 1 column 29"),
        rc<Kind>("delete_array_short", R"(["moderation","delete"])",
                 "invalid length 0, expected struct variant ModerationAction::Delete with 1 element at line 1 column 23"),
        rc<Kind>("ban_array_long", R"(["moderation","ban","u1","x"])",
                 "invalid length 2, expected 1 element in sequence at line 1 column 29"),

        // System kinds.
        rc<Kind>("no_system_kind", R"({"kind":"system"})", "missing field `system_kind` at line 1 column 17"),
        rc<Kind>("system_kind_in_other_case", R"({"kind":"system","system_kind":"Notice"})",
                 std::string("unknown variant `Notice`, ") + system_tags + " at line 1 column 40"),
        rc<Kind>("system_kind_hyphen", R"(["system","message-delete","m1"])",
                 std::string("unknown variant `message-delete`, ") + system_tags + " at line 1 column 32"),
        rc<Kind>("delete_without_target", R"({"kind":"system","system_kind":"message_delete"})",
                 "missing field `target_message_id` at line 1 column 48"),
        rc<Kind>("delete_all_with_wrong_key",
                 R"({"kind":"system","system_kind":"message_delete_all","target_user_id":"u1"})",
                 "missing field `user_id` at line 1 column 74"),
        rc<Kind>("later_system_kind_wins_in_value",
                 R"({"kind":"system","system_kind":"notice","system_kind":"message_delete"})",
                 "duplicate field `system_kind` at line 1 column 71",
                 "missing field `target_message_id`"),
        rc<Kind>("system_array_without_tag", R"(["system"])", "missing field `system_kind` at line 1 column 10"),
        rc<Kind>("unit_system_kind_with_data", R"(["system","placeholder","x"])",
                 "invalid length 1, expected 0 elements in sequence at line 1 column 28"),
        rc<Kind>("update_array_short", R"(["system","message_update"])",
                 "invalid length 0, expected struct variant SystemKind::MessageUpdate with 1 element at line 1 column 27"),
        rc<Kind>("update_array_long", R"(["system","message_update","m1","m2"])",
                 "invalid length 2, expected 1 element in sequence at line 1 column 37")),
    name_of);

// A null width counts as absent, but a null part list is refused. 4294967296 is one above the u32
// maximum and -1 lies below its range, so both are invalid values; 16.0 is whole yet still an
// invalid type. With content type empty, the text member is passed over unread, so the 5 inside it
// causes no error. Errors inside a tagged union are placed at the end of that union: the unknown
// `bold` is reported at column 75, the closing brace of the whole content.
INSTANTIATE_TEST_SUITE_P(
    RichText, Reading,
    testing::Values(
        rc<MessagePart>("tag_after_fields", R"({"text":"a","color":"red","type":"text"})",
                        R"(= {"text":"a","type":"text"})"),
        rc<MessagePart>("null_sizes_are_absent", R"({"type":"image","url":"u","width":null})",
                        R"(= {"type":"image","url":"u"})"),
        rc<MessagePart>("not_an_object", "5",
                        "invalid type: integer `5`, expected internally tagged enum MessagePart at line 1 column 1"),
        rc<MessagePart>("no_type", R"({"text":"a"})", "missing field `type` at line 1 column 12"),
        rc<MessagePart>("type_in_other_case", R"({"type":"Text","text":"a"})",
                        "unknown variant `Text`, expected one of: `text`, `image` at line 1 column 26"),
        rc<MessagePart>("image_without_url", R"({"type":"image","width":1})",
                        "missing field `url` at line 1 column 26"),
        rc<MessagePart>("url_twice", R"({"type":"image","url":"a","url":"b"})",
                        "duplicate field `url` at line 1 column 36", R"(= {"type":"image","url":"b"})"),
        rc<MessagePart>("width_too_large", R"({"type":"image","url":"u","width":4294967296})",
                        "invalid value: integer `4294967296`, expected u32 at line 1 column 45"),
        rc<MessagePart>("height_negative", R"({"type":"image","url":"u","height":-1})",
                        "invalid value: integer `-1`, expected u32 at line 1 column 38"),
        rc<MessagePart>("width_whole_float", R"({"type":"image","url":"u","width":16.0})",
                        "invalid type: floating point `16.0`, expected u32 at line 1 column 39"),
        rc<MessagePart>("alt_not_text", R"({"type":"image","url":"u","alt":false})",
                        "invalid type: boolean `false`, expected a string at line 1 column 38"),
        rc<MessagePart>("image_array_short", R"(["image","u"])",
                        "invalid length 1, expected struct variant MessagePart::Image with 4 elements at line 1 column 13"),
        rc<MessagePart>("text_array_short", R"(["text"])",
                        "invalid length 0, expected struct variant MessagePart::Text with 1 element at line 1 column 8"),
        rc<MessagePart>("text_array_long", R"(["text","a","b"])",
                        "invalid length 2, expected 1 element in sequence at line 1 column 16"),
        rc<ProviderContent>("empty_skips_text", R"({"text":[5],"content_type":"empty"})",
                            R"(= {"content_type":"empty"})"),
        rc<ProviderContent>("unknown_content_type", R"({"content_type":"delete"})",
                            "unknown variant `delete`, expected one of: `empty`, `text` at line 1 column 25"),
        rc<ProviderContent>("no_content_type", R"({"text":[]})", "missing field `content_type` at line 1 column 11"),
        rc<ProviderContent>("text_without_text", R"({"content_type":"text"})",
                            "missing field `text` at line 1 column 23"),
        rc<ProviderContent>("text_null", R"({"content_type":"text","text":null})",
                            "invalid type: null, expected a sequence at line 1 column 35"),
        rc<ProviderContent>("one_bad_part_fails_the_text",
                            R"({"content_type":"text","text":[{"type":"text","text":"a"},{"type":"bold"}]})",
                            "unknown variant `bold`, expected one of: `text`, `image` at line 1 column 75"),
        rc<ProviderContent>("empty_with_data", R"(["empty",[]])",
                            "invalid length 1, expected 0 elements in sequence at line 1 column 12")),
    name_of);

// Roles in the order the error lists them; the text must match exactly.
constexpr const char* role_texts =
    "expected one of: `streamer`, `moderator`, `vip`, `subscriber`, `member`, `viewer`, `staff`";

// Completes a sender whose required members are already there. The argument must be empty or start
// with a comma.
std::string sender_with(const std::string& members) {
    // This start is 40 characters long, so added members begin at column 41. With
    // `,"show_id_with_display_name":null` the null ends at column 73, which is the column that
    // case expects.
    return R"({"id":"u1","display_name":[],"badges":[])" + members + "}";
}

// A sender has no tag, so an error points at the member itself: the bad avatar_url stops at column
// 15, before the missing id is noticed. In an array optional values must still be written, as
// null, so five elements are too few. `["u1",[]]` reports length 3, not 2: the third element has a
// default, the fourth has none. For a seventh element the text reader stops on it with trailing
// characters, while the value path knows the full length and reports 7. A role may also be an
// object whose single key maps to null.
INSTANTIATE_TEST_SUITE_P(
    Senders, Reading,
    testing::Values(
        rc<ProviderSender>("defaults_and_absent_values", R"({"badges":[],"display_name":[],"id":"u1","role":null,"avatar_url":null,"extra":{}})",
                           R"(= {"badges":[],"display_name":[],"id":"u1","show_id_with_display_name":false})"),
        rc<ProviderSender>("role_as_single_key_object", sender_with(R"(,"role":{"vip":null})"),
                           R"(= {"badges":[],"display_name":[],"id":"u1","role":"vip","show_id_with_display_name":false})"),
        rc<ProviderSender>("show_id_null", sender_with(R"(,"show_id_with_display_name":null)"),
                           "invalid type: null, expected a boolean at line 1 column 73"),
        rc<ProviderSender>("role_in_other_case", sender_with(R"(,"role":"Moderator")"),
                           std::string("unknown variant `Moderator`, ") + role_texts + " at line 1 column 59"),
        rc<ProviderSender>("role_object_with_two_keys", sender_with(R"(,"role":{"vip":null,"staff":null})"),
                           "invalid value: map, expected map with a single key at line 1 column 68"),
        rc<ProviderSender>("role_object_with_value", sender_with(R"(,"role":{"vip":1})"),
                           "invalid type: integer `1`, expected unit variant at line 1 column 56"),
        rc<ProviderSender>("display_name_null", R"({"id":"u1","display_name":null,"badges":[]})",
                           "invalid type: null, expected a sequence at line 1 column 30"),
        rc<ProviderSender>("display_name_bad_part", R"({"id":"u1","display_name":[{"type":"image"}],"badges":[]})",
                           "missing field `url` at line 1 column 43"),
        rc<ProviderSender>("no_badges", R"({"id":"u1","display_name":[]})", "missing field `badges` at line 1 column 29"),
        rc<ProviderSender>("bad_value_before_missing_field", R"({"avatar_url":5,"display_name":[],"badges":[]})",
                           "invalid type: integer `5`, expected a string at line 1 column 15"),
        rc<ProviderSender>("array_without_picture", R"(["u1",[],false,[],null])",
                           "invalid length 5, expected struct ProviderSender with 6 elements at line 1 column 23"),
        rc<ProviderSender>("array_stops_before_default", R"(["u1",[]])",
                           "invalid length 3, expected struct ProviderSender with 6 elements at line 1 column 9"),
        rc<ProviderSender>("array_too_long", R"(["u1",[],false,[],null,null,1])",
                           "trailing characters at line 1 column 29",
                           "invalid length 7, expected fewer elements in array"),
        rc<ProviderBadge>("badge_not_a_record", R"("b")",
                          R"(invalid type: string "b", expected struct ProviderBadge at line 1 column 3)"),
        rc<ProviderBadge>("badge_without_name", R"({"id":"b1","image_url":null})",
                          "missing field `name` at line 1 column 28"),
        rc<ProviderBadge>("badge_id_twice", R"({"id":"a","name":"n","id":"b"})",
                          "duplicate field `id` at line 1 column 26", R"(= {"id":"b","name":"n"})"),
        rc<ProviderBadge>("badge_array_short", R"(["b1","Mod"])",
                          "invalid length 2, expected struct ProviderBadge with 3 elements at line 1 column 12")),
    name_of);

// Gives a valid message that lacks one top-level member, so a missing field is its only defect.
std::string message_without(const std::string& key) {
    // The full message is 257 characters long. Without `,"metadata":null` it has 241 and without
    // `"kind":{"kind":"chat"},` 234, which are the columns the two cases expect.
    auto value = json_value_from_text(message_object("m1", R"({"kind":"chat"})"));
    // Erasing a key that is not there changes nothing, so a misspelt key would leave a message
    // that reads well and fails its case.
    value->erase(key);
    // Written from a JSON value, so the remaining keys are sorted; message_object has them in that
    // order already.
    return json_value_to_text(*value);
}

// Identifiers may come in braces, in upper case, as a URN or without hyphens, and are written back
// in lower case with hyphens. A wrong type is reported as soon as it is met: `{"received_at":1.5}`
// gives the type error although the other members are missing too. When several members are
// missing, only one is named: without service and metadata the error is about service, although
// metadata sorts first. An envelope array needs all five elements, so four are refused, and a
// sixth ends the text path with trailing characters but gives length 6 on the value path.
INSTANTIATE_TEST_SUITE_P(
    Batches, Reading,
    testing::Values(
        rc<PlxEnvelope>(
            "identifiers_in_other_forms",
            R"({"event_id":"{6F1C0A6E-2B7D-4C1E-9A53-0D2E8F4B7A10}","connection_id":"urn:uuid:0b8e1f2a-3c4d-4e5f-8a9b-112233445566",)"
            R"("messages":[],"received_at":0,"raw_message":null,"foo":[1,{"x":null}]})",
            "= " + envelope_object("")),
        rc<PlxEnvelope>("identifier_without_hyphens",
                        R"({"event_id":"6f1c0a6e2b7d4c1e9a530d2e8f4b7a10","connection_id":")" + connection_id +
                            R"(","messages":[],"received_at":0})",
                        "= " + envelope_object("")),
        rc<PlxEnvelope>("batch_not_a_record", "5", "invalid type: integer `5`, expected struct PlxEnvelope at line 1 column 1"),
        rc<PlxEnvelope>("no_event_id", R"({"connection_id":")" + connection_id + R"(","messages":[],"received_at":0})",
                        "missing field `event_id` at line 1 column 86"),
        rc<PlxEnvelope>("event_id_not_text", R"({"event_id":5})",
                        "invalid type: integer `5`, expected a formatted UUID string at line 1 column 13"),
        rc<PlxEnvelope>("event_id_not_uuid", R"({"event_id":"6f1c0a6e-2b7d-4c1e-9a53-0d2e8f4b7a1"})",
                        "UUID parsing failed: invalid length of group 5: expected 12, found 11 at line 1 column 49"),
        rc<PlxEnvelope>("messages_null", R"({"messages":null})",
                        "invalid type: null, expected a sequence at line 1 column 16"),
        rc<PlxEnvelope>("received_at_fraction", R"({"received_at":1.5})",
                        "invalid type: floating point `1.5`, expected i64 at line 1 column 18"),
        rc<PlxEnvelope>("received_at_exponent", R"({"received_at":1e3})",
                        "invalid type: floating point `1000.0`, expected i64 at line 1 column 18"),
        rc<PlxEnvelope>("received_at_too_large", R"({"received_at":9223372036854775808})",
                        "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"),
        rc<PlxEnvelope>("array_short", R"(["6f1c0a6e2b7d4c1e9a530d2e8f4b7a10","6f1c0a6e2b7d4c1e9a530d2e8f4b7a10",[],0])",
                        "invalid length 4, expected struct PlxEnvelope with 5 elements at line 1 column 76"),
        rc<PlxEnvelope>("array_long",
                        R"(["6f1c0a6e2b7d4c1e9a530d2e8f4b7a10","6f1c0a6e2b7d4c1e9a530d2e8f4b7a10",[],0,null,null])",
                        "trailing characters at line 1 column 82",
                        "invalid length 6, expected fewer elements in array"),
        rc<ProviderMessage>("no_metadata", message_without("metadata"),
                            "missing field `metadata` at line 1 column 241"),
        rc<ProviderMessage>("no_kind", message_without("kind"), "missing field `kind` at line 1 column 234"),
        rc<ProviderMessage>("no_service_nor_metadata",
                            R"({"id":"m1","channel":"c","sender":{"id":"","display_name":[],"badges":[]},)"
                            R"("timestamp":0,"kind":{"kind":"chat"},"content":{"content_type":"empty"}})",
                            "missing field `service` at line 1 column 146"),
        rc<ProviderMessage>("kind_as_string", R"({"kind":"chat"})",
                            R"(invalid type: string "chat", expected internally tagged enum ProviderMessageKind at line 1 column 14)"),
        rc<ProviderMessage>("timestamp_as_digits", R"({"timestamp":"1700000000"})",
                            R"(invalid type: string "1700000000", expected i64 at line 1 column 25)"),
        rc<ProviderMessage>("message_not_a_record", "null",
                            "invalid type: null, expected struct ProviderMessage at line 1 column 4")),
    name_of);

}  // namespace
}  // namespace plx::common
