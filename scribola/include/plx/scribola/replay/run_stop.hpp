#pragma once
// How one replay run is stopped, by `stop_replay`, a seek or the host's
// disconnect alike. Before the signal goes up, the run's frames that the
// link's writer has not begun are taken back, with their entries in the undo
// log, and its sends waiting for room are refused: whatever the host reads,
// no wait of the run holds the stop, and nothing of the run follows what the
// stop itself sends (its removals, a seek's undo).

#include <memory>

#include "plx/plugin_exe_interface/outgoing_channel.hpp"
#include "plx/scribola/cells.hpp"
#include "plx/scribola/replay/replay_channels.hpp"
#include "plx/scribola/replay/replay_undo_log.hpp"

namespace plx::scribola {

class RunStop {
 public:
  RunStop(std::weak_ptr<plugin_exe_interface::OutgoingChannel> channel,
          std::shared_ptr<Guarded<ReplayUndoLog>> undo_log);

  // Takes the run's frames back, then raises its stop signal.
  void raise();
  bool raised() const { return signal_->value(); }

  const std::shared_ptr<Watch<bool>>& signal() const { return signal_; }
  // The mark the run puts on each of its frames.
  const std::shared_ptr<plugin_exe_interface::FrameOwner>& frames() const { return frames_; }

 private:
  std::shared_ptr<Watch<bool>> signal_ = std::make_shared<Watch<bool>>(false);
  std::shared_ptr<plugin_exe_interface::FrameOwner> frames_ = std::make_shared<plugin_exe_interface::FrameOwner>();
  std::weak_ptr<plugin_exe_interface::OutgoingChannel> channel_;
  std::shared_ptr<Guarded<ReplayUndoLog>> undo_log_;
};

}  // namespace plx::scribola
