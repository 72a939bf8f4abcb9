#pragma once
// The recorder's shared state: the host URL and its cells, each with its own
// guard, shared by every task that works on it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plx/common/uuid.hpp"
#include "plx/platform/http/client.hpp"
#include "plx/plugin_exe_interface/host_client.hpp"
#include "plx/scribola/cells.hpp"
#include "plx/scribola/link/link_status.hpp"
#include "plx/scribola/replay/connection_requests.hpp"
#include "plx/scribola/replay/replay_channels.hpp"
#include "plx/scribola/replay/replay_turns.hpp"
#include "plx/scribola/replay/replay_undo_log.hpp"
#include "plx/scribola/replay/run_stop.hpp"
#include "plx/scribola/store/recorder.hpp"
#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

using plugin_exe_interface::HostClient;

// A host connection as the recorder knows it; JSON {"connection_id", "name"}
// in this order.
struct KnownConnection {
  std::string connection_id;  // 36-character lower-case hyphenated UUID text
  std::string name;
  friend bool operator==(const KnownConnection&, const KnownConnection&) = default;
};
std::string write_known_connections_json(const std::vector<KnownConnection>& list);

// What a running replay leaves in the state to stop it (RunStop::raise).
using ReplayStopSender = std::function<void()>;

// Start, seek and stop take their turns in the order they were pressed: a
// start or seek holds its turn from its guards until its run's job has
// started, a seek across its waits as well, and a stop until it has removed
// the replay's connections, so the commands pressed later wait suspended and
// then find what those before them left. `stop` is the stop channel of the
// run the last start or seek set up; only the holder of a turn uses it.
struct ReplayControl {
  ReplayTurns turns;
  std::shared_ptr<RunStop> stop;
};

// The cell that log forwarding reads from any thread.
using LogSenderCell = Guarded<std::shared_ptr<HostClient>>;

struct AppState {
  explicit AppState(std::string url, std::shared_ptr<LogSenderCell> sender = std::make_shared<LogSenderCell>())
      : host_url(std::move(url)), log_sender(std::move(sender)) {}

  const std::string host_url;

  Guarded<std::shared_ptr<HostClient>> host_client;
  Guarded<std::optional<common::Uuid>> plugin_id;
  TaskGuarded<Recorder> recorder;
  Guarded<std::optional<std::filesystem::path>> host_logs_dir;
  Guarded<HostLinkStatus> link_status{HostLinkStatus::Disconnected};

  ReplayControl replay_control;
  Guarded<bool> replay_running{false};
  // Every replay's add-connection requests on this link, which the host's
  // connection-added messages answer.
  const std::shared_ptr<ConnectionRequests> replay_requests = std::make_shared<ConnectionRequests>();
  Guarded<ReplayStopSender> replay_stop_tx;
  Guarded<WatchSender<bool>> replay_pause_tx;
  Guarded<WatchSender<float>> replay_speed_tx;
  std::shared_ptr<Guarded<ReplayUndoLog>> replay_undo_log = std::make_shared<Guarded<ReplayUndoLog>>();
  Guarded<std::optional<std::filesystem::path>> replay_path;
  std::atomic<std::uint64_t> replay_generation{0};

  std::atomic<bool> save_images{false};
  Guarded<std::vector<ImageRow>> pending_images;
  // The image client, made once at start-up; without one no image is fetched.
  std::shared_ptr<platform::http::HttpClient> http_client;

  std::shared_ptr<LogSenderCell> log_sender;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> supervisor_running{false};
  WakeSignal reconnect_now;

  Guarded<std::vector<KnownConnection>> known_connections;
  Guarded<std::set<std::string>> excluded_connections;
  // Held by each settings setter across its change, the gathering of all
  // three settings and the write of config.json, so that two setters running
  // together cannot write their pictures in the other order.
  std::mutex settings_file;
};

}  // namespace plx::scribola
