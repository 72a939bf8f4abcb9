#pragma once
// The recorder's link to the host: the link session, its supervisor with the
// reconnect back-off, the handler of host messages and the two link commands.
//
// The supervisor, its session and the session's transport loops run on one
// strand of the runtime. Every received message is first prepared (its
// payload parsed, a comment batch's rows made) on the handler threads, side by
// side, and then handled in a task of its own; the handlers start in the order
// the messages came whatever order their preparations end in. Both run on
// threads of their own: the link's next read never waits behind a burst of
// handlers in the runtime's queue.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "plx/common/message.hpp"
#include "plx/common/received_message.hpp"
#include "plx/plugin_exe_interface/connection.hpp"
#include "plx/plugin_exe_interface/room.hpp"
#include "plx/scribola/app_handle.hpp"
#include "plx/scribola/app_state.hpp"
#include "plx/scribola/store/recorder.hpp"

namespace plx::scribola {

namespace asio = boost::asio;

// Waits for the back-off or a wake-up of `signal`, whichever comes first;
// true for a wake-up. The program waits on a timer; tests give their own
// clock.
using BackoffWait = std::function<asio::awaitable<bool>(std::chrono::milliseconds, WakeSignal&)>;
BackoffWait timer_backoff_wait();

// The received messages the session has taken and not yet finished (handled,
// or dropped unprepared), in messages and in bytes of their payloads: past
// either bound the session takes no more until one finishes, the incoming
// channel fills, the link's read waits and TCP holds back a host that sends
// faster than the handlers take.
inline constexpr std::size_t kHeldMessages = 1024;
inline constexpr std::size_t kHeldMessageBytes = 4 * 1024 * 1024;

// What every part of the link works with.
struct LinkContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> app;
  asio::any_io_executor runtime;  // commands, the flush tick and image downloads run here
  plugin_exe_interface::ConnectOptions connect;
  BackoffWait wait = timer_backoff_wait();
  std::chrono::milliseconds disconnect_answer_delay{100};
  // The host messages' handler tasks; the runtime when not given.
  asio::any_io_executor handlers{};
  // Where received messages are prepared, side by side; the runtime when not given.
  asio::any_io_executor preparers{};

  // The supervisor, its session and the link's reader and writer; a strand of
  // the runtime when not given.
  asio::any_io_executor link{};

  // What the sessions have taken of the link and not yet finished; shared by
  // the copies of the context, so a session's room counts the handlers its
  // predecessor left running.
  std::shared_ptr<plugin_exe_interface::Room> held_messages =
      std::make_shared<plugin_exe_interface::Room>(kHeldMessages, kHeldMessageBytes);

  asio::any_io_executor handler_executor() const { return handlers ? handlers : runtime; }
  asio::any_io_executor preparer_executor() const { return preparers ? preparers : runtime; }
};

inline constexpr std::string_view kReplaySiteId = "replay_00000000-0000-0000-0000-000000000000";

// One life of the link: success when the host side ended it, the error's
// text otherwise.
asio::awaitable<std::expected<void, std::string>> run_host_session(LinkContext context);

// The reconnect loop; ends once stop_requested is set.
asio::awaitable<void> supervise_host_connection(LinkContext context);
// Starts a supervisor on a strand of its own unless one runs: one
// compare-and-set of supervisor_running, so two quick calls never start two.
// True when it started one.
bool start_supervisor(const LinkContext& context);

// What a handler knows of the link its message came on.
struct SessionInfo {
  common::Uuid plugin_id;
  common::Uuid logs_dir_request_id;  // the request id of this link's get-logs-dir
  common::Uuid hello_request_id{};   // and of its plugin-hello
};

// What a handler needs of a comment batch.
struct PreparedCommentBatch {
  std::string connection_id;
  std::vector<PendingComment> rows;     // offsets are set as they are queued
  std::vector<std::string> image_urls;  // collect_image_urls of the batch
};

// A received message made ready for its handler, off the ordered path.
struct PreparedMessage {
  common::Message message;  // a comment batch's payload is left null once read below
  std::string raw_payload;  // the payload as compact JSON text, keys sorted (recorded types)
  // comment-received: the batch, or why it could not be read (the fault's kind
  // and position, without the values its text quotes).
  std::optional<PreparedCommentBatch> comment_batch;
  std::string comment_batch_error;
};
// Parses the payload and, for a comment batch, reads it and makes its rows.
// Empty when the payload cannot be parsed (logged).
std::optional<PreparedMessage> prepare_host_message(common::ReceivedMessage received);

// One message from the host, in a task of its own. Only the core may send
// logs-dir-ack (and only as the answer to this link's get-logs-dir, with an
// absolute path without ".." or NUL), disconnect, show-plugin-window and the window
// state messages; data messages keep the origin the host's broadcast gave them
// and are taken from anyone.
asio::awaitable<void> handle_host_message(LinkContext context, SessionInfo session, PreparedMessage prepared);

// The page commands of the link. connect_to_plx fails with
// "すでに接続中または接続済みです" while connecting or connected.
std::expected<void, std::string> connect_to_plx(const LinkContext& context);
void disconnect_from_plx(const LinkContext& context);

void emit_connection_status(AppHandle& app, HostLinkStatus status);
// Sets always-on-top on every window of the recorder; one warning per window that refuses.
void follow_always_on_top(AppHandle& app, bool enabled);

}  // namespace plx::scribola
