#pragma once

// core.json as the main thread's writers see it: the window geometry save
// and the page's section commands. Each reads the whole file, changes only
// its own keys and writes it back, under the one lock every writer of
// core.json shares. A file that exists but cannot be used is never replaced:
// that would lose the settings it holds.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "plx/app/settings/settings_files.hpp"

namespace plx::app {

inline std::filesystem::path core_json_path(const std::filesystem::path& settings_dir) {
  return settings_dir / "core.json";
}

struct CoreJsonFailure {
  enum class Step { read, parse, serialize, write };
  Step step;
  std::string error;
};

// Reads core.json, lets `change` set its keys on the object and writes it
// back. A missing file or one holding null starts from {}; one that cannot
// be read, does not parse or holds no object fails at read or parse and is
// left alone.
std::expected<void, CoreJsonFailure> update_core_json(const std::filesystem::path& settings_dir, std::mutex& lock,
                                                      const std::function<void(nlohmann::json&)>& change);

}  // namespace plx::app
