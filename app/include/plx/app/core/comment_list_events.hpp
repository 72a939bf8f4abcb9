#pragma once

// The page events that change the page's comment list: rows (comment rows,
// the connections' notice rows and the page's own notice rows, as
// comment-received), delete-all-by-user and connection-removed. The page has
// no command that reads its comment list back, so these events, when they
// come before the page listens, wait for it in their order and go out once it
// listens. The page's other events are not held: the page reads what they
// tell by command when it loads.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "plx/app/page_json.hpp"
#include "plx/app/startup/app_state.hpp"
#include "plx/app/startup/page_listening.hpp"

namespace plx::app {

inline constexpr std::size_t default_held_rows = 10'000;

// The page-event tasks emit on the actor thread, the page's own notices from
// the command pool: one lock puts them in one order, so an event that comes
// while others are held waits behind them.
class CommentListEvents {
 public:
  // At most `row_limit` rows wait for the page; an event without rows counts as one.
  explicit CommentListEvents(std::size_t row_limit = default_held_rows) : row_limit_(row_limit) {}

  // Emits `event` once the page listens and gives the page's answer; before,
  // holds it and succeeds. `rows` is the number of rows the payload holds.
  // Beyond the limit the oldest held events are dropped (from the display
  // only: whatever the store keeps of them stays), with one warn record.
  std::expected<void, std::string> emit(std::string_view event, PageJson payload, std::size_t rows);

  // The page listens through `page`: the held events go out in their order,
  // later ones at once. Without a page nothing changes.
  void open(std::shared_ptr<PageSink> page);

 private:
  struct Held {
    std::string event;
    PageJson payload;
    std::size_t weight;
  };

  std::size_t row_limit_;
  // Held while an event is emitted too, so that none overtakes another.
  std::mutex mutex_;
  std::shared_ptr<PageSink> page_;
  std::deque<Held> held_;
  std::size_t held_weight_ = 0;
  std::size_t dropped_events_ = 0;
};

// Opens `events` on `executor` (the thread that emits them) once `listening`
// opens, through the window's handle stored in `slot` by then; so the held
// events keep their place before every later one.
void open_when_listening(PageListening& listening, boost::asio::any_io_executor executor,
                         std::shared_ptr<CommentListEvents> events, std::shared_ptr<PageHandleSlot> slot);

}  // namespace plx::app
