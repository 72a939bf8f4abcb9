/*
 * Turns the core's messages into page events and store work. The callback from make_page_callback
 * spawns one coroutine per message, which takes the page from its slot and calls
 * handle_core_event. That one forwards the payload unchanged, emits a connection notice, or awaits
 * a coroutine for a removed connection, a comment batch or a list of site users. Events of the
 * comment list go through shared.comment_list, which holds them until there is a page; the others
 * go straight to the page and are dropped without one. Store work is handed to shared.blocking and
 * awaited before the matching event is emitted.
 */
#include "plx/app/core/event_handler.hpp"

#include <exception>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <plx/common/payload/comment.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/payload/payload_codec.hpp>
#include <plx/logging/log.hpp>

#include "plx/app/comments/comment_record.hpp"
#include "plx/app/core/system_notices.hpp"
#include "plx/app/version.hpp"

namespace plx::app {

namespace asio = boost::asio;
namespace pc = plx::common;
using log::field;
using Type = pc::MessageType;

namespace {

// The page's notice that a site removed all of a user's comments.
struct DeleteAllByUserPayload {
  std::string user_id;
  std::string connection_id;  // lower-case hyphenated

  static constexpr std::string_view json_name = "DeleteAllByUserPayload";
  // These strings are the JSON keys, given apart from the member names, so renaming a member
  // leaves the key as it is.
  static constexpr auto json_fields = std::tuple{
      pc::field("user_id", &DeleteAllByUserPayload::user_id),
      pc::field("connection_id", &DeleteAllByUserPayload::connection_id),
  };
};

// The event sits two variants deep: the kind must hold a SystemKind, and that a
// MessageDeleteAllEvent. On true, `*event` points into `message` and must not outlive it; when the
// kind is no SystemKind, `*event` is left untouched, so callers start it at null.
bool is_delete_all(const pc::ProviderMessage& message, const pc::MessageDeleteAllEvent** event) {
  const auto* system = std::get_if<pc::SystemKind>(&message.kind);
  if (system == nullptr) return false;
  *event = std::get_if<pc::MessageDeleteAllEvent>(system);
  return *event != nullptr;
}

// Forgets who has commented on the connection, deletes its stored comments, then tells the page. A
// payload that cannot be read skips the first two steps, but the event still goes out with the
// payload as it came.
asio::awaitable<void> removed_connection(pc::Message message, PageEventShared shared) {
  if (auto removed = pc::read_payload<pc::ConnectionRemovedPayload>(message.payload)) {
    const std::string connection_id = removed->connection_id.to_string();
    // `seen` lives only as long as this if/else, so the tracker is not held across the co_await
    // below. A failed lock leaves the old entries in place and does not stop the deletion.
    if (auto seen = shared.tracker->lock()) {
      (*seen)->erase(connection_id);
    } else {
      PLX_ERROR(main_target, "Failed to lock first-comment tracker for connection removal",
                field("error", seen.error()), field("connection_id", connection_id));
    }
    // The task takes its own copies of the store pointer and the id, so it does not refer back to
    // this coroutine's variables.
    auto deleting = run_blocking(shared.blocking, [store = shared.store, connection_id] {
      delete_connection_comments(*store, connection_id);
      return true;
    });
    (void)co_await std::move(deleting);  // the task logs its own failures
  } else {
    PLX_ERROR(main_target, "Failed to parse ConnectionRemovedPayload", field("error", removed.error().log_text()));
  }
  // The page drops the connection's rows on it, so it keeps its place among them.
  if (auto emitted = shared.comment_list->emit("connection-removed", message.payload, 0); !emitted)
    PLX_ERROR(main_target, "Failed to emit event", field("error", emitted.error()), field("event", "connection-removed"));
}

// Sorts a batch into deletions and rows, marks first comments, stores both, then emits the
// deletions followed by the rows. The page is sent what the store task gave back, not the rows as
// they were built. An unreadable payload ends the work with nothing stored or shown.
asio::awaitable<void> comment_batch(pc::Message message, PageEventShared shared) {
  auto batch = pc::read_payload<pc::ProcessorCommentReceivedPayload>(message.payload);
  if (!batch) {
    PLX_ERROR(main_target, "Failed to parse ProcessorCommentReceivedPayload", field("error", batch.error().log_text()));
    co_return;
  }
  const std::string site_id = batch->site_id.value_or(std::string(pc::kUnknownSiteId));
  const std::vector<pc::ProviderMessage>& messages = batch->envelope.messages;
  PLX_DEBUG(main_target, "Processing comment-received event", field("connection_id", batch->connection_id.to_string()),
            field("message_count", messages.size()));
  // The core found the connection by the payload's id; a batch that names
  // another one inside is still shown and stored under the checked one.
  const pc::Uuid& connection = batch->connection_id;
  if (batch->envelope.connection_id != connection)
    PLX_WARN(main_target, "Comment batch names another connection inside; using the checked one",
             field("connection_id", connection.to_string()),
             field("envelope_connection_id", batch->envelope.connection_id.to_string()));

  // These pointers lead into `batch->envelope.messages`, so `batch` must stay unchanged until the
  // rows are built.
  std::vector<const pc::ProviderMessage*> history;
  std::vector<const pc::ProviderMessage*> others;
  std::vector<std::string> deleted_users;  // of the message_delete_all messages, in order
  for (const pc::ProviderMessage& m : messages) {
    const pc::MessageDeleteAllEvent* delete_all = nullptr;
    if (is_delete_all(m, &delete_all)) deleted_users.push_back(delete_all->user_id);
    else (std::holds_alternative<pc::HistoryChatKind>(m.kind) ? history : others).push_back(&m);
  }
  const bool has_rows = !history.empty() || !others.empty();
  // A batch with deletions only goes on: it has no rows, but its users must still reach the store
  // and the page.
  if (!has_rows && deleted_users.empty()) co_return;
  // History goes ahead of everything else, whatever its place in the batch, so that its users are
  // known before the chat rows are marked. With chat A, history A, chat B the list becomes history
  // A, chat A, chat B; if neither user was seen before, only B's row is marked first. In the
  // batch's own order, A's chat row would have been marked as well.
  history.insert(history.end(), others.begin(), others.end());
  std::vector<CommentRecord> rows = comment_rows_from_messages(history, site_id, connection);

  if (!has_rows) {
    // Only deletions: no row to mark.
  } else if (auto seen = shared.tracker->lock()) {
    mark_first_comments(**seen, rows);
  } else {
    // The rows go on to the store and the page without first-comment marks; a failed lock does not
    // cost the batch.
    PLX_ERROR(main_target, "Failed to lock first-comment tracker; batch not marked", field("error", seen.error()),
              field("connection_id", connection.to_string()));
  }

  // The batch's whole store work in one hand-over, so a later batch's cannot
  // come between its NG marks and its rows: one thread keeps the hand-overs' order.
  auto storing = run_blocking(shared.blocking, [store = shared.store, site_id, users = deleted_users,
                                                rows = std::move(rows)]() mutable {
    for (const std::string& user : users) persist_site_ng_user(*store, site_id, user);
    // With no rows the task still returns a value, an empty vector, so an empty `stored` below
    // means that the task itself failed.
    return rows.empty() ? std::vector<CommentRecord>{} : persist_comment_batch(*store, std::move(rows));
  });
  auto stored = co_await std::move(storing);
  // This comes before the check of `stored`, so the page hears of the deletions even when the
  // store task failed.
  for (const std::string& user : deleted_users) {
    // A plain record: its writing cannot fail.
    const auto payload = PageJson::record(DeleteAllByUserPayload{user, connection.to_string()});
    if (auto emitted = shared.comment_list->emit("delete-all-by-user", *payload, 0); !emitted)
      PLX_ERROR(main_target, "Failed to emit delete-all-by-user event", field("error", emitted.error()));
  }
  if (!has_rows) co_return;
  if (!stored) {
    PLX_ERROR(main_target, "Comment insert task panicked; comment batch dropped",
              field("error", "the store task ended without a result"), field("connection_id", connection.to_string()));
    // `*stored` is read below and needs a value. The page then gets a comment-received event with
    // an empty batch.
    stored.emplace();
  }
  PLX_DEBUG(main_target, "Emitting comment-received batch", field("batch_size", stored->size()),
            field("connection_id", connection.to_string()));
  if (auto emitted =
          shared.comment_list->emit("comment-received", PageJson::written(comment_rows_json(*stored)), stored->size());
      !emitted)
    PLX_ERROR(main_target, "Failed to emit comment-received event", field("error", emitted.error()));
}

// Stores the list of users first and then tells the page, with a null payload, that it changed.
// The event follows even when the store task failed, since its result is not looked at; after an
// unreadable payload nothing is stored or emitted.
asio::awaitable<void> site_ng_users(pc::Message message, std::shared_ptr<PageSink> page, PageEventShared shared) {
  auto users = pc::read_payload<pc::SetSiteNgUsersPayload>(message.payload);
  if (!users) {
    PLX_ERROR(main_target, "Failed to parse SetSiteNgUsersPayload", field("error", users.error().log_text()));
    co_return;
  }
  auto marking = run_blocking(shared.blocking, [store = shared.store, ids = std::move(users->user_ids)] {
    persist_site_ng_batch(*store, ids);
    return true;
  });
  (void)co_await std::move(marking);
  emit_event(page.get(), "site-ng-users-updated", nullptr);
}

// The events whose payload goes to the page unchanged, with no work before.
const char* unchanged_event_name(Type type) {
  switch (type) {
    case Type::ConnectionAdded: return "connection-added";
    // Both types share one event name, so the page gets a reorder's payload under the same name as
    // an update's.
    case Type::ConnectionUpdated:
    case Type::ConnectionsReordered: return "connection-updated";
    case Type::StreamMetadata: return "stream-metadata";
    case Type::UpdateCommentEmotes: return "comment-emotes-updated";
    case Type::AddSite: return "site-added";
    case Type::AddBrowser: return "browser-added";
    case Type::RemoveBrowser: return "browser-removed";
    case Type::UpdateConnectionAccount: return "connection-account-updated";
    case Type::UpdateConnectionCommentAvailability: return "connection-comment-availability-updated";
    case Type::SetUserNickname: return "user-nickname-updated";
    // Null sends handle_core_event on to its own switch.
    default: return nullptr;
  }
}

asio::awaitable<void> page_event_task(pc::Message message, PageEventShared shared) {
  // The slot's lock is held for the copy only. Without the window's handle
  // the work is still done: the store must not depend on how fast the
  // window comes up.
  std::shared_ptr<PageSink> page = shared.page_slot->get().value_or(nullptr);
  try {
    // The coroutine is made in one statement and awaited in the next, here and in
    // handle_core_event, because GCC 12 can destroy an argument made inside a co_await expression
    // twice.
    auto body = handle_core_event(std::move(message), std::move(page), std::move(shared));
    co_await std::move(body);
  } catch (const std::exception& e) {
    // Nothing of a page event may end the actor thread.
    PLX_ERROR(main_target, "Page event task failed", field("error", e.what()));
  }
}

}  // namespace

// The returned function shares ownership of the pool, so the threads live as long as its last
// copy. The pool's destructor then stops and joins them, and tasks not yet begun are not run.
// comment_batch relies on hand-overs running in order, which holds with `threads` at 1; with more,
// two store tasks can overlap.
BlockingPool make_blocking_pool(std::size_t threads) {
  auto pool = std::make_shared<asio::thread_pool>(threads);
  return [pool](std::move_only_function<void()> work) { asio::post(*pool, std::move(work)); };
}

// The callback does not wait for the work it spawns. Each message runs in its own coroutine, so
// while one waits for the store, a later message may reach the page first. `shared` is copied for
// each message because the callback is called again and again.
core::UiCallback make_page_callback(asio::any_io_executor executor, PageEventShared shared) {
  return [executor = std::move(executor), shared = std::move(shared)](pc::Message message) {
    asio::co_spawn(executor, page_event_task(std::move(message), shared), asio::detached);
  };
}

asio::awaitable<void> handle_core_event(pc::Message message, std::shared_ptr<PageSink> page, PageEventShared shared) {
  if (const char* event = unchanged_event_name(message.message_type)) {
    emit_event(page.get(), event, message.payload);
    co_return;
  }
  // Only the notice cases use this reference, and they finish before `shared` is moved from; the
  // other cases hand `shared` on to their coroutine.
  CommentListEvents& list = *shared.comment_list;
  switch (message.message_type) {
    case Type::Connected: emit_connected_notice(message.payload, list, page.get()); break;
    case Type::ConnectFailed: emit_connect_failed_notice(message.payload, list, page.get()); break;
    case Type::Disconnected: emit_disconnected_notice(message.payload, list, page.get()); break;
    case Type::ConnectionRemoved: {
      auto work = removed_connection(std::move(message), std::move(shared));
      co_await std::move(work);
      break;
    }
    case Type::CommentReceived: {
      auto work = comment_batch(std::move(message), std::move(shared));
      co_await std::move(work);
      break;
    }
    case Type::SetSiteNgUsers: {
      auto work = site_ng_users(std::move(message), std::move(page), std::move(shared));
      co_await std::move(work);
      break;
    }
    // Types without a case here or an unchanged event name are ignored, with no log line.
    default: break;
  }
}

}  // namespace plx::app
