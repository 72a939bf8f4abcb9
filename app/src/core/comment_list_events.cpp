/*
 * Passes comment-list events to the page, and queues them while there is no page yet. The queue is
 * bounded by the rows its events carry, not by their number. One mutex covers the queue, its
 * weight and the page, so the held events go out before any event emitted later.
 */
#include "plx/app/core/comment_list_events.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include <plx/logging/log.hpp>

#include "plx/app/core/system_notices.hpp"
#include "plx/app/version.hpp"

namespace plx::app {

using log::field;

std::expected<void, std::string> CommentListEvents::emit(std::string_view event, PageJson payload,
                                                         std::size_t rows) {
  std::lock_guard lock(mutex_);
  if (page_) return page_->try_emit(event, payload);
  // An event without rows still weighs 1, so such events count towards the limit too.
  const std::size_t weight = std::max<std::size_t>(rows, 1);
  held_.push_back({std::string(event), std::move(payload), weight});
  held_weight_ += weight;
  // The newest event stays, however large: only older ones make room.
  while (held_weight_ > row_limit_ && held_.size() > 1) {
    // Only the first drop is logged as a warning; later ones are counted, and open() logs the
    // total.
    if (dropped_events_++ == 0)
      PLX_WARN(main_target, "Too many comment rows wait for the page; the oldest are dropped from the display",
               field("row_limit", row_limit_));
    held_weight_ -= held_.front().weight;
    held_.pop_front();
  }
  return {};
}

void CommentListEvents::open(std::shared_ptr<PageSink> page) {
  std::lock_guard lock(mutex_);
  // A null page leaves the events held for a later call, and once a page is set a second one is
  // ignored.
  if (!page || page_) return;
  PLX_DEBUG(main_target, "The page listens; emitting the comment events held for it",
            field("event_count", held_.size()), field("dropped_event_count", dropped_events_));
  std::deque<Held> held = std::exchange(held_, {});
  held_weight_ = 0;
  for (Held& h : held) emit_event(page.get(), h.event, h.payload);
  page_ = std::move(page);
}

void open_when_listening(PageListening& listening, boost::asio::any_io_executor executor,
                         std::shared_ptr<CommentListEvents> events, std::shared_ptr<PageHandleSlot> slot) {
  // The page opens `listening` from a command thread; the events are emitted
  // on the executor's thread, so that is where they are opened too.
  listening.when_open([executor = std::move(executor), events = std::move(events), slot = std::move(slot)] {
    boost::asio::post(executor, [events, slot] { events->open(slot->get().value_or(nullptr)); });
  });
}

}  // namespace plx::app
