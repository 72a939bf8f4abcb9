#pragma once
// Recording: the settings file's writer, the one-second flush tick and the
// page's recording commands.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "plx/scribola/link/host_link.hpp"
#include "plx/scribola/recording/plugin_config.hpp"

namespace plx::scribola {

// config.json as written: compact, keys in ascending order.
std::string write_plugin_config_json(const PluginConfig& config);
// Writes the whole file (its folder made when missing); a failure is logged
// as "設定ファイルの書き込みに失敗" and the values stay in force in memory.
void save_plugin_config(const std::filesystem::path& path, const PluginConfig& config);

// Every second: writes the waiting rows and images and emits recorder-status.
asio::awaitable<void> run_flush_tick(LinkContext context);

// Before the process ends: the rows and images that wait are written and the
// open session is stopped (its ended_at written), as the stop command does.
// Nothing happens while no session is open.
void finish_recording(AppState& state);

// The commands; the failure's text on failure.
std::expected<void, std::string> start_recording(const LinkContext& context, std::optional<std::string> label);
std::expected<void, std::string> stop_recording(const LinkContext& context);
void set_record_mode(const LinkContext& context, const std::filesystem::path& config_path, std::string_view mode);
void set_save_images(const LinkContext& context, const std::filesystem::path& config_path, bool enabled);
void set_connection_excluded(const LinkContext& context, const std::filesystem::path& config_path,
                             const std::string& connection_id, bool excluded);

}  // namespace plx::scribola
