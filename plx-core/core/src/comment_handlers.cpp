// Comment batches, posted comments and stream metadata.
#include <plx/common/payload/builtin.hpp>
#include <plx/common/payload/comment.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::kTarget;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;

// ---- Comments ----------------------------------------------------------------

void handle_comment_received(CoreActor& core, pc::Message message) {
  // A payload that does not parse is logged and dropped here, before the page or a processor has
  // seen the comment.
  auto received = detail::read_payload<pc::CommentReceivedPayload>(message.payload);
  if (!received) {
    PLX_ERROR(kTarget, "comment-received: Failed to parse CommentReceivedPayload", field("error", received.error()));
    return;
  }
  // The connection supplies the site id that processor_copy needs, so a comment for an id the
  // table does not hold goes no further.
  const auto* connection = core.connection_manager().find(received->connection_id);
  if (connection == nullptr) {
    PLX_TRACE(kTarget, "comment-received: unknown connection_id, dropping",
              field("connection_id", received->connection_id.to_string()));
    return;
  }
  // The parsed payload is moved into the copy, so `received` must not be read after this call. The
  // two lambdas let processor_copy ask the core about a user of a site without holding the core
  // itself.
  auto copy = pc::processor_copy(
      std::move(*received), connection->site_id,
      [&](std::string_view site, std::string_view user) { return core.is_ng_user(site, user); },
      [&](std::string_view site, std::string_view user) { return core.nickname_of(site, user); });
  // The received payload becomes the copy's when it already is in written form.
  auto payload = pc::processor_copy_value(copy, std::move(message.payload));
  if (!payload) {
    PLX_ERROR(kTarget, "comment-received: Failed to serialize ProcessorCommentReceivedPayload",
              field("error", payload.error().text));
    return;
  }
  // Only the payload differs from the received message. Type, source, destination, request id and
  // timestamp are carried over, so a reader sees the sender's own envelope.
  pc::Message out{.message_type = message.message_type,
                  .src = message.src,
                  .dst = message.dst,
                  .request_id = message.request_id,
                  .timestamp = message.timestamp,
                  .payload = std::move(*payload)};
  // The page is served first and from an lvalue, because the loop below moves `out` away on its
  // last pass.
  core.notify_page(out);
  // The views point at the keys of logical_plugins(), so the plugin table must not change until
  // the loop has ended. With three processors, passes 0 and 1 send copies and pass 2 moves the
  // message; with none, only the page gets the comment.
  std::vector<std::string_view> processors;
  for (const auto& [id, plugin] : core.logical_plugins()) {
    if (plugin.has_role(kCommentProcessorRole)) processors.push_back(id);
  }
  // Every processor needs its own copy; the last one takes the original.
  for (std::size_t i = 0; i < processors.size(); ++i) {
    if (i + 1 < processors.size()) {
      core.unicast_to_plugin(processors[i], out);
    } else {
      core.unicast_to_plugin(processors[i], std::move(out));
    }
  }
}

// Remembers the posted text on the connection, saves, then hands the unchanged message to the
// plugin that serves the connection. An unknown connection or one without a plugin forwards
// nothing, and the sender gets no answer from here in either case.
void handle_send_comment(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::SendCommentPayload>(message.payload);
  if (!p) {
    PLX_ERROR(kTarget, "Failed to parse message payload", field("error", p.error()),
              field("message_type", "send-comment"));
    return;
  }
  auto* c = core.connection_manager().find(p->connection_id);
  // Both members are written even when `extra` is absent: text "hi" alone is stored as {"extra":
  // null, "text": "hi"}.
  if (c != nullptr) c->comment_state = Json{{"extra", p->extra.value_or(Json(nullptr))}, {"text", p->text}};
  (void)core.save_connections();
  // `c` was looked up before the save, so this relies on save_connections leaving the table's
  // entries in place.
  if (c != nullptr && c->plugin_id) core.unicast_to_plugin(*c->plugin_id, message);
}

// The payload is passed on unparsed. Plugins get a new notification with the core as its source,
// while the page gets the original message with the sender's envelope.
void forward_stream_metadata(CoreActor& core, const pc::Message& message) {
  core.broadcast_to_plugins(
      pc::Message::notify(Type::StreamMetadata, pc::Source::core(), pc::Destination::broadcast(), message.payload));
  core.notify_page(message);
}

// Errors come only from a payload that cannot be read or written. An unknown connection, one
// without a plugin and a plugin that is not loaded all leave `declared` empty, and the request is
// still answered.
MessageOutcome handle_get_send_comment_schema(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::GetSendCommentSchemaPayload>(message.payload);
  if (!p) return std::unexpected("Failed to parse GetSendCommentSchemaPayload: " + p.error());
  std::optional<Json> declared;
  if (const auto* c = core.connection_manager().find(p->connection_id); c != nullptr && c->plugin_id) {
    if (const auto* plugin = core.find_logical_plugin(*c->plugin_id)) declared = plugin->send_comment_schema;
  }
  auto payload = pc::to_json_value(pc::send_comment_schema_payload(p->connection_id, declared));
  if (!payload) return std::unexpected("Failed to serialize SendCommentSchemaPayload: " + payload.error().text);
  return pc::Message::reply(message, Type::SendCommentSchema, std::move(*payload));
}

}  // namespace plx::core
