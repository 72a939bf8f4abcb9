#include "plx/scribola/replay/replayer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "commands/blocking_tasks.hpp"
#include "log_target.hpp"
#include "plx/common/payload/comment.hpp"
#include "plx/common/payload/connection.hpp"
#include "plx/common/payload/stream_metadata.hpp"
#include "plx/common/utf8.hpp"
#include "plx/logging/log.hpp"
#include "plx/scribola/link/host_link.hpp"
#include "plx/scribola/link/log_forward.hpp"
#include "plx/scribola/recording/image_capture.hpp"
#include "plx/scribola/store/saturating.hpp"
#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

namespace {

using Clock = std::chrono::steady_clock;
using common::MessageType;
using common::Uuid;
using Result = std::expected<void, std::string>;

// Events sent one after another without a wait (a catch-up after a forward
// seek) give the strand's other tasks a turn after this many.
constexpr std::uint64_t kCatchUpSlice = 16;
constexpr std::chrono::milliseconds kLinkLookInterval{5};

// The run's one timer, used as its condition: every control channel and the
// notice queue cancel it when they change, and each wait re-checks what it
// waits for. The engine runs on a strand and the cancel is posted to it, so a
// change between a check and the wait still ends that wait.
class Waker {
 public:
  explicit Waker(const asio::any_io_executor& strand) : timer_(std::make_shared<asio::steady_timer>(strand)) {}
  std::function<void()> callback() const {
    return [weak = std::weak_ptr(timer_), executor = timer_->get_executor()] {
      asio::post(executor, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    };
  }
  asio::awaitable<void> sleep_until(Clock::time_point deadline) {
    timer_->expires_at(deadline);
    auto wait = timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(wait);
  }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
};

// The host renames a blank name, so its answer could not be told by name.
std::string sendable_name(std::string name, const Uuid& recorded) {
  if (trimmed_name(name).empty()) return "#" + recorded.to_string();
  return name;
}

std::optional<Uuid> column_uuid(const EventRow& event) {
  if (!event.connection_id) return std::nullopt;
  auto id = Uuid::parse(*event.connection_id);
  if (!id) return std::nullopt;
  return *id;
}

void replace_image_urls(nlohmann::json& value, const std::map<std::string, std::string>& images) {
  if (value.is_string()) {
    auto found = images.find(value.get_ref<const std::string&>());
    if (found != images.end()) value = found->second;
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) replace_image_urls(item, images);
  }
}

void replace_targets(nlohmann::json& value, const std::function<std::string(const std::string&)>& map) {
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == "target_message_id" && it->is_string()) *it = map(it->get<std::string>());
    else replace_targets(*it, map);
  }
}

// The stream's start moved on by as long as it is since the event was
// recorded: worked out exactly, then held within the 64-bit range.
std::int64_t shifted_start_time(std::int64_t start_time, std::int64_t now_s, std::int64_t session_start_ms,
                                std::int64_t offset_ms) {
  const __int128 recorded_s = (static_cast<__int128>(session_start_ms) + offset_ms) / 1000;
  const __int128 shifted = static_cast<__int128>(start_time) + now_s - recorded_s;
  return static_cast<std::int64_t>(std::clamp<__int128>(shifted, std::numeric_limits<std::int64_t>::min(),
                                                        std::numeric_limits<std::int64_t>::max()));
}

// A stored payload, read as the link reads a received one: strictly, and
// within the nesting it has inside a frame, so nothing sent nests past what
// the host reads. A payload that does not read is the discarded value.
nlohmann::json stored_payload(std::string_view text) {
  auto value = common::payload_value_from_text(text);
  if (!value) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*value);
}

enum class Step { go_on, stop };
enum class NoticeOutcome { notice, stop, closed, timeout };
// A send of the run: the frame's number, or 0 when the run's stop has taken
// its frames back (the run then ends as stopped), or the error that ends it.
using Queued = std::expected<std::uint64_t, std::string>;

struct TickerDone {
  std::atomic<bool> done{false};
  std::function<void()> wake;
};

// The progress ticker's reckoning: the position from the time played, at the
// speed and pause of each tick.
class ProgressReckoning {
 public:
  ProgressReckoning(Watch<bool>::Receiver pause, Watch<float>::Receiver speed, std::int64_t start, std::int64_t total,
                    std::shared_ptr<AppHandle> app)
      : pause_(std::move(pause)), speed_(std::move(speed)), start_(start), total_(total), app_(std::move(app)) {}

  // One tick: the time since the last one played (unless paused), the
  // position emitted.
  void tick(Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
    last_ = now;
    const bool paused = pause_.get();
    const float factor = speed_.get();
    if (!paused) {
      const double add = std::trunc(static_cast<double>(elapsed) * static_cast<double>(factor));
      if (!std::isnan(add)) {
        const auto limit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
        played_ = saturating_add(played_, add >= limit ? std::numeric_limits<std::int64_t>::max()
                                                       : add <= -limit ? std::numeric_limits<std::int64_t>::min()
                                                                       : static_cast<std::int64_t>(add));
      }
    }
    const std::int64_t position =
        std::clamp<std::int64_t>(saturating_add(played_, start_), 0, std::max<std::int64_t>(total_, 0));
    app_->emit_json_text("replay-progress", write_replay_progress_json(position, total_, paused, factor));
  }

 private:
  Watch<bool>::Receiver pause_;
  Watch<float>::Receiver speed_;
  std::int64_t start_;
  std::int64_t total_;
  std::shared_ptr<AppHandle> app_;
  Clock::time_point last_ = Clock::now();
  std::int64_t played_ = 0;
};

// The ticks after the first, which the engine takes itself: one every `tick`
// from `first`, until the run has ended.
asio::awaitable<void> run_replay_progress(std::shared_ptr<std::atomic<std::int64_t>> cell,
                                          std::shared_ptr<ProgressReckoning> reckoning, Clock::time_point first,
                                          std::chrono::milliseconds tick) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = first + tick;
  for (;;) {
    timer.expires_at(next);
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(wait);
    if (cell->load() < 0) co_return;
    const auto now = Clock::now();
    reckoning->tick(now);
    // Missed ticks are dropped; the next one stays on the grid.
    next += tick;
    if (next <= now) next += ((now - next) / tick + 1) * tick;
  }
}

class Engine {
 public:
  Engine(ReplayRun run, asio::any_io_executor strand) : run_(std::move(run)), strand_(std::move(strand)), waker_(strand_) {}

  asio::awaitable<Result> play() {
    auto& c = run_.controls;
    c.stop.on_change(waker_.callback());
    c.pause.on_change(waker_.callback());
    c.speed.on_change(waker_.callback());

    if (run_.resume) {
      run_.undo_log->with([&](const ReplayUndoLog& log) {
        ids_ = log.id_map();
        message_ids_ = log.message_ids();
      });
    } else {
      run_.undo_log->with([](ReplayUndoLog& log) { log.clear(); });
    }
    auto loaded = load();
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    if (!*loaded) {
      PLX_INFO(kLogTarget, "リプレイ停止要求を受信（読み込み中）");
      co_return Result{};
    }
    PLX_INFO(kLogTarget, "画像データロード完了", plx::log::field("count", images_.size()));
    PLX_INFO(kLogTarget, "リプレイ開始", plx::log::field("path", run_.path.string()), plx::log::field("events", events_.size()),
             plx::log::field("total_ms", total_), plx::log::field("start_offset_ms", run_.start_offset_ms),
             plx::log::field("resume", run_.resume));

    progress_ = std::make_shared<std::atomic<std::int64_t>>(0);
    ticker_ = std::make_shared<TickerDone>();
    ticker_->wake = waker_.callback();
    // The ticker's first tick is taken here, at once: the page sees the run's
    // position before anything reaches the host, even when the run fails at
    // its first event.
    auto reckoning = std::make_shared<ProgressReckoning>(c.pause, c.speed, run_.start_offset_ms, total_, run_.app);
    const auto first_tick = Clock::now();
    reckoning->tick(first_tick);
    asio::co_spawn(strand_, run_replay_progress(progress_, std::move(reckoning), first_tick, run_.timing.tick),
                   [ticker = ticker_](std::exception_ptr) {
                     ticker->done = true;
                     ticker->wake();
                   });

    auto result = co_await walk();
    if (result) PLX_INFO(kLogTarget, "リプレイ完了", plx::log::field("sent", sent_), plx::log::field("skipped", skipped_));
    progress_->store(-1);
    while (!ticker_->done) co_await waker_.sleep_until(Clock::time_point::max());
    co_return result;
  }

 private:
  // Reads the whole file, or ends at a stop (false), at a limit or at the
  // load's cap. The stop reaches the connection before anything is read:
  // the open reads and checks the file's schema, which a damaged file can
  // make endless, and it interrupts from the stopping thread, since the load
  // holds the strand. A damaged file is refused before its walk begins.
  std::expected<bool, std::string> load() {
    auto& stop = run_.controls.stop;
    LoadBudget budget(run_.timing.load_bytes);
    const auto failed = [&](const StoreError& error) -> std::expected<bool, std::string> {
      if (error.interrupted() && stop.changed()) return false;
      if (budget.exceeded()) return std::unexpected(format_load_cap_refusal(run_.timing.load_bytes));
      return std::unexpected(error.message);
    };
    // The open, its schema read and checked, stops at the readers' limit, the load at its own.
    auto db = open_session_readonly(run_.path, run_.timing.load_limit, [&](const platform::sqlite::Stopper& stopper) {
      stop.on_change([stopper] { stopper.stop(); });
      if (stop.changed()) stopper.stop();
    });
    if (!db) return failed(db.error());
    if (run_.before_load_step) run_.before_load_step("check");
    if (auto pages = check_session_pages(*db); !pages) return failed(pages.error());
    if (run_.before_load_step) run_.before_load_step("load");
    auto events = load_events(*db, &budget);
    if (!events) return failed(events.error());
    events_ = std::move(*events);
    for (const auto& e : events_) total_ = std::max(total_, e.offset_ms);
    auto started = get_session_info(*db, kStartedAtKey);
    if (!started) return failed(started.error());
    if (*started) session_start_ = parse_session_integer(**started);
    auto images = load_images(*db, &budget);
    if (!images) return failed(images.error());
    images_ = image_data_urls(*images);
    return !stop.changed();
  }

  common::Message notification(MessageType type, nlohmann::json payload) const {
    return common::Message::notify(type, common::Source::plugin(common::PluginId(run_.plugin_id.to_string())),
                                   common::Destination::core(), std::move(payload));
  }

  // Queues one frame, marked as the run's so that its stop can take it back
  // (unless `withdrawable` is false: a removal the stop would then miss).
  // Past the link's bound it waits for room, as the engine's own waits before
  // each event mostly spare it; the stop refuses that wait too.
  asio::awaitable<Queued> queue(std::string text, bool withdrawable = true) {
    const auto& frames = run_.controls.frames;
    auto sending = plugin_exe_interface::async_queue_frame_text(run_.client, std::move(text), {frames, withdrawable});
    auto queued = co_await std::move(sending);
    if (queued) co_return *queued;
    if (frames && frames->withdrawn()) {
      stopping_ = true;
      co_return 0;
    }
    co_return std::unexpected(queued.error().text());
  }

  asio::awaitable<Queued> send(MessageType type, nlohmann::json payload, bool withdrawable = true) {
    auto text = plugin_exe_interface::write_frame_text(notification(type, std::move(payload)));
    if (!text) co_return std::unexpected(text.error().text());
    auto sending = queue(std::move(*text), withdrawable);
    co_return co_await std::move(sending);
  }

  SentFrame sent_frame(std::uint64_t number) const { return SentFrame{run_.controls.frames, number}; }

  // The host's answer to our add-connection request, or a stop, the
  // deadline, or the end of the link's requests (a new link).
  asio::awaitable<NoticeOutcome> wait_for_answer(ConnectionRequests::Ticket ticket, Uuid& added) {
    auto& c = run_.controls;
    const auto deadline = Clock::now() + run_.timing.notice_timeout;
    for (;;) {
      if (c.stop.changed()) co_return NoticeOutcome::stop;
      const auto answer = run_.requests->take_answer(ticket);
      if (answer.state == ConnectionRequests::Answer::State::answered) {
        added = answer.connection_id;
        co_return NoticeOutcome::notice;
      }
      if (answer.state == ConnectionRequests::Answer::State::gone) co_return NoticeOutcome::closed;
      if (Clock::now() >= deadline) co_return NoticeOutcome::timeout;
      co_await waker_.sleep_until(deadline);
    }
  }

  // Sends add-connection as a request of its own and waits for the host's
  // answer to it. On a stop or the time-out the request is given up: the
  // connection it asked for, already answered or whenever the answer comes,
  // is removed again; one whose frame the stop took back never reached the host.
  asio::awaitable<std::expected<NoticeOutcome, std::string>> add_connection(const std::string& name, Uuid& added) {
    auto message = common::Message::new_(MessageType::AddConnection,
                                         common::Source::plugin(common::PluginId(run_.plugin_id.to_string())),
                                         common::Destination::core(), {{"name", name}});
    auto text = plugin_exe_interface::write_frame_text(message);
    if (!text) co_return std::unexpected(text.error().text());
    const auto ticket = run_.requests->open(*message.request_id, name, waker_.callback());
    auto sending = queue(std::move(*text));
    auto queued = co_await std::move(sending);
    if (!queued || *queued == 0) {
      run_.requests->cancel(ticket);
      if (!queued) co_return std::unexpected(std::move(queued.error()));
      co_return NoticeOutcome::stop;
    }
    auto waiting = wait_for_answer(ticket, added);
    const auto outcome = co_await std::move(waiting);
    anchor_ = Clock::now();
    if (outcome == NoticeOutcome::notice || outcome == NoticeOutcome::closed) co_return outcome;
    if (sent_frame(*queued).taken_back()) {
      run_.requests->cancel(ticket);
    } else if (auto unwanted = run_.requests->abandon(ticket)) {
      remove_unwanted_connection(*run_.client, *unwanted, name);
    }
    co_return outcome;
  }

  asio::awaitable<Result> add_preexisting(bool& stopped) {
    std::set<Uuid> added;
    for (const auto& e : events_)
      if (e.event_type == "connection-added")
        if (auto id = column_uuid(e)) added.insert(*id);
    std::vector<Uuid> listed;
    for (const auto& e : events_) {
      if (e.event_type == "connection-added") continue;
      auto id = column_uuid(e);
      if (id && !added.contains(*id) && std::ranges::find(listed, *id) == listed.end()) listed.push_back(*id);
    }
    if (listed.empty()) co_return Result{};
    std::map<Uuid, std::string> names;
    for (const auto& e : events_) {
      if (e.event_type != "connection-updated") continue;
      auto id = column_uuid(e);
      if (!id || names.contains(*id)) continue;
      auto value = stored_payload(e.raw_payload);
      if (value.is_discarded()) continue;
      if (auto p = common::read_payload<common::ConnectionUpdatedPayload>(value)) names[*id] = p->name;
    }
    for (const auto& recorded : listed) {
      if (ids_.contains(recorded)) continue;
      auto named = names.find(recorded);
      std::string name = named != names.end() ? named->second
                                              : "録音前の接続 (" + recorded.to_string().substr(0, 8) + ")";
      name = sendable_name(std::move(name), recorded);
      PLX_INFO(kLogTarget, "リプレイ: 録音前から存在していた接続を専用接続として追加",
               plx::log::field("old", recorded.to_string()), plx::log::field("name", name));
      Uuid fresh{};
      auto adding = add_connection(name, fresh);
      auto added = co_await std::move(adding);
      if (!added) co_return std::unexpected(std::move(added.error()));
      switch (*added) {
        case NoticeOutcome::stop:
          PLX_INFO(kLogTarget, "リプレイ停止要求を受信（録音前接続の追加待機中）");
          stopped = true;
          co_return Result{};
        case NoticeOutcome::closed:
          co_return std::unexpected(std::string("リプレイチャンネルが閉じられました"));
        case NoticeOutcome::timeout:
          co_return std::unexpected(format_add_connection_timeout(name));
        case NoticeOutcome::notice:
          break;
      }
      PLX_DEBUG(kLogTarget, "録音前接続 ID マッピング登録", plx::log::field("old", recorded.to_string()),
                plx::log::field("new", fresh.to_string()), plx::log::field("name", name));
      ids_[recorded] = fresh;
      run_.undo_log->with([&](ReplayUndoLog& log) { log.record_connection(recorded, fresh, 0); });
      ++sent_;
      // The recording holds no site assignment of a connection it found already there, and
      // without one the host would show its comments under no site and keep a disconnect
      // asked from its page from the recorder.
      const nlohmann::json site{{"connection_id", fresh.to_string()}, {"name", name}, {"site_id", kReplaySiteId}};
      auto assigning = send(MessageType::ConnectionUpdated, site);
      auto assigned = co_await std::move(assigning);
      if (!assigned) co_return std::unexpected(std::move(assigned.error()));
      if (stopping_) {
        PLX_INFO(kLogTarget, "リプレイ停止要求を受信");
        stopped = true;
        co_return Result{};
      }
    }
    co_return Result{};
  }

  // Waits out the gap before an event; stop ends the run.
  asio::awaitable<Step> wait_gap(std::int64_t gap) {
    auto& c = run_.controls;
    const float speed = c.speed.take();
    // Kept in fractions of a millisecond: gaps of a few milliseconds at a high speed
    // would otherwise round to nothing and the replay would run ahead of its schedule.
    double wait_ms = static_cast<double>(gap);
    if (speed > 0) wait_ms /= static_cast<double>(speed);
    if (std::isnan(wait_ms) || wait_ms < 0) wait_ms = 0;
    wait_ms = std::min(wait_ms, static_cast<double>(std::int64_t{1} << 40));
    // Measured from when the previous event was due, so sending takes
    // nothing from the schedule.
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(wait_ms));
    const auto deadline = anchor_ + span;
    while (!c.stop.changed() && !c.speed.changed() && Clock::now() < deadline) co_await waker_.sleep_until(deadline);
    if (c.stop.changed()) {
      PLX_INFO(kLogTarget, "リプレイ停止要求を受信");
      co_return Step::stop;
    }
    anchor_ = c.speed.changed() ? Clock::now() : deadline;
    co_return Step::go_on;
  }

  // Waits until the link's writer has written `written` frames and, with a
  // window, until the link has room for a frame and holds no more text than
  // the window; or a stop comes, or the link has ended (the next send then
  // fails as on any lost link).
  asio::awaitable<void> wait_for_link(std::uint64_t written, std::optional<std::size_t> window) {
    auto& link = run_.client->outgoing();
    if (link_reached(link.progress(), written, window)) co_return;
    const auto watching = link.watch(waker_.callback());
    while (!link_reached(link.progress(), written, window) && !run_.controls.stop.changed())
      co_await waker_.sleep_until(Clock::time_point::max());
  }

  // Waits until the host has taken off the connection what the writer wrote
  // (the socket's send queue holds megabytes), or a stop comes, or the link
  // has ended. The kernel tells no change of it, so it is looked at often.
  asio::awaitable<void> wait_for_host_to_take_it() {
    auto& link = run_.client->outgoing();
    while (link.unacknowledged_bytes() > 0 && !link.progress().ended && !run_.controls.stop.changed())
      co_await waker_.sleep_until(Clock::now() + kLinkLookInterval);
  }

  static bool link_reached(const plugin_exe_interface::OutgoingChannel::Progress& link, std::uint64_t written,
                           std::optional<std::size_t> window) {
    return link.ended || (link.written >= written && (!window || (link.room && link.queued_bytes <= *window)));
  }

  asio::awaitable<Step> hold_while_paused() {
    auto& c = run_.controls;
    bool held = false;
    for (;;) {
      if (!c.pause.take()) break;
      held = true;
      // Only a stop while paused ends the run here; one that comes while the
      // run goes on is seen by the next wait or fast-forward check.
      if (c.stop.changed()) {
        PLX_INFO(kLogTarget, "リプレイ停止要求を受信（一時停止中）");
        co_return Step::stop;
      }
      while (!c.stop.changed() && !c.pause.changed()) co_await waker_.sleep_until(Clock::time_point::max());
    }
    if (held) anchor_ = Clock::now();
    co_return Step::go_on;
  }

  std::optional<Uuid> mapped(const Uuid& recorded, std::string_view event_type) const {
    auto found = ids_.find(recorded);
    if (found != ids_.end()) return found->second;
    // Never under the recorded id: that may be one of the user's own live connections.
    PLX_DEBUG(kLogTarget, "リプレイ: 未対応付けの接続のイベント。スキップ", plx::log::field("event_type", event_type),
              plx::log::field("connection_id", recorded.to_string()));
    return std::nullopt;
  }

  std::string replayed_message_id(const std::string& recorded) {
    auto found = message_ids_.find(recorded);
    if (found != message_ids_.end()) return found->second;
    std::string fresh = Uuid::new_v4().to_string();
    message_ids_.emplace(recorded, fresh);
    return fresh;
  }

  asio::awaitable<Result> walk() {
    bool stopped = false;
    if (auto added = co_await add_preexisting(stopped); !added || stopped) co_return added;
    anchor_ = Clock::now();
    std::uint64_t sent_without_wait = 0;
    bool catching_up = false;
    for (const auto& event : events_) {
      const std::int64_t offset = event.offset_ms;
      const bool before_start = offset < run_.start_offset_ms;
      // The schedule starts again where the catch-up ends, as the host sees
      // it: once the link has written what the catch-up queued and the host
      // has taken it. Measured from before, every event due meanwhile would
      // reach the host at once.
      if (before_start) {
        catching_up = true;
      } else if (std::exchange(catching_up, false)) {
        auto written = wait_for_link(run_.client->outgoing().progress().queued, std::nullopt);
        co_await std::move(written);
        auto taken = wait_for_host_to_take_it();
        co_await std::move(taken);
        anchor_ = Clock::now();
      }
      if (run_.resume && before_start && event.event_type != "connection-added") {
        previous_ = offset;
        ++skipped_;
        continue;
      }
      // A catch-up over a long session would otherwise queue all of it at once.
      auto room = wait_for_link(0, run_.timing.queue_bound);
      co_await std::move(room);
      const std::int64_t gap = saturating_sub(offset, previous_);
      if (!before_start && gap > 0) {
        if (co_await wait_gap(gap) == Step::stop) co_return Result{};
      } else if (run_.controls.stop.changed()) {
        PLX_INFO(kLogTarget, "リプレイ停止要求を受信（fast-forward 中）");
        co_return Result{};
      } else if (++sent_without_wait % kCatchUpSlice == 0) {
        // Events sent at once never wait: let the progress ticker, which
        // shares this strand, have its turn now and then.
        co_await asio::post(strand_, asio::use_awaitable);
      }
      if (co_await hold_while_paused() == Step::stop) co_return Result{};
      previous_ = offset;
      if (run_.before_event) run_.before_event(event);
      bool stop = false;
      auto handled = co_await handle(event, before_start, stop);
      if (!handled || stop) co_return handled;
      if (stopping_) {
        PLX_INFO(kLogTarget, "リプレイ停止要求を受信");
        co_return Result{};
      }
    }
    co_return Result{};
  }

  asio::awaitable<Result> handle(const EventRow& event, bool before_start, bool& stop) {
    const auto& type = event.event_type;
    const auto skip = [&] {
      ++skipped_;
      return Result{};
    };
    const auto sent = [&](const Queued& r) -> Result {
      if (!r) return std::unexpected(r.error());
      if (*r != 0) ++sent_;
      return {};
    };
    if (type == "connected" || type == "disconnected" || type == "connection-removed") {
      auto recorded = column_uuid(event);
      if (!recorded) co_return skip();
      auto id = mapped(*recorded, type);
      if (!id) co_return skip();
      const nlohmann::json payload{{"connection_id", id->to_string()}};
      if (type == "connection-removed") {
        // Kept whatever the stop takes back, so the log may forget it once
        // it is queued; one the stop refused stays for the stop to remove.
        auto sending = send(MessageType::RemoveConnection, payload, false);
        auto r = co_await std::move(sending);
        if (r && *r != 0) run_.undo_log->with([&](ReplayUndoLog& log) { log.remove_id_mapping(*id); });
        co_return sent(r);
      }
      auto sending = send(type == "connected" ? MessageType::Connected : MessageType::Disconnected, payload);
      co_return sent(co_await std::move(sending));
    }
    if (type == "stream-metadata") {
      auto value = stored_payload(event.raw_payload);
      if (value.is_discarded()) co_return skip();
      auto p = common::read_payload<common::StreamMetadataPayload>(value);
      if (!p) co_return skip();
      auto id = mapped(p->connection_id, type);
      if (!id) co_return skip();
      p->connection_id = *id;
      if (p->start_time && session_start_) {
        const auto now = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        *p->start_time = shifted_start_time(*p->start_time, now, *session_start_, event.offset_ms);
      }
      auto written = common::to_json_value(*p);
      if (!written) co_return std::unexpected(written.error().log_text());
      auto sending = send(MessageType::StreamMetadata, std::move(*written));
      auto r = co_await std::move(sending);
      if (r && *r != 0)
        run_.undo_log->with([&](ReplayUndoLog& log) { log.record_metadata(*id, event.offset_ms, sent_frame(*r)); });
      co_return sent(r);
    }
    if (type == "comment-received") {
      auto sending = comment(event, skip, stop);
      co_return co_await std::move(sending);
    }
    if (type == "connection-updated") {
      if (!event.connection_id) co_return skip();
      auto recorded = column_uuid(event);
      if (!recorded) {
        PLX_WARN(kLogTarget, "UUID パース失敗。スキップ", plx::log::field("connection_id", common::valid_utf8(*event.connection_id)));
        co_return skip();
      }
      auto id = mapped(*recorded, type);
      if (!id) co_return skip();
      auto value = stored_payload(event.raw_payload);
      if (value.is_discarded()) co_return skip();
      auto p = common::read_payload<common::ConnectionUpdatedPayload>(value);
      if (!p) co_return skip();
      p->connection_id = *id;
      if (p->site_id) p->site_id = std::string(kReplaySiteId);
      auto written = common::to_json_value(*p);
      if (!written) co_return std::unexpected(written.error().log_text());
      auto sending = send(MessageType::ConnectionUpdated, std::move(*written));
      auto r = co_await std::move(sending);
      if (r && *r != 0) PLX_DEBUG(kLogTarget, "ConnectionUpdated 送信", plx::log::field("old", recorded->to_string()),
                       plx::log::field("new", id->to_string()));
      co_return sent(r);
    }
    if (type == "connection-added") co_return co_await connection_added(event, before_start, stop);
    PLX_DEBUG(kLogTarget, "未対応のイベントタイプ。スキップ", plx::log::field("event_type", common::valid_utf8(type)));
    co_return skip();
  }

  template <class Skip>
  asio::awaitable<Result> comment(const EventRow& event, const Skip& skip, bool& stop) {
    auto value = stored_payload(event.raw_payload);
    std::optional<common::CommentReceivedPayload> p;
    if (!value.is_discarded()) {
      if (auto read = common::read_payload<common::CommentReceivedPayload>(value)) p = std::move(*read);
    }
    if (!p) {
      PLX_WARN(kLogTarget, "comment-received のパースに失敗");
      co_return skip();
    }
    auto id = mapped(p->connection_id, "comment-received");
    if (!id) co_return skip();
    const std::string connection = id->to_string();
    // Written again from what was read, so a batch stored as an array of its
    // fields goes out as the same batch stored as an object does: the host
    // reads neither more nor less of it.
    auto written = common::to_json_value(p->envelope);
    if (!written) co_return std::unexpected(std::string(written.error().log_text()));
    nlohmann::json envelope = std::move(*written);
    envelope["connection_id"] = connection;
    // Fresh ids for this run's copies: the recorded ones are those of the
    // live comments, which the host may still hold.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& message : envelope["messages"]) {
      const std::string recorded = message["id"].get<std::string>();
      std::string fresh = Uuid::new_v4().to_string();
      message_ids_[recorded] = fresh;
      pairs.emplace_back(recorded, fresh);
      message["id"] = std::move(fresh);
    }
    for (auto& message : envelope["messages"])
      if (auto kind = message.find("kind"); kind != message.end())
        replace_targets(*kind, [&](const std::string& target) { return replayed_message_id(target); });
    nlohmann::json payload{{"connection_id", connection}, {"envelope", std::move(envelope)}};
    // With their recorded URLs, for a message that does not fit a frame once its images are in.
    const nlohmann::json recorded_messages = images_.empty() ? nlohmann::json() : payload["envelope"]["messages"];
    if (!images_.empty()) replace_image_urls(payload, images_);
    auto sending = send_comments(std::move(payload), recorded_messages, pairs, *id, event.offset_ms, stop);
    co_return co_await std::move(sending);
  }

  // Sends the batch in one frame, or, when that frame is longer than the link
  // takes, in consecutive batches that each fit; each part goes into the undo
  // log once it is sent. Before each part after the first the run waits, as
  // before an event, while the link's queue is over its bound: one batch of
  // large images is many frames. A stop meanwhile ends the run there.
  asio::awaitable<Result> send_comments(nlohmann::json payload, const nlohmann::json& recorded_messages,
                                        const std::vector<std::pair<std::string, std::string>>& pairs,
                                        const Uuid& connection, std::int64_t offset_ms, bool& stop) {
    auto message = notification(MessageType::CommentReceived, std::move(payload));
    {
      auto whole = plugin_exe_interface::write_frame_text(message);
      if (!whole) co_return std::unexpected(whole.error().text());
      if (whole->size() <= plugin_exe_interface::kFrameLimit) {
        auto sending = send_part(std::move(*whole), pairs, connection, offset_ms);
        co_return co_await std::move(sending);
      }
    }  // a text too long is not kept while its parts go out

    // A part's text is the bare envelope's with its messages written in the
    // array, one comma apart: the writer is compact, so this is its exact length.
    nlohmann::json messages = std::move(message.payload["envelope"]["messages"]);
    message.payload["envelope"]["messages"] = nlohmann::json::array();
    auto bare = plugin_exe_interface::write_frame_text(message);
    if (!bare) co_return std::unexpected(bare.error().text());
    const std::size_t base = bare->size();
    const auto length = [](const nlohmann::json& value) {
      common::json::JsonWriter writer;
      writer.value(value);
      return writer.text().size();
    };
    std::vector<std::size_t> ends;  // where each part but the last ends
    std::size_t size = base;
    std::size_t in_part = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      std::size_t own = length(messages[i]);
      if (base + own > plugin_exe_interface::kFrameLimit && recorded_messages.is_array() && i < recorded_messages.size() &&
          recorded_messages[i] != messages[i]) {
        PLX_WARN(kLogTarget, "リプレイ: コメントが送信上限を超えるため、画像を埋め込まずに送信",
                 plx::log::field("offset_ms", offset_ms), plx::log::field("bytes", base + own),
                 plx::log::field("limit", plugin_exe_interface::kFrameLimit));
        messages[i] = recorded_messages[i];
        own = length(messages[i]);
      }
      if (in_part > 0 && size + 1 + own > plugin_exe_interface::kFrameLimit) {
        ends.push_back(i);
        size = base;
        in_part = 0;
      }
      size += (in_part > 0 ? 1 : 0) + own;
      ++in_part;
    }
    ends.push_back(messages.size());

    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      if (begin > 0) {
        auto room = wait_for_link(0, run_.timing.queue_bound);
        co_await std::move(room);
        if (run_.controls.stop.changed()) {
          PLX_INFO(kLogTarget, "リプレイ停止要求を受信");
          stop = true;
          co_return Result{};
        }
      }
      auto part = message;
      auto& array = part.payload["envelope"]["messages"];
      for (std::size_t i = begin; i < end; ++i) array.push_back(std::move(messages[i]));
      auto text = plugin_exe_interface::write_frame_text(part);
      if (!text) co_return std::unexpected(text.error().text());
      const std::vector slice(pairs.begin() + static_cast<std::ptrdiff_t>(begin),
                              pairs.begin() + static_cast<std::ptrdiff_t>(end));
      auto sending = send_part(std::move(*text), slice, connection, offset_ms);
      if (auto r = co_await std::move(sending); !r || stopping_) co_return r;
      begin = end;
    }
    co_return Result{};
  }

  asio::awaitable<Result> send_part(std::string text, std::vector<std::pair<std::string, std::string>> pairs,
                                    Uuid connection, std::int64_t offset_ms) {
    auto sending = queue(std::move(text));
    auto queued = co_await std::move(sending);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    if (*queued == 0) co_return Result{};
    // Once the frame is queued: its forwarded copy never takes the slot the
    // frame waits for, and goes as the run's, so a stop takes it back with
    // the frame it tells of.
    {
      const ForwardedAsFramesOf with_the_frame(run_.controls.frames);
      PLX_DEBUG(kLogTarget, "comment-received 送信 (ログ記録)", plx::log::field("connection_id", connection.to_string()),
                plx::log::field("count", pairs.size()), plx::log::field("offset_ms", offset_ms));
    }
    run_.undo_log->with([&](ReplayUndoLog& log) {
      std::vector<std::string> replayed;
      for (const auto& [recorded, fresh] : pairs) {
        log.map_message_id(recorded, fresh);
        replayed.push_back(fresh);
      }
      log.record_comments(std::move(replayed), connection, offset_ms, sent_frame(*queued));
    });
    ++sent_;
    co_return Result{};
  }

  asio::awaitable<Result> connection_added(const EventRow& event, bool before_start, bool& stop) {
    if (!event.connection_id) {
      PLX_WARN(kLogTarget, "connection-added に connection_id がありません。スキップ");
      ++skipped_;
      co_return Result{};
    }
    auto recorded = column_uuid(event);
    if (!recorded) {
      PLX_WARN(kLogTarget, "UUID パース失敗。スキップ", plx::log::field("connection_id", common::valid_utf8(*event.connection_id)));
      ++skipped_;
      co_return Result{};
    }
    if (run_.resume && before_start && ids_.contains(*recorded)) {
      ++skipped_;
      co_return Result{};
    }
    std::string name = "#" + recorded->to_string();
    auto value = stored_payload(event.raw_payload);
    if (!value.is_discarded())
      if (auto p = common::read_payload<common::ConnectionAddedPayload>(value)) name = sendable_name(p->name, *recorded);
    Uuid fresh{};
    auto adding = add_connection(name, fresh);
    auto added = co_await std::move(adding);
    if (!added) co_return std::unexpected(std::move(added.error()));
    switch (*added) {
      case NoticeOutcome::stop:
        PLX_INFO(kLogTarget, "リプレイ停止要求を受信（接続待機中）");
        stop = true;
        co_return Result{};
      case NoticeOutcome::closed:
        PLX_ERROR(kLogTarget, "リプレイチャンネルが予期せず閉じられました", plx::log::field("connection_name", name),
                  plx::log::field("offset_ms", event.offset_ms));
        co_return std::unexpected(std::string("リプレイチャンネルが閉じられました"));
      case NoticeOutcome::timeout:
        PLX_ERROR(kLogTarget, "AddConnection タイムアウト（5秒）。Core が ConnectionAdded を返しませんでした",
                  plx::log::field("connection_name", name), plx::log::field("offset_ms", event.offset_ms),
                  plx::log::field("path", run_.path.string()));
        co_return std::unexpected("AddConnection タイムアウト（接続名: " + name + "）");
      case NoticeOutcome::notice:
        break;
    }
    PLX_DEBUG(kLogTarget, "接続 ID マッピング", plx::log::field("old", recorded->to_string()),
              plx::log::field("new", fresh.to_string()), plx::log::field("name", name));
    ids_[*recorded] = fresh;
    run_.undo_log->with([&](ReplayUndoLog& log) { log.record_connection(*recorded, fresh, event.offset_ms); });
    ++sent_;
    co_return Result{};
  }

 public:
  // A run that fails ends its ticker too.
  asio::awaitable<void> end_ticker() {
    if (!progress_) co_return;
    progress_->store(-1);
    while (!ticker_->done) co_await waker_.sleep_until(Clock::time_point::max());
  }

 private:
  ReplayRun run_;
  asio::any_io_executor strand_;
  Waker waker_;
  std::vector<EventRow> events_;
  std::int64_t total_ = 0;
  std::optional<std::int64_t> session_start_;
  std::map<std::string, std::string> images_;
  std::map<Uuid, Uuid> ids_;
  std::map<std::string, std::string> message_ids_;
  std::uint32_t sent_ = 0;
  std::uint32_t skipped_ = 0;
  std::int64_t previous_ = 0;
  bool stopping_ = false;  // a send was refused: the stop took the run's frames back
  Clock::time_point anchor_;
  std::shared_ptr<std::atomic<std::int64_t>> progress_;
  std::shared_ptr<TickerDone> ticker_;
};

}  // namespace

asio::awaitable<std::expected<void, std::string>> run_replay(ReplayRun run) {
  Engine engine(std::move(run), co_await asio::this_coro::executor);
  Result result;
  // Whatever the stored data, a throw ends the run as any failure does:
  // with its text, and with the ticker stopped.
  try {
    auto played = engine.play();
    result = co_await std::move(played);
  } catch (...) {
    result = std::unexpected(current_exception_text());
  }
  if (!result) co_await engine.end_ticker();
  co_return result;
}

std::string base64_encode(const std::vector<std::byte>& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const auto n = (std::to_integer<unsigned>(data[i]) << 16) | (std::to_integer<unsigned>(data[i + 1]) << 8) |
                   std::to_integer<unsigned>(data[i + 2]);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (i < data.size()) {
    unsigned n = std::to_integer<unsigned>(data[i]) << 16;
    if (i + 1 < data.size()) n |= std::to_integer<unsigned>(data[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::map<std::string, std::string> image_data_urls(const std::vector<ImageRow>& images) {
  std::map<std::string, std::string> out;
  // Another type keeps its recorded URL: the host would not take it for an
  // image, and it goes into the frame's text as it is stored.
  for (const auto& image : images)
    if (is_image_media_type(image.mime_type))
      out[image.url] = "data:" + image.mime_type + ";base64," + base64_encode(image.data);
  return out;
}

std::size_t replay_load_cap() {
  constexpr std::size_t kFloor = std::size_t{512} * 1024 * 1024;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return kFloor;
  return std::max(kFloor, static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(page));
}

std::string format_load_cap_refusal(std::size_t cap) {
  return fmt::format("リプレイ読み込み上限超過: イベントと画像が {} MiB を超えます", cap / (1024 * 1024));
}

std::string format_add_connection_timeout(std::string_view name) {
  return fmt::format("AddConnection タイムアウト（録音前接続: {}）", name);
}

nlohmann::json build_retraction_messages(const std::vector<std::string>& comment_ids) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& target : comment_ids) {
    common::ProviderMessage message;
    message.id = Uuid::new_v4().to_string();
    message.service = "replay";
    message.kind = common::SystemKind{common::MessageDeleteEvent{target}};
    message.content = common::EmptyContent{};
    message.metadata = nullptr;
    auto written = common::to_json_value(message);
    if (written) out.push_back(std::move(*written));
  }
  return out;
}

std::string write_replay_progress_json(std::int64_t current_ms, std::int64_t total_ms, bool paused, float speed) {
  return fmt::format(R"({{"current_ms":{},"total_ms":{},"is_paused":{},"speed":{}}})", current_ms, total_ms, paused,
                     std::isfinite(speed) ? fmt::format("{}", speed) : std::string("null"));
}

}  // namespace plx::scribola
