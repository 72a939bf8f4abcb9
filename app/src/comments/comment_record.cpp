/*
 * Turns provider messages into the flat comment rows the app stores and shows, and writes those
 * rows as JSON. kind_fields first decides from the message's kind whether there is a row at all,
 * whether it is visible, whether it keeps its text and which earlier comment it refers to.
 * comment_row_from_message then joins that with the sender, the content and the connection. The
 * batch function repeats this for each message and leaves out those that yield no row.
 */
#include "plx/app/comments/comment_record.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

namespace plx::app {

namespace pc = plx::common;

namespace {

// Content other than text gives an empty text, so such a message still gets its row.
pc::RichText content_parts(const pc::ProviderContent& content) {
  if (const auto* text = std::get_if<pc::TextContent>(&content)) return text->text;
  return {};
}

// The fields that follow from the message's kind.
struct KindFields {
  // A view, not a copy: it must point at constants that outlive this struct, as the kind_ names
  // assigned below do. The row makes its own string from it.
  std::string_view kind;
  bool keeps_text = true;
  bool is_visible = true;
  std::optional<std::string> replaces_id;
  std::optional<std::string> amount_text;
};

std::optional<KindFields> kind_fields(const pc::ProviderMessageKind& kind) {
  KindFields out;
  // System is the starting value, so a kind matched by no branch below still yields a complete
  // row.
  out.kind = kind_system;
  if (std::holds_alternative<pc::ChatKind>(kind)) {
    out.kind = kind_chat;
  } else if (std::holds_alternative<pc::HistoryChatKind>(kind)) {
    out.kind = kind_history_chat;
  } else if (const auto* monetary = std::get_if<pc::MonetaryInfo>(&kind)) {
    out.kind = kind_monetary;
    out.amount_text = format_amount_text(monetary->amount);
  } else if (const auto* system = std::get_if<pc::SystemKind>(&kind)) {
    if (const auto* update = std::get_if<pc::MessageUpdateEvent>(system)) {
      // An update stays visible with its new text and names the comment it replaces.
      out.replaces_id = update->target_message_id;
    } else if (const auto* deletion = std::get_if<pc::MessageDeleteEvent>(system)) {
      // A deletion still yields a row, hidden and without text, because replaces_id has to carry
      // the id of the deleted comment onward.
      out.replaces_id = deletion->target_message_id;
      out.keeps_text = false;
      out.is_visible = false;
    } else if (std::holds_alternative<pc::PlaceholderEvent>(*system)) {
      out.keeps_text = false;
      out.is_visible = false;
    } else if (std::holds_alternative<pc::MessageDeleteAllEvent>(*system)) {
      // The one kind without a row: it names no single target that replaces_id could hold.
      return std::nullopt;
    }
  }
  // Moderation and the other system kinds: a visible system row with its text.
  return out;
}

}  // namespace

std::string format_amount_text(const pc::Money& money) {
  struct Symbol {
    std::string_view code;
    std::string_view sign;
    // Tells whether value_minor counts hundredths: 1234 in USD gives "$12.34", while 500 in JPY is
    // already whole yen and gives "¥500".
    bool in_hundredths;
  };
  static constexpr Symbol symbols[] = {
      {"JPY", "¥", false},  {"KRW", "₩", false}, {"TWD", "NT$", false}, {"USD", "$", true},    {"EUR", "€", true},
      {"GBP", "£", true},   {"AUD", "A$", true}, {"CAD", "C$", true},   {"HKD", "HK$", true},
  };
  for (const auto& symbol : symbols) {
    if (money.currency != symbol.code) continue;
    if (symbol.in_hundredths)
      return fmt::format("{}{:.2f}", symbol.sign, static_cast<double>(money.value_minor) / 100.0);
    return fmt::format("{}{}", symbol.sign, money.value_minor);
  }
  // A currency outside the table keeps its code and the undivided minor value, since its number of
  // decimals is not known here: 1234 in CHF reads "CHF 1234". Without a code only the number is
  // left.
  if (money.currency.empty()) return std::to_string(money.value_minor);
  return fmt::format("{} {}", money.currency, money.value_minor);
}

std::optional<CommentRecord> comment_row_from_message(const pc::ProviderMessage& message, std::string_view site_id,
                                                      const pc::Uuid& connection_id) {
  auto fields = kind_fields(message.kind);
  if (!fields) return std::nullopt;
  const pc::ProviderSender& sender = message.sender;
  CommentRecord row;
  row.id = message.id;
  row.user_name = sender.display_name;
  // The id is added as a part of its own behind the name: "Ann" with id u7 reads "Ann (u7)".
  // user_id below stays the bare id.
  if (sender.show_id_with_display_name) row.user_name.emplace_back(pc::TextPart{fmt::format(" ({})", sender.id)});
  row.user_id = sender.id;
  row.site_id = std::string(site_id);
  row.badges = sender.badges;
  if (fields->keeps_text) row.text = content_parts(message.content);
  row.timestamp = message.timestamp;
  row.connection_id = connection_id.to_string();
  row.is_visible = fields->is_visible;
  row.replaces_id = std::move(fields->replaces_id);
  row.kind = std::string(fields->kind);
  row.avatar_url = sender.avatar_url;
  row.amount_text = std::move(fields->amount_text);
  return row;
}

std::vector<CommentRecord> comment_rows_from_messages(std::span<const pc::ProviderMessage* const> messages,
                                                      std::string_view site_id, const pc::Uuid& connection_id) {
  std::vector<CommentRecord> rows;
  // An upper bound: skipped messages make the result shorter, so positions in rows need not match
  // positions in messages. The pointers must not be null.
  rows.reserve(messages.size());
  for (const pc::ProviderMessage* message : messages) {
    if (auto row = comment_row_from_message(*message, site_id, connection_id)) rows.push_back(std::move(*row));
  }
  return rows;
}

void write_comment_record_json(const CommentRecord& record, std::string& out) {
  // The caller's string is moved into the writer and taken back afterwards, so out must not be
  // read in between.
  pc::json::JsonWriter writer(std::move(out));
  (void)pc::Codec<CommentRecord>::write(record, writer);  // a plain record: its writing cannot fail
  out = std::move(writer).take();
}

std::string comment_rows_json(std::span<const CommentRecord> rows) {
  pc::json::JsonWriter writer;
  writer.begin_array();
  for (const auto& row : rows) (void)pc::Codec<CommentRecord>::write(row, writer);  // cannot fail, as above
  writer.end_array();
  return std::move(writer).take();
}

}  // namespace plx::app
