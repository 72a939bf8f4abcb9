/*
 * Loads the recorder's settings from a JSON file in the user's config folder. load_plugin_config
 * reads the file and checks its encoding, then plugin_config_from_text picks out the known keys.
 * Problems never reach the caller as errors: whatever is missing or of the wrong type keeps its
 * PluginConfig default.
 */
#include "plx/scribola/recording/plugin_config.hpp"

#include "log_target.hpp"
#include "plx/common/json/value.hpp"
#include "plx/common/utf8.hpp"
#include "plx/logging/log.hpp"
#include "plx/platform/os/folders.hpp"
#include "plx/platform/os/read_file.hpp"

namespace plx::scribola {

std::filesystem::path plugin_config_path() {
  auto base = platform::os::user_config_dir();
  // Without a user config folder the path is relative, so it depends on the working directory.
  if (!base) return std::filesystem::path(".") / "config.json";
  return *base / "com.plx.scribola" / "config.json";
}

PluginConfig plugin_config_from_text(std::string_view text) {
  PluginConfig config;
  auto value = common::json_value_from_text(text);
  if (!value || !value->is_object()) return config;
  // Only the exact text "all" changes the mode; other values are ignored without a log record.
  if (auto mode = value->find("record_mode"); mode != value->end() && mode->is_string() && *mode == "all")
    config.record_mode = RecordMode::all;
  if (auto images = value->find("save_images"); images != value->end() && images->is_boolean())
    config.save_images = images->get<bool>();
  if (auto excluded = value->find("excluded_connections"); excluded != value->end() && excluded->is_array()) {
    // An entry that is no string is skipped alone, and the other ids still count.
    for (const auto& id : *excluded)
      if (id.is_string()) config.excluded_connections.insert(id.get<std::string>());
  }
  return config;
}

PluginConfig load_plugin_config(const std::filesystem::path& path) {
  auto text = platform::os::read_file(path);
  if (text && common::is_valid_utf8(*text)) return plugin_config_from_text(*text);
  if (text) {
    // The file is read as text: bytes that are none are a failed read, not JSON to try.
    PLX_WARN(kLogTarget, "設定ファイルの読み込みに失敗",
             plx::log::field("error", "stream did not contain valid UTF-8: " + path.string()));
  } else if (text.error().kind != platform::os::FileReadError::Kind::missing) {
    // A missing file is not logged, since defaults are the normal case then; other read errors
    // are, and also end in defaults.
    PLX_WARN(kLogTarget, "設定ファイルの読み込みに失敗", plx::log::field("error", text.error().text));
  }
  return {};
}

}  // namespace plx::scribola
