/*
 * Moves waiting rows and images into the open recording session once a second, starts and ends
 * sessions, and changes and stores the settings. The recorder is reached through the lock of
 * state.recorder, and status events are sent while it is held, so they follow the order of the
 * changes. The setters also hold settings_file from their first read to the write of the file. A
 * stop saves the waiting images first, while there is still a session to take them.
 */
#include "plx/scribola/recording/recording.hpp"

#include <mutex>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "log_target.hpp"
#include "plx/logging/log.hpp"
#include "plx/platform/os/replace_file.hpp"
#include "plx/scribola/recording/recorder_status.hpp"

namespace plx::scribola {

namespace {

// Takes the recorder's lock itself, so it is called outside other uses of that lock. The values
// are read one by one; settings_file, held by the setters, keeps a second setter from changing
// them in between.
PluginConfig current_config(AppState& state) {
  PluginConfig config;
  config.record_mode = state.recorder.with([](Recorder& r) { return r.record_mode(); });
  config.save_images = state.save_images;
  config.excluded_connections = state.excluded_connections.get();
  return config;
}

// The images fetched since the last tick, into the open session.
void save_waiting_images(AppState& state, Recorder& recorder) {
  // The list is emptied under its own lock and saved after that lock is released, so adding new
  // images does not wait for the save.
  auto images = state.pending_images.with([](std::vector<ImageRow>& waiting) { return std::exchange(waiting, {}); });
  if (!images.empty()) recorder.save_images(std::move(images));
}

// What waits in memory into the open session: the rows, then the images.
void write_waiting(AppState& state, Recorder& recorder) {
  // A failed flush is logged and goes no further: the images are still saved and the tick goes on.
  if (auto flushed = recorder.flush_batch(); !flushed)
    PLX_ERROR(kLogTarget, "バッチフラッシュ失敗", plx::log::field("error", flushed.error()));
  save_waiting_images(state, recorder);
}

// Ends the open session with all that waits: its images here, its rows by the
// stop's own flush. Without the images a stop would leave them for a tick
// that finds no session.
std::expected<void, std::string> stop_with_waiting(AppState& state, Recorder& recorder) {
  save_waiting_images(state, recorder);
  return recorder.stop_session();
}

}  // namespace

std::string write_plugin_config_json(const PluginConfig& config) {
  nlohmann::json value = {{"excluded_connections", config.excluded_connections},
                          {"record_mode", std::string(record_mode_text(config.record_mode))},
                          {"save_images", config.save_images}};
  return value.dump();
}

void save_plugin_config(const std::filesystem::path& path, const PluginConfig& config) {
  // The error is dropped because a folder that could not be made shows up as the failed write
  // below.
  std::error_code ignored;
  // Without its folder the first change of a fresh machine would never be kept.
  std::filesystem::create_directories(path.parent_path(), ignored);
  if (auto written = platform::os::replace_file(path, write_plugin_config_json(config)); !written)
    PLX_ERROR(kLogTarget, "設定ファイルの書き込みに失敗", plx::log::field("error", written.error()));
}

// Takes the context by value: the coroutine outlives the call, and a reference could dangle after
// the first suspension.
asio::awaitable<void> run_flush_tick(LinkContext context) {
  auto& state = *context.state;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Tasks that wait for the lock meanwhile keep no runtime thread.
    auto flush = state.recorder.async_with([&](Recorder& recorder) {
      write_waiting(state, recorder);
      emit_recorder_status(*context.app, recorder, state.save_images);
    });
    co_await std::move(flush);
    // Counted from the last deadline and not from now, so the time a flush takes does not add up.
    // A flush of 0.3 s leaves a wait of 0.7 s; after one of 2.5 s the next two rounds follow
    // without a wait until the schedule is caught up.
    next += std::chrono::seconds(1);
    timer.expires_at(next);
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(wait);
  }
}

std::expected<void, std::string> start_recording(const LinkContext& context, std::optional<std::string> label) {
  auto& state = *context.state;
  const auto folder = state.host_logs_dir.get();
  if (!folder) return std::unexpected(std::string("PLX に未接続です"));
  // Start, log and event share one hold of the lock, so no tick can report the new session before
  // it is announced here. A failed start sends no event.
  return state.recorder.with([&](Recorder& recorder) -> std::expected<void, std::string> {
    auto started = recorder.start_session(*folder, label);
    if (!started) return std::unexpected(started.error());
    PLX_INFO(kLogTarget, "録画セッション開始", plx::log::field("path", started->string()));
    emit_recorder_status(*context.app, recorder, state.save_images);
    return {};
  });
}

std::expected<void, std::string> stop_recording(const LinkContext& context) {
  auto& state = *context.state;
  return state.recorder.with([&](Recorder& recorder) -> std::expected<void, std::string> {
    if (auto stopped = stop_with_waiting(state, recorder); !stopped) return std::unexpected(stopped.error());
    PLX_INFO(kLogTarget, "録画セッション終了");
    emit_recorder_status(*context.app, recorder, state.save_images);
    return {};
  });
}

void finish_recording(AppState& state) {
  state.recorder.with([&](Recorder& recorder) {
    // With no open session nothing is written, and images still waiting are left where they are.
    if (!recorder.is_recording()) return;
    // A stop that fails has logged why; the rows it could not write are lost with the process.
    if (stop_with_waiting(state, recorder)) PLX_INFO(kLogTarget, "終了のため録画セッションを停止");
  });
}

void set_record_mode(const LinkContext& context, const std::filesystem::path& config_path, std::string_view mode) {
  auto& state = *context.state;
  const std::lock_guard writing(state.settings_file);
  // The new mode goes into a copy of the settings and reaches the recorder after the write. A
  // failed write is only logged, so the mode still applies to this run.
  PluginConfig config = current_config(state);
  config.record_mode = record_mode_from_text(mode);
  save_plugin_config(config_path, config);
  state.recorder.with([&](Recorder& r) { r.set_record_mode(config.record_mode); });
}

void set_save_images(const LinkContext& context, const std::filesystem::path& config_path, bool enabled) {
  auto& state = *context.state;
  const std::lock_guard writing(state.settings_file);
  // Set before current_config reads it back; the other way round the old value would be written.
  state.save_images = enabled;
  save_plugin_config(config_path, current_config(state));
}

void set_connection_excluded(const LinkContext& context, const std::filesystem::path& config_path,
                             const std::string& connection_id, bool excluded) {
  auto& state = *context.state;
  // Without this lock two changes at once could each take a snapshot, and the later write could
  // put back the value the other had just changed.
  const std::lock_guard writing(state.settings_file);
  state.excluded_connections.with([&](std::set<std::string>& set) {
    if (excluded) set.insert(connection_id);
    else set.erase(connection_id);
  });
  save_plugin_config(config_path, current_config(state));
}

}  // namespace plx::scribola
