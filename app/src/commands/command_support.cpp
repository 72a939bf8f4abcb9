/*
 * Shared steps of the page's commands: turning a connection id from text into a UUID with an error
 * the user can understand, and talking to the core. The coroutines send a message or a question
 * through the host's core handle, wait for the answer and turn failures into text for the page.
 * hand_to_core reports only whether delivery worked, while ask_core also passes on the core's own
 * error and checks the reply's type.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <plx/common/debug.hpp>

#include "page_commands.hpp"

namespace plx::app {

namespace pc = plx::common;
namespace asio = boost::asio;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The whole UTF-8 character that starts at `at`, so that a fault is shown as
// the character the user typed, not as a stray byte.
std::string_view character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // A stray continuation byte counts as one character, and substr shortens a sequence that the end
  // of the text cuts off.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(at, length);
}

// Why `text` is no UUID; empty when it is one.
std::string uuid_fault(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  constexpr std::string_view urn = "urn:uuid:";
  bool wrapped = false;
  if (body.starts_with(urn)) {
    body.remove_prefix(urn.size());
    offset = urn.size();
    wrapped = true;
  } else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
    wrapped = true;
  }
  // Everything before the first fault is ASCII, so its byte position is also its character
  // position. It counts from 1 in the whole text: "{g}" reports g at 2.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!is_hex(body[i]) && body[i] != '-')
      return fmt::format("invalid character: found `{}` at {}", character_at(text, offset + i), offset + i + 1);
  }
  if (body.find('-') == std::string_view::npos) {
    // Only bare text may leave out the hyphens. The length reported is the whole text's: 32 digits
    // in braces give 34.
    if (body.size() == 32 && !wrapped) return {};
    return fmt::format("invalid length: found {}", text.size());
  }
  constexpr std::array<std::size_t, 5> lengths = {8, 4, 4, 4, 12};
  const auto groups = static_cast<std::size_t>(std::ranges::count(body, '-')) + 1;
  if (groups != lengths.size()) return fmt::format("invalid group count: expected 5, found {}", groups);
  std::size_t start = 0;
  for (std::size_t g = 0; g < lengths.size(); ++g) {
    // No hyphen follows the last group: find gives npos there, and min takes the end of the body
    // instead.
    const std::size_t end = std::min(body.find('-', start), body.size());
    if (end - start != lengths[g])
      return fmt::format("invalid group length in group {}: expected {}, found {}", g + 1, lengths[g], end - start);
    start = end + 1;
  }
  return {};
}

}  // namespace

// The parser alone decides; uuid_fault only explains a refusal, and the parser's own text is used
// when it finds no fault.
std::expected<pc::Uuid, std::string> parse_connection_id(std::string_view text) {
  auto id = pc::Uuid::parse(text);
  if (id) return *id;
  std::string fault = uuid_fault(text);
  return std::unexpected(fault.empty() ? std::move(id.error().text) : std::move(fault));
}

// For "ab-cd" the page reads "Invalid connection_id: invalid group count: expected 5, found 2".
std::expected<pc::Uuid, std::string> connection_id_argument(std::string_view text) {
  auto id = parse_connection_id(text);
  if (!id) return std::unexpected(fmt::format("Invalid {}: {}", "connection_id", id.error()));
  return id;
}

asio::awaitable<std::expected<void, std::string>> hand_to_core(Host host, pc::Message message) {
  auto delivery = host->app_state.core->page_message(std::move(message));
  auto answer = co_await std::move(delivery);
  if (!answer) co_return std::unexpected(delivery_text(answer.error()));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<core::Connection, std::string>> listed_connection(Host host, pc::Uuid id) {
  auto listed = co_await host->app_state.core->connections();
  if (!listed) co_return std::unexpected(delivery_text(listed.error()));
  const auto found = std::ranges::find(*listed, id, &core::Connection::connection_id);
  if (found == listed->end()) co_return std::unexpected(std::string("Connection not found"));
  co_return std::move(*found);
}

asio::awaitable<std::expected<pc::Message, std::string>> ask_core(Host host, pc::MessageType type,
                                                                 nlohmann::json payload, pc::MessageType reply) {
  const std::string_view name = pc::message_type_name(type);
  auto delivery =
      host->app_state.core->page_message(pc::Message::new_(type, pc::Source::core(), pc::Destination::core(),
                                                           std::move(payload)));
  auto answer = co_await std::move(delivery);
  // Two layers can fail: the outer one when no answer came, the inner one when the core answered
  // with an error.
  if (!answer)
    co_return std::unexpected(fmt::format("Failed to send {}: {}", name, platform::actor::error_text(answer.error())));
  if (!*answer) co_return std::unexpected(fmt::format("Core {} error: {}", name, answer->error()));
  // Checked so that no caller reads the payload of another message type as the one it asked for.
  if ((*answer)->message_type != reply)
    co_return std::unexpected(fmt::format("Unexpected response type for {}: {}", name,
                                          pc::message_type_debug_name((*answer)->message_type)));
  co_return std::move(**answer);
}

}  // namespace plx::app
