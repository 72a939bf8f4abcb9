/*
 * Shows connection events to the user as system rows in the comment list. Each of the three emit
 * functions for notices gives its payload type and texts to emit_notice, which sends a row through
 * the list and then the event itself straight to the page. While there is no page the list holds
 * the row, but the event is dropped.
 */
#include "plx/app/core/system_notices.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include <plx/common/payload/comment.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/payload/payload_codec.hpp>
#include <plx/common/uuid.hpp>
#include <plx/logging/log.hpp>

#include "plx/app/version.hpp"

namespace plx::app {

namespace pc = plx::common;
using log::field;

namespace {

// What differs between the three connection notices.
struct NoticeTexts {
  // The page event that follows the row, sent with the payload as it came.
  std::string_view event;
  // Starts the row's id and ends in a hyphen, as the connection's id comes right after it.
  std::string_view prefix;
  std::string_view parse_failure;
  std::string_view emit_failure;
};

constexpr NoticeTexts connected_texts{"connected", "connected-", "Failed to parse ConnectedPayload; skipping system notice",
                                      "Failed to emit connected notice"};
constexpr NoticeTexts connect_failed_texts{"connect-failed", "connect-failed-",
                                           "Failed to parse ConnectFailedPayload; skipping system notice",
                                           "Failed to emit connect-failed notice"};
constexpr NoticeTexts disconnected_texts{"disconnected", "disconnected-",
                                         "Failed to parse DisconnectedPayload; skipping system notice",
                                         "Failed to emit disconnected notice"};

void emit_notice_row(CommentListEvents& list, const NoticeTexts& texts, const pc::Uuid& connection_id,
                     std::string text) {
  const std::string connection = connection_id.to_string();
  // The same connection can connect many times, so its id alone would repeat; the new UUID at the
  // end keeps the rows apart.
  std::string id = fmt::format("{}{}-{}", texts.prefix, connection, pc::Uuid::new_v4().to_string());
  const CommentRecord row = build_system_comment(std::move(id), connection, std::move(text), notice_timestamp_now());
  // The row travels as a comment-received batch of one, the event ordinary comments use, and
  // weighs 1 if it is held. Nothing here writes it to the store.
  if (auto emitted = list.emit("comment-received", PageJson::written(comment_rows_json(std::span(&row, 1))), 1);
      !emitted)
    PLX_ERROR(main_target, log::verbatim(texts.emit_failure), field("error", emitted.error()),
              field("connection_id", connection));
}

// Reads the payload as Payload and, when it reads, emits the row whose text
// `text_of` gives; then the event itself.
template <class Payload, class TextOf>
void emit_notice(const nlohmann::json& payload, CommentListEvents& list, PageSink* page, const NoticeTexts& texts,
                 TextOf text_of) {
  // An unreadable payload costs only the row; the event below is emitted either way.
  if (auto read = pc::read_payload<Payload>(payload)) {
    emit_notice_row(list, texts, read->connection_id, text_of(*read));
  } else {
    PLX_WARN(main_target, log::verbatim(texts.parse_failure), field("error", read.error().log_text()));
  }
  emit_event(page, texts.event, payload);
}

}  // namespace

// Fields not set here, `user_id` among them, keep the defaults of CommentRecord.
CommentRecord build_system_comment(std::string id, std::string connection_id, std::string text,
                                   std::int64_t timestamp) {
  CommentRecord row;
  row.id = std::move(id);
  row.user_name = {pc::TextPart{"システム"}};
  row.site_id = std::string(pc::kUnknownSiteId);
  row.text = {pc::TextPart{std::move(text)}};
  row.timestamp = timestamp;
  row.connection_id = std::move(connection_id);
  row.is_visible = true;
  row.kind = std::string(kind_system);
  return row;
}

std::int64_t notice_timestamp_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which becomes 0: -5 turns into 0, while 5
  // stays 5.
  return seconds < 0 ? 0 : seconds;
}

void emit_connected_notice(const nlohmann::json& payload, CommentListEvents& list, PageSink* page) {
  emit_notice<pc::ConnectedPayload>(payload, list, page, connected_texts,
                                    [](const auto&) { return std::string("接続しました"); });
}

void emit_connect_failed_notice(const nlohmann::json& payload, CommentListEvents& list, PageSink* page) {
  emit_notice<pc::ConnectFailedPayload>(payload, list, page, connect_failed_texts, [](const pc::ConnectFailedPayload& p) {
    // The reason is appended as it came, so "timeout" gives "接続に失敗しました: timeout".
    return "接続に失敗しました: " + p.reason;
  });
}

void emit_disconnected_notice(const nlohmann::json& payload, CommentListEvents& list, PageSink* page) {
  emit_notice<pc::DisconnectedPayload>(payload, list, page, disconnected_texts,
                                       [](const auto&) { return std::string("切断されました"); });
}

// A null page means the event is dropped without a log line. A failed emit is logged and not
// returned, so callers carry on in both cases.
void emit_event(PageSink* page, std::string_view event, const PageJson& payload) {
  if (page == nullptr) return;
  if (auto emitted = page->try_emit(event, payload); !emitted)
    PLX_ERROR(main_target, "Failed to emit event", field("error", emitted.error()), field("event", event));
}

}  // namespace plx::app
