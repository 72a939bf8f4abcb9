#include "plx/plugin_exe_interface/outgoing_channel.hpp"

#include <algorithm>
#include <vector>

namespace plx::plugin_exe_interface {

std::optional<std::uint64_t> OutgoingChannel::send(OutgoingFrame frame) {
  const std::size_t bytes = frame.text.size();
  // Counted under the same hold as the push, so the count of frames queued
  // follows the queue's own order whichever thread sends.
  std::lock_guard lock(progress_mutex_);
  if (!frames_.send(std::move(frame))) return std::nullopt;
  ++progress_.queued;
  progress_.queued_bytes += bytes;
  return progress_.queued;
}

void OutgoingChannel::send_close() {
  // The connection is told even when the writer has gone (a failed send):
  // the read may still hold the link, and only the close limit ends it.
  (void)send(OutgoingFrame{OutgoingFrame::Kind::close, {}});
  std::function<void()> listener;
  {
    std::lock_guard lock(progress_mutex_);
    listener = close_listener_;
  }
  if (listener) listener();
}

void OutgoingChannel::set_close_listener(std::function<void()> listener) {
  std::lock_guard lock(progress_mutex_);
  close_listener_ = std::move(listener);
}

void OutgoingChannel::close_receiving() {
  {
    std::lock_guard lock(progress_mutex_);
    frames_.close_receiving();
    progress_.ended = true;
    progress_.queued_bytes = 0;
  }
  tell_watchers();
}

void OutgoingChannel::mark_written(const OutgoingFrame& frame) {
  {
    std::lock_guard lock(progress_mutex_);
    ++progress_.written;
    progress_.queued_bytes -= std::min(progress_.queued_bytes, frame.text.size());
  }
  tell_watchers();
}

OutgoingChannel::Progress OutgoingChannel::progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

std::size_t OutgoingChannel::unacknowledged_bytes() const {
  std::function<std::size_t()> probe;
  {
    std::lock_guard lock(progress_mutex_);
    if (progress_.ended) return 0;
    probe = unacknowledged_probe_;
  }
  return probe ? probe() : 0;
}

void OutgoingChannel::set_unacknowledged_probe(std::function<std::size_t()> probe) {
  std::lock_guard lock(progress_mutex_);
  unacknowledged_probe_ = std::move(probe);
}

OutgoingChannel::Watching OutgoingChannel::watch(std::function<void()> listener) {
  auto held = std::make_shared<std::function<void()>>(std::move(listener));
  std::list<std::shared_ptr<std::function<void()>>>::iterator at;
  {
    std::lock_guard lock(progress_mutex_);
    at = watchers_.insert(watchers_.end(), held);
  }
  return std::shared_ptr<void>(held.get(), [this, at, held](void*) {
    std::lock_guard lock(progress_mutex_);
    watchers_.erase(at);
  });
}

void OutgoingChannel::tell_watchers() {
  std::vector<std::shared_ptr<std::function<void()>>> listeners;
  {
    std::lock_guard lock(progress_mutex_);
    listeners.assign(watchers_.begin(), watchers_.end());
  }
  for (const auto& listener : listeners) (*listener)();
}

}  // namespace plx::plugin_exe_interface
