/*
 * Turns messages from the host into changes of the plugin's state, in two stages.
 * prepare_host_message parses a message and builds the texts and comment rows without touching
 * shared state, so it can run apart from the ordered path. handle_host_message then applies the
 * result to the known connections, the recorder, the replay requests and the window, and waits for
 * the recorder where it has something to record. A payload that cannot be read is logged and its
 * message goes no further.
 */
#include <filesystem>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log_target.hpp"
#include "plx/common/json/value.hpp"
#include "plx/common/received_message.hpp"
#include "plx/common/payload/comment.hpp"
#include "plx/common/payload/connection.hpp"
#include "plx/common/payload/plugin.hpp"
#include "plx/common/payload/stream_metadata.hpp"
#include "plx/logging/log.hpp"
#include "plx/plugin_exe_interface/read_fault.hpp"
#include "plx/scribola/link/host_link.hpp"
#include "plx/scribola/recording/image_capture.hpp"
#include "plx/scribola/replay/replay_commands.hpp"
#include "plx/scribola/recording/recorder_status.hpp"

namespace plx::scribola {

namespace fs = std::filesystem;
using common::MessageType;

namespace {

// The payload as compact JSON text, keys sorted; empty when it cannot be written.
std::string raw_payload_text(const nlohmann::json& payload) {
  // dump throws on a string with invalid UTF-8. Catching it here lets the message still reach its
  // handler, only without its raw text.
  try {
    return payload.dump();
  } catch (...) {
    return {};
  }
}

// The caller names the payload type as T and passes the log text for a failure. An empty result
// has already been logged, so callers just leave their case.
template <class T>
std::optional<T> read_or_log(const common::Message& message, std::string_view failure_text) {
  auto read = common::read_payload<T>(message.payload);
  if (!read) {
    PLX_ERROR(kLogTarget, plx::log::verbatim(failure_text),
              plx::log::field("error", plugin_exe_interface::fault_text(read.error())));
    return std::nullopt;
  }
  return std::move(*read);
}

// Messages that steer the recorder itself are the core's alone.
bool from_core_or_refuse(const common::Message& message) {
  // Judges by the source written in the message. Callers must leave their case on false, as the
  // refusal is already logged; logs-dir answers do not come through here because on_logs_dir makes
  // a stricter check.
  if (message.src.is_core()) return true;
  PLX_WARN(kLogTarget, "message refused: only the host's core may send it",
           plx::log::field("message_type", common::message_type_debug_name(message.message_type)),
           plx::log::field("src", message.src.text()));
  return false;
}

// A NUL would end the text where the file system reads it: the folder made
// would not be the one stored.
bool is_plain_absolute(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  const fs::path path(text);
  // An empty path is not absolute either, which is why on_logs_dir tests for emptiness before it
  // calls this.
  if (!path.is_absolute()) return false;
  // Compares whole path components, so a folder named "a..b" passes while "logs/../other" does
  // not.
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

// Called from inside known_connections.with, so the list sent to the page is the one just changed.
void publish_known(LinkContext& context, std::vector<KnownConnection>& list) {
  context.app->emit_json_text("connections-updated", write_known_connections_json(list));
}

// Takes the host's log folder from the answer to this session's request, stores it and tells the
// page. Unless the record mode is manual, it then starts a recording there.
void on_logs_dir(LinkContext& context, const SessionInfo& session, const common::Message& message) {
  auto payload = read_or_log<common::LogsDirAckPayload>(message, "LogsDirAck パース失敗");
  if (!payload) return;
  // The sender and the request id must both match: an answer from another plugin, or to a request
  // of an earlier session, is refused.
  const bool answers_us = message.src.is_core() && message.request_id == session.logs_dir_request_id;
  if (!answers_us || (!payload->path.empty() && !is_plain_absolute(payload->path))) {
    PLX_WARN(kLogTarget, "logs-dir-ack refused", plx::log::field("src", message.src.text()),
             plx::log::field("path", payload->path));
    return;
  }
  // An empty path in a proper answer is no error; the stored folder stays as it was and no
  // recording starts.
  if (payload->path.empty()) return;
  const fs::path folder(payload->path);
  std::error_code error;
  // With an error_code this does not throw on a file system error, and a folder that already
  // exists is not an error. A failure is logged, and the folder is still stored and announced.
  fs::create_directories(folder, error);
  if (error) PLX_ERROR(kLogTarget, "ログディレクトリ作成失敗", plx::log::field("error", error.message()));
  context.state->host_logs_dir.set(folder);
  context.app->emit("logs-dir-ready", nullptr);

  auto& state = *context.state;
  // The folder is stored in manual mode too; only the automatic start is skipped.
  if (state.recorder.with([](Recorder& r) { return r.record_mode(); }) == RecordMode::manual) return;
  state.recorder.with([&](Recorder& recorder) {
    // Tested in the same callback that starts the session, so a recording begun since the mode was
    // read is not started over.
    if (recorder.is_recording()) return;
    auto started = recorder.start_session(folder, std::nullopt);
    if (started) {
      PLX_INFO(kLogTarget, "自動録画セッション開始", plx::log::field("path", started->string()));
      // Emitted after the start and inside the callback, so the status is written from the
      // recorder as the start left it.
      emit_recorder_status(*context.app, recorder, state.save_images);
    } else {
      PLX_ERROR(kLogTarget, "自動録画開始失敗", plx::log::field("error", started.error()));
    }
  });
}

}  // namespace

void follow_always_on_top(AppHandle& app, bool enabled) {
  // The callback owns a copy of `enabled` because it may be called after this function has
  // returned. It only logs: a window that could not follow leaves the others alone.
  app.set_always_on_top(enabled, [enabled](std::string_view window, std::string_view error) {
    PLX_WARN(kLogTarget, "常に手前に表示の追従に失敗", plx::log::field("error", error), plx::log::field("window", window),
             plx::log::field("enabled", enabled));
  });
}

namespace {

// The types whose payload text goes into the session file.
bool is_recorded(MessageType type) {
  // A type added here also needs a case in handle_host_message that passes raw_payload to the
  // recorder. For the others raw_payload stays empty, which spares writing out text that nothing
  // would use.
  switch (type) {
    case MessageType::ConnectionAdded:
    case MessageType::ConnectionUpdated:
    case MessageType::ConnectionRemoved:
    case MessageType::Connected:
    case MessageType::Disconnected:
    case MessageType::StreamMetadata:
    case MessageType::CommentReceived: return true;
    default: return false;
  }
}

}  // namespace

// Needs only the message itself, so several can be prepared at once and finish out of order;
// InOrderStart puts them back in order. An empty result means the message was dropped, and its
// number must still be reported there so that later ones can go on.
std::optional<PreparedMessage> prepare_host_message(common::ReceivedMessage received) {
  auto message = common::parse_received_payload(std::move(received));
  if (!message) {
    PLX_ERROR(kLogTarget, "メッセージパース失敗",
              plx::log::field("error", plugin_exe_interface::fault_text(message.error())));
    return std::nullopt;
  }
  PreparedMessage prepared;
  prepared.message = std::move(*message);
  const MessageType type = prepared.message.message_type;
  // The text must be taken now, because a comment message loses its payload tree further down.
  if (is_recorded(type)) prepared.raw_payload = raw_payload_text(prepared.message.payload);
  if (type == MessageType::CommentReceived) {
    auto batch = common::read_payload<common::CommentReceivedPayload>(prepared.message.payload);
    if (batch) {
      // Everything the handler needs from the batch is collected here: the id as text, the image
      // addresses, and one row for each comment.
      PreparedCommentBatch ready{batch->connection_id.to_string(), {}, collect_image_urls(batch->envelope)};
      ready.rows.reserve(batch->envelope.messages.size());
      for (const auto& m : batch->envelope.messages) ready.rows.push_back(pending_comment(m, ready.connection_id, 0));
      prepared.comment_batch = std::move(ready);
    } else {
      // An unreadable batch does not drop the message. Its error travels along, and the handler
      // logs it when its turn comes.
      prepared.comment_batch_error = plugin_exe_interface::fault_text(batch.error());
    }
    // The tree and the batch are done with: let them go here, not on the ordered path.
    prepared.message.payload = nullptr;
  }
  return prepared;
}

namespace {

// A connection a replay asked for that no run wants any more.
void remove_unwanted(AppState& state, const common::Uuid& connection_id, std::string_view name = {}) {
  // Without a client there is no link to ask on, so nothing is done.
  if (auto client = state.host_client.get()) remove_unwanted_connection(*client, connection_id, name);
}

}  // namespace

// Takes its parameters by value: they live in the coroutine's frame, and the recorder callbacks
// below refer to them across a co_await. Handlers start in the order received but can overlap once
// one is suspended, so whatever depends on that order belongs before the first co_await.
asio::awaitable<void> handle_host_message(LinkContext context, SessionInfo session, PreparedMessage prepared) {
  auto& state = *context.state;
  const common::Message& message = prepared.message;
  switch (message.message_type) {
    case MessageType::ConnectionAdded: {
      auto payload = read_or_log<common::ConnectionAddedPayload>(message, "ConnectionAdded パース失敗");
      if (!payload) break;
      const std::string id = payload->connection_id.to_string();
      // A connection a replay asked for goes to that run, or, when no run
      // wants it any more, is removed again at once.
      const auto verdict =
          state.replay_requests->on_connection_added(payload->connection_id, payload->name, message.request_id);
      // A verdict of remove does not end the case. The connection is still listed and recorded
      // below, and its ConnectionRemoved message later takes it off the list.
      if (verdict == ConnectionRequests::Verdict::remove) remove_unwanted(state, payload->connection_id, payload->name);
      state.known_connections.with([&](std::vector<KnownConnection>& list) {
        // A repeated ConnectionAdded adds no second entry and keeps the name already listed, yet
        // the list is published again.
        if (std::ranges::none_of(list, [&](const KnownConnection& c) { return c.connection_id == id; }))
          list.push_back({id, payload->name});
        publish_known(context, list);
      });
      // The callback moves raw_payload out, so it must run no more than once. It refers to locals
      // of this case, which stay alive because the case awaits it before leaving.
      auto record = state.recorder.async_with([&](Recorder& recorder) {
        recorder.on_connection_added(id, payload->name, std::move(prepared.raw_payload));
        emit_recorder_status(*context.app, recorder, state.save_images);
      });
      co_await std::move(record);
      break;
    }
    case MessageType::ConnectionUpdated: {
      auto payload = read_or_log<common::ConnectionUpdatedPayload>(message, "ConnectionUpdated パース失敗");
      if (!payload) break;
      const std::string id = payload->connection_id.to_string();
      state.known_connections.with([&](std::vector<KnownConnection>& list) {
        auto entry = std::ranges::find_if(list, [&](const KnownConnection& c) { return c.connection_id == id; });
        // An update for an unlisted id adds nothing; only a ConnectionAdded makes an entry.
        if (entry != list.end()) entry->name = payload->name;
        publish_known(context, list);
      });
      const std::string& raw = prepared.raw_payload;
      std::optional<std::string> input_state, advanced;
      // A missing field and a JSON null both leave the optional empty, so the recorder sees a
      // single form of "no value". The payload {"input_state": null} gives no value, while
      // {"input_state": {"a": 1}} gives the text {"a":1}.
      if (payload->input_state && !payload->input_state->is_null()) input_state = raw_payload_text(*payload->input_state);
      if (payload->advanced_settings && !payload->advanced_settings->is_null())
        advanced = raw_payload_text(*payload->advanced_settings);
      auto record = state.recorder.async_with([&](Recorder& recorder) {
        recorder.on_connection_updated(id, payload->name, payload->site_id, input_state, advanced, raw);
      });
      co_await std::move(record);
      break;
    }
    case MessageType::ConnectionRemoved: {
      auto payload = read_or_log<common::ConnectionRemovedPayload>(message, "ConnectionRemoved パース失敗");
      if (!payload) break;
      const std::string id = payload->connection_id.to_string();
      state.known_connections.with([&](std::vector<KnownConnection>& list) {
        // An id that is not listed erases nothing, and the removal is still recorded.
        std::erase_if(list, [&](const KnownConnection& c) { return c.connection_id == id; });
        publish_known(context, list);
      });
      auto record = state.recorder.async_with(
          [&](Recorder& recorder) { recorder.on_connection_removed(id, std::move(prepared.raw_payload)); });
      co_await std::move(record);
      break;
    }
    case MessageType::Connected:
    case MessageType::Disconnected:
    case MessageType::StreamMetadata: {
      // The three types are recorded alike and only their connection id is needed, but each has to
      // be read as its own payload type. An id left empty means that the read failed and was
      // logged.
      std::optional<common::Uuid> id;
      if (message.message_type == MessageType::Connected) {
        if (auto p = read_or_log<common::ConnectedPayload>(message, "Connected パース失敗")) id = p->connection_id;
      } else if (message.message_type == MessageType::Disconnected) {
        if (auto p = read_or_log<common::DisconnectedPayload>(message, "Disconnected パース失敗")) id = p->connection_id;
      } else if (auto p = read_or_log<common::StreamMetadataPayload>(message, "StreamMetadata パース失敗")) {
        id = p->connection_id;
      }
      if (!id) break;
      // The name is found by using the enum value as an index, so the table must keep the order of
      // the enum.
      const std::string type(common::message_type_wire_names[static_cast<std::size_t>(message.message_type)]);
      auto record = state.recorder.async_with(
          [&](Recorder& recorder) { recorder.push_event(type, id->to_string(), std::move(prepared.raw_payload)); });
      co_await std::move(record);
      break;
    }
    case MessageType::CommentReceived: {
      if (!prepared.comment_batch) {
        PLX_ERROR(kLogTarget, "CommentReceived パース失敗", plx::log::field("error", prepared.comment_batch_error));
        break;
      }
      const std::string& id = prepared.comment_batch->connection_id;
      // Tested before any other work, so comments of an excluded connection cost neither a
      // download nor a call to the recorder.
      if (state.excluded_connections.with([&](const std::set<std::string>& set) { return set.contains(id); })) break;
      // The cheap conditions come first; the recorder is asked only when images could be fetched
      // at all.
      bool fetch_images = state.save_images && state.http_client;
      if (fetch_images) {
        auto recording = state.recorder.async_with([](const Recorder& r) { return r.is_recording(); });
        // This holds for the moment of asking: a recording may still start or stop before the rows
        // are pushed.
        fetch_images = co_await std::move(recording);
      }
      if (fetch_images) {
        // The download runs on its own on the runtime, so a slow image server does not hold back
        // the comment rows.
        if (auto& urls = prepared.comment_batch->image_urls; !urls.empty())
          asio::co_spawn(context.runtime, download_images(state.http_client, context.state, std::move(urls)),
                         asio::detached);
      }
      // `id` refers into comment_batch. That stays valid because only the rows and the image
      // addresses are moved out of the batch, never the id.
      auto record = state.recorder.async_with([&](Recorder& recorder) {
        recorder.push_comment_rows(id, std::move(prepared.raw_payload), std::move(prepared.comment_batch->rows));
      });
      co_await std::move(record);
      break;
    }
    case MessageType::Disconnect: {
      if (!from_core_or_refuse(message)) break;
      auto payload = read_or_log<common::DisconnectPayload>(message, "Disconnect パース失敗");
      if (!payload) break;
      const std::string id = payload->connection_id.to_string();
      PLX_INFO(kLogTarget, "Disconnect 受信", plx::log::field("connection_id", id));
      // The stop is signalled before the delay, which gives a running replay that time to wind
      // down before Disconnected is sent.
      signal_replay_stop(state);
      const asio::any_io_executor executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, context.disconnect_answer_delay);
      // as_tuple turns an error of the wait into a value instead of an exception, so a cancelled
      // timer still leads on to the answer.
      auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await std::move(wait);
      // Fetched only after the delay, since the link may have closed or been replaced meanwhile.
      // The answer carries the plugin id of the client it goes out on.
      if (auto client = state.host_client.get()) {
        auto answer = common::Message::notify(
            MessageType::Disconnected, common::Source::plugin(common::PluginId(client->plugin_id().to_string())),
            common::Destination::core(), nlohmann::json{{"connection_id", id}});
        // Past the link's bound this handler waits, keeping its room, so the
        // read waits too and TCP holds back a host that reads nothing.
        auto sending = plugin_exe_interface::async_send_message(client, std::move(answer));
        (void)co_await std::move(sending);
      }
      break;
    }
    case MessageType::PluginHelloAck:
      // A host that answers the greeting with its request id answers requests so.
      if (message.request_id == session.hello_request_id) state.replay_requests->host_answers_requests();
      break;
    case MessageType::LogsDirAck:
      // No sender check is needed here because on_logs_dir makes its own, together with the
      // request id.
      on_logs_dir(context, session, message);
      break;
    case MessageType::ShowPluginWindow:
      if (from_core_or_refuse(message)) context.app->show_main_window();
      break;
    case MessageType::MainWindowStateAck: {
      if (!from_core_or_refuse(message)) break;
      auto payload = read_or_log<common::MainWindowStateAckPayload>(message, "MainWindowStateAck パース失敗");
      // The state is optional in this answer, and without it the window keeps its setting. The
      // change message below has no such case to test.
      if (payload && payload->state) follow_always_on_top(*context.app, payload->state->always_on_top);
      break;
    }
    case MessageType::MainWindowStateChanged: {
      if (!from_core_or_refuse(message)) break;
      auto payload = read_or_log<common::MainWindowStateChangedPayload>(message, "MainWindowStateChanged パース失敗");
      if (payload) follow_always_on_top(*context.app, payload->state.always_on_top);
      break;
    }
    // Types without a case are ignored, and no log line is written for them.
    default:
      break;
  }
  co_return;
}

}  // namespace plx::scribola
