#pragma once

// The page callback of the core and the page-event task it starts for every
// message: the host-side work of the message's type (notice rows, comment
// rows with their first-comment marks and their store write, NG marks, the
// clean-up after a removed connection), then the page event.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <plx/common/message.hpp>
#include <plx/core/core_actor.hpp>
#include <plx/platform/actor/reply.hpp>

#include "plx/app/startup/app_state.hpp"
#include "plx/app/comments/comment_store.hpp"
#include "plx/app/comments/first_comments.hpp"
#include "plx/app/core/comment_list_events.hpp"

namespace plx::app {

// Hands work to the threads for blocking work, off the actor thread.
using BlockingPool = std::function<void(std::move_only_function<void()>)>;

// A pool of `threads` threads for blocking work, kept as long as the function.
BlockingPool make_blocking_pool(std::size_t threads);

struct PageEventShared {
  std::shared_ptr<PageHandleSlot> page_slot;
  std::shared_ptr<SharedCommentStore> store;
  std::shared_ptr<FirstCommentTracker> tracker;
  BlockingPool blocking;
  // The events of the page's comment list go through here; they wait for
  // the page to listen.
  std::shared_ptr<CommentListEvents> comment_list;
};

// Starts one page-event task per message on `executor` (the actor thread's)
// and returns at once. The host-side work of a message (store writes, marks,
// clean-up) is done whether or not the window exists; the comment list's
// events wait for the page, and the other events of a message that comes
// before the window's handle is stored are dropped.
core::UiCallback make_page_callback(boost::asio::any_io_executor executor, PageEventShared shared);

// The task's body; `page` is the window's handle, null while it is not stored.
boost::asio::awaitable<void> handle_core_event(common::Message message, std::shared_ptr<PageSink> page,
                                               PageEventShared shared);

// Runs `work` on the blocking pool and waits for its result; none when the
// work failed (threw) or was dropped unrun.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F>>> run_blocking(const BlockingPool& pool, F work) {
  using R = std::invoke_result_t<F>;
  auto [slot, pending] = platform::actor::make_reply_pair<R>();
  pool([slot = std::move(slot), work = std::move(work)]() mutable {
    try {
      slot.reply(work());
    } catch (...) {
      // The slot goes unanswered, which the waiter sees as a failed task.
    }
  });
  auto waiting = pending.wait();
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

}  // namespace plx::app
