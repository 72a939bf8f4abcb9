#pragma once

// Connection events shown in the comment list as rows written by the system.
// Notice rows are neither stored nor marked as first comments.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "plx/app/startup/app_state.hpp"
#include "plx/app/comments/comment_record.hpp"
#include "plx/app/core/comment_list_events.hpp"

namespace plx::app {

// The notice row of `text` on the connection, made at `timestamp` (Unix seconds).
CommentRecord build_system_comment(std::string id, std::string connection_id, std::string text,
                                   std::int64_t timestamp);

// The current time in whole Unix seconds; 0 before 1970.
std::int64_t notice_timestamp_now();

// Each emits its notice row as comment-received through the comment list's
// events and then, through the window's handle when it is stored, the event
// of the same name with the payload unchanged; the event also when no row
// was made.
void emit_connected_notice(const nlohmann::json& payload, CommentListEvents& list, PageSink* page);
void emit_connect_failed_notice(const nlohmann::json& payload, CommentListEvents& list, PageSink* page);
void emit_disconnected_notice(const nlohmann::json& payload, CommentListEvents& list, PageSink* page);

// Emits `payload` as `event` through the page when there is one (the page
// reads what such an event tells by command when it loads); a failure is
// logged and goes no further.
void emit_event(PageSink* page, std::string_view event, const PageJson& payload);

}  // namespace plx::app
