#pragma once
// The replay engine: plays one recorded session file back into the host as
// connections of the recorder's replay site, paced by the recorded offsets at
// the chosen speed; its progress ticker; the jobs that run it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "plx/scribola/app_handle.hpp"
#include "plx/scribola/app_state.hpp"
#include "plx/scribola/replay/replay_channels.hpp"
#include "plx/scribola/replay/replay_undo_log.hpp"
#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

namespace asio = boost::asio;

// The receiving ends of one run's control set.
struct ReplayReceivers {
  // The mark of the run's frames, which its stop takes back.
  std::shared_ptr<const plugin_exe_interface::FrameOwner> frames;
  Watch<bool>::Receiver stop;
  Watch<bool>::Receiver pause;
  Watch<float>::Receiver speed;
};

// What a run's load of the file may hold (events, images and their data
// URLs): a quarter of the machine's memory, at least 512 MiB. A damaged file
// may repeat its rows without end.
std::size_t replay_load_cap();
// The run's error when the load passes its cap.
std::string format_load_cap_refusal(std::size_t cap);

// Times and limits a test may shorten.
struct ReplayTiming {
  std::chrono::milliseconds notice_timeout{5000};
  std::chrono::milliseconds tick{100};
  std::chrono::milliseconds stop_wait{2000};
  std::chrono::milliseconds seek_drain{150};
  // The engine waits before its next event, and before the next frame of a
  // batch sent in parts, until the link's queue has room (its own bound) and
  // holds no more text than this: a forward seek over a long session, or one
  // batch of large images, would otherwise hold it in memory twice, once read
  // and once queued. The queue's byte bound; tests lower it.
  std::size_t queue_bound = plugin_exe_interface::kOutgoingBytes;
  std::size_t load_bytes = replay_load_cap();
  // How long the load of the whole file (the check of its pages included)
  // may go on from its open, as an export's; the open itself, the file's
  // schema read and checked, has the readers' limit. Either ends the run
  // with "interrupted".
  std::chrono::milliseconds load_limit = kExportReadLimit;
};

struct ReplayRun {
  std::filesystem::path path;
  std::int64_t start_offset_ms = 0;
  bool resume = false;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<HostClient> client;
  common::Uuid plugin_id;
  ReplayReceivers controls;
  std::shared_ptr<Guarded<ReplayUndoLog>> undo_log;
  std::shared_ptr<ConnectionRequests> requests;
  ReplayTiming timing;
  // Tests only: called before each event is handled, so a test can make a run
  // throw where no stored data does.
  std::function<void(const EventRow&)> before_event{};
  // Tests only: called as the load begins its page check ("check") and its
  // reads of the rows ("load"), so a test can stop a run in either.
  std::function<void(std::string_view)> before_load_step{};
};

// Plays the session; success at its end or after a stop, the error's text
// otherwise (also when something inside it throws). Returns only after its
// progress ticker has ended.
boost::asio::awaitable<std::expected<void, std::string>> run_replay(ReplayRun run);

// The job of start_replay (no seek target) or seek_replay: runs the engine,
// logs how it ended and, while its generation is still the current one,
// clears replay_running and emits replay-progress null.
boost::asio::awaitable<void> run_replay_job(std::shared_ptr<AppState> state, ReplayRun run, std::uint64_t generation,
                                            std::optional<std::int64_t> seek_target);

// Image URL to "data:<mime>;base64,<data>".
std::map<std::string, std::string> image_data_urls(const std::vector<ImageRow>& images);
std::string base64_encode(const std::vector<std::byte>& data);
std::string format_add_connection_timeout(std::string_view name);
// One deletion message (system message_delete) per id, each with a new id.
nlohmann::json build_retraction_messages(const std::vector<std::string>& comment_ids);
// The replay-progress object with its keys in order.
std::string write_replay_progress_json(std::int64_t current_ms, std::int64_t total_ms, bool paused, float speed);

}  // namespace plx::scribola
