// A comment batch stands or falls as a whole, and the records that are
// stored as text keep their declared key order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "plx/common/model/model.hpp"

namespace plx::common {
namespace {

using namespace test;

// One message that must sink a batch of three. The label becomes the test name, so it has to be
// unique and made of letters, digits and underscores.
struct BadMessage {
    const char* label;
    std::string message;  // the middle one of three
    std::string error;    // as read from a JSON value
};

// GoogleTest finds this by argument-dependent lookup and shows the JSON of a failing case instead
// of raw bytes.
void PrintTo(const BadMessage& c, std::ostream* os) { *os << c.message; }

class OneBadMessage : public testing::TestWithParam<BadMessage> {};

TEST_P(OneBadMessage, RefusesTheWholeBatch) {
    const auto& c = GetParam();
    // The bad message stands between two good ones, so a reader that kept the first or skipped to
    // the third would be noticed.
    const std::string text = envelope_object(message_object("m1", R"({"kind":"chat"})") + "," +
                                             c.message + "," +
                                             message_object("m3", R"({"kind":"chat"})"));
    // The text is well-formed JSON in each case; a failure here means the case itself is broken,
    // not that the record was refused.
    auto value = json_value_from_text(text);
    ASSERT_TRUE(value) << value.error().text;

    auto from_value = from_json_value<PlxEnvelope>(*value);
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error().text, c.error);

    auto from_text = from_json_text<PlxEnvelope>(text);
    ASSERT_FALSE(from_text);
    // Only the start is compared: the text reader adds a position, and its column depends on the
    // length of the surrounding batch. The line is 1 because the text has no line breaks.
    EXPECT_TRUE(from_text.error().text.starts_with(c.error + " at line 1 column "))
        << from_text.error().text;
}

// The last three messages are spelled out because message_object fixes the sender, content and
// metadata. The no_metadata case shows that the key itself is required: the good neighbours carry
// `"metadata":null` and are accepted.
INSTANTIATE_TEST_SUITE_P(
    Batches, OneBadMessage,
    testing::Values(
        BadMessage{"unknown_kind", message_object("m2", R"({"kind":"super_chat"})"),
                   "unknown variant `super_chat`, expected one of: `chat`, `history_chat`, "
                   "`monetary`, `moderation`, `system`"},
        BadMessage{"unknown_system_kind",
                   message_object("m2", R"({"kind":"system","system_kind":"raid"})"),
                   "unknown variant `raid`, expected one of: `notice`, `subscription`, "
                   "`membership`, `message_update`, `message_delete`, `channel_event`, "
                   "`placeholder`, `message_delete_all`, `gift_announcement`"},
        BadMessage{"unknown_role",
                   R"({"channel":"c","content":{"content_type":"empty"},"id":"m2","kind":{"kind":"chat"},)"
                   R"("metadata":null,"sender":{"badges":[],"display_name":[],"id":"u","role":"owner"},)"
                   R"("service":"s","timestamp":0})",
                   "unknown variant `owner`, expected one of: `streamer`, `moderator`, `vip`, "
                   "`subscriber`, `member`, `viewer`, `staff`"},
        BadMessage{"bad_part",
                   R"({"channel":"c","content":{"content_type":"text","text":[{"type":"image","url":"u","width":-1}]},)"
                   R"("id":"m2","kind":{"kind":"chat"},"metadata":null,)"
                   R"("sender":{"badges":[],"display_name":[],"id":"u"},"service":"s","timestamp":0})",
                   "invalid value: integer `-1`, expected u32"},
        BadMessage{"no_metadata",
                   R"({"channel":"c","content":{"content_type":"empty"},"id":"m2","kind":{"kind":"chat"},)"
                   R"("sender":{"badges":[],"display_name":[],"id":"u"},"service":"s","timestamp":0})",
                   "missing field `metadata`"}),
    [](const auto& info) { return std::string{info.param.label}; });

// The comment store keeps badge lists and rich text as text written straight
// from the records, and reads them back from that text.
template <class T>
void expect_stored_form(const T& value, const std::string& stored) {
    // Written directly from the record, without a JSON value in between, since a JSON value would
    // sort the keys.
    auto text = to_json_text(value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, stored);
    // Reads the expected literal rather than the text just written, so both directions are checked
    // against the same fixed form.
    auto back = from_json_text<T>(stored);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, value);
}

TEST(StoredText, BadgeListsKeepDeclaredOrder) {
    // Sorted keys would put image_url before name, so the first badge tells the two orders apart.
    // The second has no image, and its key is left out rather than written as null.
    expect_stored_form(std::vector<ProviderBadge>{{"b1", "Mod", "https://a/b.png"}, {"b2", "Sub", {}}},
                       R"([{"id":"b1","name":"Mod","image_url":"https://a/b.png"},{"id":"b2","name":"Sub"}])");
}

TEST(StoredText, RichTextKeepsDeclaredOrder) {
    // The tag comes first, then the fields as declared. The last image has a height but no width
    // or alt, and just the height is written.
    expect_stored_form(RichText{ImagePart{"u", 24, 16, "smile"}, TextPart{"hi"}, ImagePart{"v", {}, 2, {}}},
                       R"([{"type":"image","url":"u","width":24,"height":16,"alt":"smile"},)"
                       R"({"type":"text","text":"hi"},{"type":"image","url":"v","height":2}])");
    // An empty string is still a value, so its key stays, unlike an absent optional.
    expect_stored_form(ProviderContent{TextContent{{TextPart{""}}}},
                       R"({"content_type":"text","text":[{"type":"text","text":""}]})");
}

TEST(StoredText, ValueFormSortsTheSameRecords) {
    // A nlohmann::json object keeps its keys sorted, so the same image now starts with alt and its
    // tag lands in the middle.
    auto value = to_json_value(RichText{ImagePart{"u", 24, 16, "smile"}});
    ASSERT_TRUE(value);
    EXPECT_EQ(json_value_to_text(*value),
              R"([{"alt":"smile","height":16,"type":"image","url":"u","width":24}])");
}

TEST(RichTextList, ReadsFromArrayElements) {
    // The second element uses the array form: the tag, then url, width, height and alt, with null
    // for each absent value.
    auto value = json_value_from_text(R"([{"type":"text","text":"a"},["image","u",null,null,null]])");
    ASSERT_TRUE(value);
    // get_ptr lends the array held inside value and gives null for other JSON types; value must
    // outlive the call.
    auto parts = message_parts_from_value_array(*value->get_ptr<const nlohmann::json::array_t*>());
    ASSERT_TRUE(parts) << parts.error().text;
    EXPECT_EQ(*parts, (RichText{TextPart{"a"}, ImagePart{"u", {}, {}, {}}}));

    // The first part is good and the second lacks its text, so the call must give the error and no
    // partial list.
    auto bad = json_value_from_text(R"([{"type":"text","text":"a"},{"type":"text"}])");
    ASSERT_TRUE(bad);
    auto refused = message_parts_from_value_array(*bad->get_ptr<const nlohmann::json::array_t*>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "missing field `text`");
}

}  // namespace
}  // namespace plx::common
