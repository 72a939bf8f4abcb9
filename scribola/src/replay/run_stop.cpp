#include "plx/scribola/replay/run_stop.hpp"

namespace plx::scribola {

RunStop::RunStop(std::weak_ptr<plugin_exe_interface::OutgoingChannel> channel,
                 std::shared_ptr<Guarded<ReplayUndoLog>> undo_log)
    : channel_(std::move(channel)), undo_log_(std::move(undo_log)) {}

void RunStop::raise() {
  // In this order: a run that sees the signal finds its frames taken back,
  // and an entry it records meanwhile is either dropped here or refused.
  if (auto channel = channel_.lock()) channel->withdraw(*frames_);
  undo_log_->with([&](ReplayUndoLog& log) { log.drop_taken_back(*frames_); });
  signal_->send(true);
}

}  // namespace plx::scribola
