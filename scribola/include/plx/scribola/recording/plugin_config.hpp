#pragma once
// The recorder's settings file config.json in its per-user configuration
// folder ($XDG_CONFIG_HOME or ~/.config, then "com.plx.scribola").

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "plx/scribola/store/recorder.hpp"

namespace plx::scribola {

struct PluginConfig {
  RecordMode record_mode = RecordMode::manual;
  bool save_images = false;
  std::set<std::string> excluded_connections;
  friend bool operator==(const PluginConfig&, const PluginConfig&) = default;
};

// "<config folder>/com.plx.scribola/config.json"; "./config.json" when the
// folder cannot be named. Creates nothing.
std::filesystem::path plugin_config_path();

// Each key on its own: "record_mode" exactly "all" gives All; "save_images" a
// boolean; "excluded_connections" the texts of an array. Anything else, and
// text that is no JSON object, gives the defaults.
PluginConfig plugin_config_from_text(std::string_view text);

// Reads the file: a missing one gives the defaults silently, one that cannot
// be read the defaults and one warning.
PluginConfig load_plugin_config(const std::filesystem::path& path);

}  // namespace plx::scribola
