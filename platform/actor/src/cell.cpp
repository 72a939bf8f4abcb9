#include <plx/platform/actor/actor.hpp>
#include <plx/platform/actor/detail/cell.hpp>
#include <plx/platform/actor/task_handle.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <utility>

namespace plx::platform::actor::detail {

// ---- Mailbox ---------------------------------------------------------------

Mailbox::Mailbox(asio::io_context::executor_type executor, CellCore& owner, std::size_t capacity)
    : executor_(std::move(executor)), owner_(owner), capacity_(std::max<std::size_t>(capacity, 1)) {}

bool Mailbox::push(std::unique_ptr<EnvelopeBase> envelope) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    envelope.reset();  // outside the lock: a request learns mailbox_closed
    return false;
  }
  const bool request = envelope->request();
  if (held_.empty() && (!request || queued_requests_ < capacity_)) {
    if (request) ++queued_requests_;
    queue_.push_back(std::move(envelope));
    schedule_locked();
  } else {
    // Behind a held-back request even a post waits, so that arrival order holds.
    held_.push_back(std::move(envelope));
  }
  return true;
}

bool Mailbox::on_actor_thread() const {
  std::lock_guard lock(mutex_);
  return !closed_ && executor_.running_in_this_thread();
}

bool Mailbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Mailbox::open_delivery() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  delivering_ = true;
  if (!queue_.empty()) schedule_locked();
}

std::unique_ptr<EnvelopeBase> Mailbox::take() {
  std::vector<std::unique_ptr<EnvelopeBase>> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  if (closed_ || queue_.empty()) {
    scheduled_ = false;
    return nullptr;
  }
  auto envelope = std::move(queue_.front());
  queue_.pop_front();
  if (envelope->request()) --queued_requests_;
  admit_locked(dropped);
  return envelope;
}

void Mailbox::taken_done() {
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  if (!closed_ && !queue_.empty()) schedule_locked();
}

std::vector<std::unique_ptr<EnvelopeBase>> Mailbox::close() {
  std::vector<std::unique_ptr<EnvelopeBase>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto* queue : {&queue_, &held_}) {
    std::move(queue->begin(), queue->end(), std::back_inserter(dropped));
    queue->clear();
  }
  queued_requests_ = 0;
  return dropped;
}

void Mailbox::schedule_locked() {
  if (!delivering_ || scheduled_) return;
  scheduled_ = true;
  asio::post(executor_, [&owner = owner_] { owner.step(); });
}

void Mailbox::admit_locked(std::vector<std::unique_ptr<EnvelopeBase>>& dropped) {
  while (!held_.empty()) {
    auto& front = held_.front();
    if (front->request()) {
      if (front->abandoned()) {  // its sender gave up while it waited for room
        dropped.push_back(std::move(front));
        held_.pop_front();
        continue;
      }
      if (queued_requests_ >= capacity_) break;
      ++queued_requests_;
    }
    queue_.push_back(std::move(front));
    held_.pop_front();
  }
}

// ---- CellCore ----------------------------------------------------------------

namespace {

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// A task starts after the code that spawned it has returned, and not at all when it
// was cancelled before that.
asio::awaitable<void> start_later(asio::awaitable<void> task) {
  // Posting to the coroutine's own executor, not to one given explicitly: GCC 12
  // destroys the initiation object (which would hold that executor) twice.
  co_await asio::post(asio::use_awaitable);
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
  co_await std::move(task);
}

}  // namespace

CellCore::CellCore(asio::io_context& context, std::size_t capacity)
    : executor_(context.get_executor()), mailbox_(std::make_shared<Mailbox>(executor_, *this, capacity)) {}

CellCore::~CellCore() = default;

template <class F>
void CellCore::guarded(const char* what, F&& f) {
  try {
    std::forward<F>(f)();
  } catch (...) {
    report_failure(name(), what, std::current_exception());
  }
}

void CellCore::begin() {
  if (state_ != State::created) return;
  state_ = State::running;
  guarded("started hook", [this] { on_started(); });
  mailbox_->open_delivery();
}

void CellCore::step() {
  auto envelope = mailbox_->take();
  if (!envelope) return;
  // A request whose sender stopped waiting before its turn is not handled at all.
  if (!(envelope->request() && envelope->abandoned())) guarded("message handler", [&] { deliver(*envelope); });
  envelope.reset();  // an unanswered request learns mailbox_closed
  mailbox_->taken_done();
}

void CellCore::stop() {
  if (state_ == State::stopped) return;
  const bool was_running = state_ == State::running;
  state_ = State::stopped;
  mailbox_->close();  // the returned envelopes die here: their requests learn mailbox_closed
  const auto tasks = tasks_;
  for (const auto& task : tasks)
    if (!task->done) task->signal.emit(asio::cancellation_type::terminal);
  if (was_running) guarded("stopped hook", [this] { on_stopped(); });
}

void CellCore::request_stop() {
  if (state_ == State::stopped) return;
  mailbox_->close();
  asio::post(executor_, [this] { stop(); });
}

TaskHandle CellCore::spawn(asio::awaitable<void> task) {
  if (state_ == State::stopped) return {};
  auto entry = std::make_shared<TaskEntry>();
  tasks_.push_back(entry);
  auto position = std::prev(tasks_.end());
  asio::co_spawn(executor_, start_later(std::move(task)),
                 asio::bind_cancellation_slot(entry->signal.slot(), [this, position](std::exception_ptr error) {
                   (*position)->done = true;
                   if (error && !is_cancellation(error)) report_failure(name(), "task", error);
                   // The finishing coroutine still uses the entry's signal until this
                   // handler returns, so the entry goes one turn later.
                   asio::post(executor_, [this, position] { tasks_.erase(position); });
                 }));
  return TaskHandle(entry);
}

void report_failure(std::string_view actor, std::string_view what, std::exception_ptr error) noexcept {
  try {
    std::string reason = "unknown exception";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    fmt::print(stderr, "actor {}: {} failed: {}\n", actor, what, reason);
    std::fflush(stderr);
  } catch (...) {
  }
}

// ---- Timers ------------------------------------------------------------------

asio::awaitable<void> call_later(Duration delay, std::move_only_function<void()> callback) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  callback();
}

asio::awaitable<void> call_every(Duration period, std::move_only_function<void()> callback) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += period;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    callback();
    // After a stall longer than a period, go on from now instead of firing the
    // missed ticks back to back.
    if (const auto now = std::chrono::steady_clock::now(); now - next >= period) next = now;
  }
}

}  // namespace plx::platform::actor::detail
