// Comment rows made from provider messages, their amount texts and JSON form,
// and the first-comment marks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comment_fixtures.hpp"
#include "plx/app/comments/comment_record.hpp"
#include "plx/app/comments/first_comments.hpp"

namespace {

namespace pc = plx::common;
using namespace plx::app;
using namespace plx::app::testing;

// Parsed from upper case, while the rows are expected to carry the lower-case form. Comparing with
// the text written here would therefore fail.
const pc::Uuid kUpperCaseConnection = *pc::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

// Falls back to an empty record when no row was made, so the test reports the failed expectation
// and goes on instead of reading an empty result.
CommentRecord row_of(const Json& m) {
  auto row = comment_row_from_message(provider_message(m), "tube", kUpperCaseConnection);
  EXPECT_TRUE(row.has_value());
  return row.value_or(CommentRecord{});
}

// The expected row for one message kind. There is no field for the amount, because its presence
// follows from row_kind.
struct KindCase {
  const char* name;
  Json kind;
  std::string row_kind;
  bool has_text;
  bool is_visible;
  std::optional<std::string> replaces_id;
};

// Every message carries the text "new text", yet the delete and placeholder rows must come out
// empty and hidden. Only an update or a deletion names the row it replaces, here m0.
TEST(CommentRows, TakeKindTextVisibilityAndReplacementFromTheMessageKind) {
  const std::vector<KindCase> cases = {
      {"chat", chat(), "chat", true, true, std::nullopt},
      {"history", history(), "history_chat", true, true, std::nullopt},
      {"monetary", monetary("USD", 100), "monetary", true, true, std::nullopt},
      {"moderation", Json{{"kind", "moderation"}, {"action", "ban"}, {"target_user_id", "u9"}}, "system", true, true,
       std::nullopt},
      {"notice", system_kind("notice"), "system", true, true, std::nullopt},
      {"gift", system_kind("gift_announcement"), "system", true, true, std::nullopt},
      {"update", system_kind("message_update", {{"target_message_id", "m0"}}), "system", true, true, "m0"},
      {"delete", system_kind("message_delete", {{"target_message_id", "m0"}}), "system", false, false, "m0"},
      {"placeholder", system_kind("placeholder"), "system", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommentRecord row = row_of(message("m1", "u1", c.kind, "new text"));
    EXPECT_EQ(row.kind, c.row_kind);
    EXPECT_EQ(row.text, c.has_text ? pc::RichText{pc::TextPart{"new text"}} : pc::RichText{});
    EXPECT_EQ(row.is_visible, c.is_visible);
    EXPECT_EQ(row.replaces_id, c.replaces_id);
    // Only monetary rows have an amount; for the others it must be absent, not an empty text.
    EXPECT_EQ(row.amount_text.has_value(), c.row_kind == "monetary");
    EXPECT_EQ(row.connection_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_FALSE(row.is_first);
  }
}

// The first message is sent by u1 but deletes the comments of u2. It is left out of the batch
// result, and the message after it still gives its row.
TEST(CommentRows, ADeletionOfAllOfAUsersCommentsGivesNoRow) {
  std::vector<pc::ProviderMessage> messages = {provider_message(message("m1", "u1", delete_all("u2"))),
                                               provider_message(message("m2", "u1", chat()))};
  // The pointers refer to elements of the vector above, so that vector must not grow or be moved
  // from while they are used.
  std::vector<const pc::ProviderMessage*> pointers = {&messages[0], &messages[1]};
  const auto rows = comment_rows_from_messages(pointers, "tube", kUpperCaseConnection);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "m2");
  EXPECT_TRUE(comment_rows_from_messages(std::span(pointers).first(1), "tube", kUpperCaseConnection).empty());
}

// The same message is changed step by step. The id is added as a text part of its own with a
// leading space, and that space stays even when the name is empty.
TEST(CommentRows, ShowTheSenderIdAfterTheNameOnlyWhenTheSenderAsksForIt) {
  Json m = message("m1", "a1", chat());
  m["sender"]["display_name"] = text_parts("Alice");
  EXPECT_EQ(row_of(m).user_name, (pc::RichText{pc::TextPart{"Alice"}}));
  m["sender"]["show_id_with_display_name"] = true;
  EXPECT_EQ(row_of(m).user_name, (pc::RichText{pc::TextPart{"Alice"}, pc::TextPart{" (a1)"}}));
  m["sender"]["display_name"] = Json::array();
  EXPECT_EQ(row_of(m).user_name, (pc::RichText{pc::TextPart{" (a1)"}}));
}

// Amounts are in minor units. Currencies with two decimals are divided by 100 and padded, so 5 EUR
// cents give €0.05, and a minus sign follows the symbol: -150 gives $-1.50. JPY, KRW and TWD are
// shown undivided. Codes must match exactly: `jpy`, or USD with a trailing space, counts as
// unknown and gives the code, a space and the raw number. That is why the latter shows two spaces.
// An empty code gives the number alone.
TEST(AmountTexts, FollowTheCurrencyExactly) {
  const struct {
    const char* currency;
    std::int64_t minor;
    const char* text;
  } cases[] = {
      {"USD", -150, "$-1.50"}, {"USD", 1999, "$19.99"}, {"JPY", 1500, "¥1500"},     {"KRW", 1000, "₩1000"},
      {"TWD", 75, "NT$75"},    {"EUR", 5, "€0.05"},     {"GBP", 250, "£2.50"},      {"AUD", 100, "A$1.00"},
      {"CAD", 1, "C$0.01"},    {"HKD", 12345, "HK$123.45"}, {"BTC", 12, "BTC 12"}, {"jpy", 500, "jpy 500"},
      {"USD ", 5, "USD  5"},   {"", 300, "300"},        {"", -7, "-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_amount_text(pc::Money{c.currency, c.minor}), c.text) << c.currency << " " << c.minor;
  }
}

// The first half compares text, since parsed values would hide the order of the members. A missing
// replacement is written as null, while a missing avatar or amount leaves its key out.
TEST(CommentRowJson, IsCompactInDeclaredOrderWithNullReplacementAndOptionalKeysLeftOut) {
  CommentRecord row = row_of(message("m1", "u1", chat(), "hi", 0));
  std::string text;
  write_comment_record_json(row, text);
  EXPECT_EQ(text,
            R"({"id":"m1","user_name":[{"type":"text","text":"name of u1"}],"user_id":"u1","site_id":"tube",)"
            R"("badges":[],"text":[{"type":"text","text":"hi"}],"timestamp":0,)"
            R"("connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e","is_visible":true,"replaces_id":null,)"
            R"("kind":"chat","is_first":false})");
  // The list form has to be the same row text in brackets, with no spaces added.
  EXPECT_EQ(comment_rows_json(std::span(&row, 1)), "[" + text + "]");

  // This row has both optional members and a timestamp before 1970, which must be written as a
  // negative number.
  Json paid = message("m2", "u1", monetary("JPY", 500), "hi", -5);
  paid["sender"]["avatar_url"] = "https://example.test/a.png";
  paid["sender"]["badges"] = Json::array({{{"id", "b"}, {"name", "Member"}}});
  row = row_of(paid);
  const Json value = Json::parse(comment_rows_json(std::span(&row, 1)))[0];
  // The twelve members of the text above, plus avatar_url and amount_text.
  EXPECT_EQ(value.size(), 14u);
  EXPECT_EQ(value["amount_text"], "¥500");
  EXPECT_EQ(value["timestamp"], -5);
  EXPECT_EQ(value["badges"], Json::parse(R"([{"id":"b","name":"Member"}])"));
}

// Rows of kind and user on one connection, unless given another.
CommentRecord mark_row(std::string kind, std::string user, std::string connection = kConnection) {
  CommentRecord row;
  row.kind = std::move(kind);
  row.user_id = std::move(user);
  row.connection_id = std::move(connection);
  return row;
}

// The map is passed by reference, so what one batch records counts for the next. The rows are
// taken by value, and their marks are set on that copy.
std::vector<bool> marks(FirstCommentMap& seen, std::vector<CommentRecord> rows) {
  mark_first_comments(seen, rows);
  std::vector<bool> out;
  for (const auto& row : rows) out.push_back(row.is_first);
  return out;
}

TEST(FirstCommentMarks, MarkEachUsersFirstLiveCommentPerConnection) {
  FirstCommentMap seen;
  // In turn: u1 is new, u1 is known, u2 is new with a paid comment, u2 is therefore known when
  // chatting, and u1 is new again on the other connection.
  EXPECT_EQ(marks(seen, {mark_row("chat", "u1"), mark_row("chat", "u1"), mark_row("monetary", "u2"),
                         mark_row("chat", "u2"), mark_row("chat", "u1", kOtherConnection)}),
            (std::vector<bool>{true, false, true, false, true}));
  // A later batch: both users are known on both connections where they spoke.
  EXPECT_EQ(marks(seen, {mark_row("chat", "u1"), mark_row("chat", "u2", kOtherConnection)}),
            (std::vector<bool>{false, true}));
}

TEST(FirstCommentMarks, HistoryRecordsUsersUnmarkedAndSystemOrAnonymousRowsRecordNobody) {
  FirstCommentMap seen;
  // The history row is not marked itself but makes u1 known, so the live comment after it is not
  // marked either.
  EXPECT_EQ(marks(seen, {mark_row("history_chat", "u1"), mark_row("chat", "u1"), mark_row("system", "u2"),
                         mark_row("chat", "")}),
            (std::vector<bool>{false, false, false, false}));
  // The system row did not make u2 known, so its first chat is marked now. A row without a user id
  // stays unmarked however often it comes.
  EXPECT_EQ(marks(seen, {mark_row("chat", "u2"), mark_row("chat", "")}), (std::vector<bool>{true, false}));
  // If the empty id were recorded, all anonymous senders would be treated as one user.
  EXPECT_FALSE(seen[kConnection].contains(""));
}

}  // namespace
