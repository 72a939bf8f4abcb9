// Every record and every variant read in both of its shapes, on every read
// path, and written back.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "plx/common/model/model.hpp"

namespace plx::common {
namespace {

using namespace test;

// Holds one case of a parameterised suite that serves many record types at once. The type is kept
// only in `run`, a pointer to the `check_round_trip` instance chosen by `rt`, so cases for
// different types fit in one list. The test body hands the case to its own `run`, which reads both
// texts on each path, compares the records and writes the result back. Since `object` is compared
// character for character with the written text, it must have no spaces and its members in
// alphabetical order.
struct RoundTrip {
    const char* label;
    std::string object;  // as a JSON value writes it back
    std::string array;   // the same record in its array shape
    void (*run)(const RoundTrip&);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `RoundTrip`. Without it a failing case would be printed as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.object; }

// Views the characters of `text` without copying them, so the string must outlive the span. The
// terminating null is not part of it.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Gives the record read from text after holding the byte and JSON value results against it. Uses
// EXPECT throughout because the ASSERT macros need a function returning void.
template <class T>
T read_on_every_path(const std::string& text) {
    auto from_text = from_json_text<T>(text);
    EXPECT_TRUE(from_text) << from_text.error().text;
    auto from_bytes = from_json_bytes<T>(bytes_of(text));
    EXPECT_TRUE(from_bytes) << from_bytes.error().text;
    auto value = json_value_from_text(text);
    EXPECT_TRUE(value) << value.error().text;
    auto from_value = from_json_value<T>(*value);
    EXPECT_TRUE(from_value) << from_value.error().text;
    // The failure is already recorded above; the early return keeps the comparisons from
    // dereferencing an empty result.
    if (!from_text || !from_bytes || !from_value) return T{};
    EXPECT_EQ(*from_bytes, *from_text);
    EXPECT_EQ(*from_value, *from_text);
    return *from_text;
}

// Both shapes must give equal records, but only the object shape is ever written: `["chat"]` is
// accepted as input, and `{"kind":"chat"}` is what comes out.
template <class T>
void check_round_trip(const RoundTrip& c) {
    const T from_object = read_on_every_path<T>(c.object);
    const T from_array = read_on_every_path<T>(c.array);
    EXPECT_EQ(from_array, from_object);

    auto written = to_json_value(from_object);
    // Stops here on a failed write, since the next line dereferences the result.
    ASSERT_TRUE(written);
    // Comparing text rather than values also catches an absent optional written as null, or an
    // integer written as 5.0.
    EXPECT_EQ(json_value_to_text(*written), c.object);
}

// `T` appears in no parameter, so each call must name it. The label is kept as a pointer and
// becomes the test's name: pass a literal of letters, digits and underscores that is unique within
// its suite.
template <class T>
RoundTrip rt(const char* label, std::string object, std::string array) {
    return RoundTrip{label, std::move(object), std::move(array), &check_round_trip<T>};
}

class RoundTrips : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, ReadInBothShapesAndWrittenBack) { GetParam().run(GetParam()); }

using Kind = ProviderMessageKind;

// In the array shape the tag comes first, followed by a second tag for moderation and system
// kinds, then the fields by position. A missing optional holds its place with null:
// `["monetary",["JPY",500],null,false]` has no tier, and the object leaves that member out, while
// an empty tier is kept as "". Nested records may use either shape, as the amount in
// `monetary_tier` does. The numbers sit at the limits of their types: -9223372036854775808 for a
// signed 64-bit amount, 18446744073709551615 for an unsigned 64-bit duration.
INSTANTIATE_TEST_SUITE_P(
    MessageKinds, RoundTrips,
    testing::Values(
        rt<Kind>("chat", R"({"kind":"chat"})", R"(["chat"])"),
        rt<Kind>("history_chat", R"({"kind":"history_chat"})", R"(["history_chat"])"),
        rt<Kind>("monetary",
                 R"({"amount":{"currency":"JPY","value_minor":500},"kind":"monetary","recurring":false})",
                 R"(["monetary",["JPY",500],null,false])"),
        rt<Kind>("monetary_tier",
                 R"({"amount":{"currency":"","value_minor":-9223372036854775808},"kind":"monetary","recurring":true,"tier":""})",
                 R"(["monetary",{"currency":"","value_minor":-9223372036854775808},"",true])"),
        rt<Kind>("delete", R"({"action":"delete","kind":"moderation","target_message_id":"m1"})",
                 R"(["moderation","delete","m1"])"),
        rt<Kind>("timeout",
                 R"({"action":"timeout","duration_sec":18446744073709551615,"kind":"moderation","target_user_id":"u1"})",
                 R"(["moderation","timeout","u1",18446744073709551615])"),
        rt<Kind>("ban", R"({"action":"ban","kind":"moderation","target_user_id":""})",
                 R"(["moderation","ban",""])"),
        rt<Kind>("notice", R"({"kind":"system","system_kind":"notice"})", R"(["system","notice"])"),
        rt<Kind>("subscription", R"({"kind":"system","system_kind":"subscription"})",
                 R"(["system","subscription"])"),
        rt<Kind>("membership", R"({"kind":"system","system_kind":"membership"})",
                 R"(["system","membership"])"),
        rt<Kind>("message_update",
                 R"({"kind":"system","system_kind":"message_update","target_message_id":"m1"})",
                 R"(["system","message_update","m1"])"),
        rt<Kind>("message_delete",
                 R"({"kind":"system","system_kind":"message_delete","target_message_id":"m1"})",
                 R"(["system","message_delete","m1"])"),
        rt<Kind>("channel_event", R"({"kind":"system","system_kind":"channel_event"})",
                 R"(["system","channel_event"])"),
        rt<Kind>("placeholder", R"({"kind":"system","system_kind":"placeholder"})",
                 R"(["system","placeholder"])"),
        rt<Kind>("message_delete_all",
                 R"({"kind":"system","system_kind":"message_delete_all","user_id":"u1"})",
                 R"(["system","message_delete_all","u1"])"),
        rt<Kind>("gift_announcement", R"({"kind":"system","system_kind":"gift_announcement"})",
                 R"(["system","gift_announcement"])")),
    [](const auto& info) { return std::string{info.param.label}; });

// An image's array order is url, width, height, alt, so `["image","u",4294967295,0,""]` has the
// largest unsigned 32-bit width and a height of 0. Zero and the empty string count as present and
// are written back; only null drops a member. The `rich_text` array mixes shapes and puts `type`
// before `text` in one part, yet must equal the object form. Its two equal parts must both
// survive.
INSTANTIATE_TEST_SUITE_P(
    RichText, RoundTrips,
    testing::Values(
        rt<MessagePart>("text_part", R"({"text":"","type":"text"})", R"(["text",""])"),
        rt<MessagePart>("image_part",
                        R"({"alt":"","height":0,"type":"image","url":"u","width":4294967295})",
                        R"(["image","u",4294967295,0,""])"),
        rt<MessagePart>("bare_image_part", R"({"type":"image","url":""})",
                        R"(["image","",null,null,null])"),
        rt<ProviderContent>("empty_content", R"({"content_type":"empty"})", R"(["empty"])"),
        rt<ProviderContent>("empty_rich_text", R"({"content_type":"text","text":[]})",
                            R"(["text",[]])"),
        rt<ProviderContent>(
            "rich_text",
            R"({"content_type":"text","text":[{"text":"a","type":"text"},{"text":"a","type":"text"},{"type":"image","url":"u"}]})",
            R"(["text",[["text","a"],{"type":"text","text":"a"},["image","u",null,null,null]]])")),
    [](const auto& info) { return std::string{info.param.label}; });

// Array positions follow a different order from the alphabetical one of the objects: an envelope
// is event id, connection id, messages, receive time, raw message. Swapping two strings of the
// same type would still parse, so the distinct values are what reveal it. The metadata mixes
// signed, fractional, null and nested values, which must come back unchanged. In `batch` the array
// form carries message objects whose kinds are arrays, so the shape changes at each level.
INSTANTIATE_TEST_SUITE_P(
    Records, RoundTrips,
    testing::Values(
        rt<Money>("money", R"({"currency":"JPY","value_minor":9223372036854775807})",
                  R"(["JPY",9223372036854775807])"),
        rt<ProviderBadge>("badge", R"({"id":"b1","image_url":"","name":"Mod"})",
                          R"(["b1","Mod",""])"),
        rt<ProviderBadge>("badge_without_picture", R"({"id":"","name":""})",
                          R"(["","",null])"),
        rt<ProviderSender>("sender", sender_object, sender_array),
        rt<ProviderSender>("plain_sender", plain_sender_object, R"(["",[],false,[],null,null])"),
        rt<ProviderMessage>(
            "message",
            R"({"channel":"ch","content":{"content_type":"empty"},"id":"m1",)"
            R"("kind":{"kind":"chat"},"metadata":{"a":[1,-2,1.5,null,{"b":"c"}]},)"
            R"("platform_message_id":"p1","reply_to":"","sender":)" + sender_object +
                R"(,"service":"yt","timestamp":-1})",
            R"(["m1","p1","yt","ch",)" + sender_array +
                R"(,-1,["chat"],["empty"],"",{"a":[1,-2,1.5,null,{"b":"c"}]}])"),
        rt<ProviderMessage>(
            "plain_message", test::message_object("m1", R"({"kind":"chat"})"),
            R"(["m1",null,"yt","ch",["",[],false,[],null,null],1700000000,["chat"],)"
            R"(["text",[["text","hi"]]],null,null])"),
        rt<PlxEnvelope>("empty_batch", envelope_object(""),
                        R"([")" + event_id + R"(",")" + connection_id + R"(",[],0,null])"),
        rt<PlxEnvelope>(
            "batch",
            R"({"connection_id":")" + connection_id + R"(","event_id":")" + event_id +
                R"(","messages":[)" + test::message_object("m1", R"({"kind":"chat"})") + "," +
                test::message_object("m2", R"({"kind":"system","system_kind":"notice"})") +
                R"(],"raw_message":"{}","received_at":-1})",
            R"([")" + event_id + R"(",")" + connection_id + R"(",[)" +
                test::message_object("m1", R"(["chat"])") + "," +
                test::message_object("m2", R"(["system","notice"])") + R"(],-1,"{}"])")),
    [](const auto& info) { return std::string{info.param.label}; });

}  // namespace
}  // namespace plx::common
