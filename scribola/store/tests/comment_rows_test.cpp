// How one provider message of a batch becomes a comments row.
#include <gtest/gtest.h>

#include "plx/scribola/store/recorder.hpp"

namespace plx::scribola {
namespace {

using namespace plx::common;

// The same parts serve as the display name and as the content, so each case checks that both join
// by one rule: texts follow each other without a separator, an image adds its alt text, and one
// without alt text adds nothing.
TEST(CommentRows, NamesAndBodiesJoinTextsAndAltTexts) {
  const struct {
    const char* what;
    RichText parts;
    std::string text;
  } cases[] = {
      {"text parts", {TextPart{"Ali"}, TextPart{"ce"}}, "Alice"},
      {"an image with alt text", {TextPart{"a "}, ImagePart{"http://e/1.png", 24, 24, ":wave:"}, TextPart{" b"}},
       "a :wave: b"},
      {"one image without alt text", {ImagePart{"http://e/1.png", std::nullopt, std::nullopt, std::nullopt}}, ""},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    ProviderMessage message;
    message.sender.display_name = c.parts;
    message.content = TextContent{c.parts};
    const PendingComment row = pending_comment(message, "c1", 0);
    EXPECT_EQ(row.sender_name, c.text) << c.what;
    EXPECT_EQ(row.body, c.text) << c.what;
  }
}

// Compares the whole row, so a field in the wrong place fails as well. The connection id and the
// offset come from the arguments, the rest from the message, whose untouched kind gives "Chat".
TEST(CommentRows, ARowCarriesTheMessagesFieldsAndAnEmptyContentGivesAnEmptyBody) {
  ProviderMessage message;
  message.id = "m1";
  message.service = "youtube";
  message.sender.id = "u1";
  message.sender.display_name = {TextPart{"Alice"}};
  message.timestamp = 1700000000;
  message.content = EmptyContent{};
  EXPECT_EQ(pending_comment(message, "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11", 1234),
            (PendingComment{std::nullopt, "m1", "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11", "youtube", "u1", "Alice", "",
                            "Chat", 1700000000, 1234}));
}

TEST(CommentRows, KindTexts) {
  const struct {
    const char* what;
    ProviderMessageKind kind;
    std::string text;
  } cases[] = {
      {"chat", ChatKind{}, "Chat"},
      {"history chat", HistoryChatKind{}, "HistoryChat"},
      {"monetary", MonetaryInfo{Money{"JPY", 500}, std::nullopt, false},
       R"(Monetary(MonetaryInfo { amount: Money { currency: "JPY", value_minor: 500 }, tier: None, recurring: false }))"},
      {"monetary with a tier", MonetaryInfo{Money{"USD", 199}, "gold", true},
       R"(Monetary(MonetaryInfo { amount: Money { currency: "USD", value_minor: 199 }, tier: Some("gold"), recurring: true }))"},
      {"ban", ModerationAction{BanAction{"u1"}}, R"(Moderation(Ban { target_user_id: "u1" }))"},
      {"ban of a user id with a combining mark", ModerationAction{BanAction{"e\xCC\x81t\xE3\x81\x82"}},
       R"(Moderation(Ban { target_user_id: "e\u{301}tあ" }))"},
      {"ban of a user id with a line break and a zero-width space", ModerationAction{BanAction{"a\nb\xE2\x80\x8B"}},
       R"(Moderation(Ban { target_user_id: "a\nb\u{200b}" }))"},
      {"timeout", ModerationAction{TimeoutAction{"u2", 600}},
       R"(Moderation(Timeout { target_user_id: "u2", duration_sec: 600 }))"},
      {"system notice", SystemKind{NoticeEvent{}}, "System(Notice)"},
      {"message delete all", SystemKind{MessageDeleteAllEvent{"u3"}}, R"(System(MessageDeleteAll { user_id: "u3" }))"},
  };
  for (const auto& c : cases) {
    ProviderMessage message;
    message.kind = c.kind;
    // The kind is compared as exact text, so even a changed space or field order fails.
    EXPECT_EQ(pending_comment(message, "c1", 0).kind, c.text) << c.what;
  }
}

}  // namespace
}  // namespace plx::scribola
