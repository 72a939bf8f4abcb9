#pragma once

// The page's comment row: one flat record per provider message, in the form
// the comment list reads, and the conversion of a batch's messages into rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/common/codec.hpp>
#include <plx/common/model/envelope.hpp>
#include <plx/common/model/money.hpp>
#include <plx/common/uuid.hpp>

namespace plx::app {

inline constexpr std::string_view kind_chat = "chat";
inline constexpr std::string_view kind_history_chat = "history_chat";
inline constexpr std::string_view kind_monetary = "monetary";
inline constexpr std::string_view kind_system = "system";

struct CommentRecord {
  std::string id;
  common::RichText user_name;
  std::string user_id;
  std::string site_id;
  std::vector<common::ProviderBadge> badges;
  common::RichText text;
  std::int64_t timestamp = 0;
  std::string connection_id;  // lower-case hyphenated
  bool is_visible = true;
  std::optional<std::string> replaces_id;  // written as null when absent
  std::string kind;
  std::optional<std::string> avatar_url;   // left out when absent
  std::optional<std::string> amount_text;  // left out when absent
  bool is_first = false;

  friend bool operator==(const CommentRecord&, const CommentRecord&) = default;

  static constexpr std::string_view json_name = "CommentRecord";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &CommentRecord::id),
      common::field<common::RichTextCodec>("user_name", &CommentRecord::user_name),
      common::field("user_id", &CommentRecord::user_id),
      common::field("site_id", &CommentRecord::site_id),
      common::field("badges", &CommentRecord::badges),
      common::field<common::RichTextCodec>("text", &CommentRecord::text),
      common::field("timestamp", &CommentRecord::timestamp),
      common::field("connection_id", &CommentRecord::connection_id),
      common::field("is_visible", &CommentRecord::is_visible),
      common::field("replaces_id", &CommentRecord::replaces_id),
      common::field("kind", &CommentRecord::kind),
      common::optional_field("avatar_url", &CommentRecord::avatar_url),
      common::optional_field("amount_text", &CommentRecord::amount_text),
      common::field("is_first", &CommentRecord::is_first),
  };
};

// "¥500", "$19.99", "BTC 12", "300": the amount as the comment list shows it.
std::string format_amount_text(const common::Money& money);

// The row of one message; none for a deletion of all of a user's comments.
std::optional<CommentRecord> comment_row_from_message(const common::ProviderMessage& message,
                                                      std::string_view site_id,
                                                      const common::Uuid& connection_id);

// One row per message, in the given order, skipping messages that give none.
std::vector<CommentRecord> comment_rows_from_messages(std::span<const common::ProviderMessage* const> messages,
                                                      std::string_view site_id, const common::Uuid& connection_id);

// Compact JSON, keys in declared order.
void write_comment_record_json(const CommentRecord& record, std::string& out);

// The rows as the compact JSON array of a comment-received event, each in
// declared key order.
std::string comment_rows_json(std::span<const CommentRecord> rows);

}  // namespace plx::app
