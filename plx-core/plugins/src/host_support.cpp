/*
 * Decodes a plugin's text into a Message, checking UTF-8 before the JSON is read so that the
 * error's flag separates bad encoding from a bad message.
 */
#include "host_support.hpp"

#include "plx/common/utf8.hpp"

namespace plx::core::detail {

std::expected<common::Message, IntakeError> decode_plugin_text(std::string_view text) {
  if (!common::is_valid_utf8(text)) return std::unexpected(IntakeError{true, "invalid utf-8 sequence"});
  auto message = common::read_message_json(text);
  if (!message) return std::unexpected(IntakeError{false, std::string(message.error().log_text())});
  return std::move(*message);
}

}  // namespace plx::core::detail
