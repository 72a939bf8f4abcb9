/*
 * Flattens a provider message into the row shape the recorder stores, reducing rich text to plain
 * text on the way.
 */
#include <variant>

#include "plx/common/model/debug_text.hpp"
#include "plx/scribola/store/recorder.hpp"

namespace plx::scribola {

// Parts are joined with nothing between them; an image adds its alt text, or nothing when it has
// none. A part of another kind would make std::get throw.
std::string plain_text(const common::RichText& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (const auto* run = std::get_if<common::TextPart>(&part)) {
      text += run->text;
    } else if (const auto& image = std::get<common::ImagePart>(part); image.alt) {
      text += *image.alt;
    }
  }
  return text;
}

PendingComment pending_comment(const common::ProviderMessage& message, std::string_view connection_id,
                               std::int64_t offset_ms) {
  // Null for content other than text; the row is still made, with an empty body.
  const auto* content = std::get_if<common::TextContent>(&message.content);
  return PendingComment{
      .event_seq = std::nullopt,
      .message_id = message.id,
      .connection_id = std::string(connection_id),
      .service = message.service,
      .sender_id = message.sender.id,
      .sender_name = plain_text(message.sender.display_name),
      .body = content != nullptr ? plain_text(content->text) : std::string(),
      .kind = common::debug_text(message.kind),
      .platform_ts = message.timestamp,
      .offset_ms = offset_ms,
  };
}

}  // namespace plx::scribola
