// The settings store the core reads and writes: one JSON document per name
// ("user_settings", a library's physical plugin id, ...). The file-backed
// store lives with the settings commands; the core only needs this face of it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plx::core {

struct Settings {
  std::string name{};
  nlohmann::json schema{};
  nlohmann::json data{};
  std::int64_t updated_at = 0;
};

class SettingsStorage {
 public:
  virtual ~SettingsStorage() = default;
  // None when nothing is stored under the name; an error when it cannot be read.
  virtual std::expected<std::optional<Settings>, std::string> load(std::string_view name) = 0;
  virtual std::expected<void, std::string> save(const Settings& settings) = 0;
  // Moves a document that cannot be read out of the way, kept under a new
  // name for the user, so that the next save starts afresh without
  // destroying it. Answers the name it is kept under.
  virtual std::expected<std::string, std::string> set_aside(std::string_view name) {
    return std::unexpected("cannot keep " + std::string(name) + " aside");
  }
};

// Whether a plugin library's id may name its settings file: one plain file
// name of [A-Za-z0-9._-], not starting with '.', and none of the names the
// host keeps its own files under.
bool is_plugin_settings_name(std::string_view name);

// A store shared between threads: take `mutex` around every call, and never
// hold it across a wait.
struct SharedSettingsStorage {
  explicit SharedSettingsStorage(std::unique_ptr<SettingsStorage> s) : storage(std::move(s)) {}
  std::mutex mutex;
  std::unique_ptr<SettingsStorage> storage;
  // Serialises every read-change-write of core.json: the core's update takes
  // it while it holds `mutex`, the window and page-section writers take it
  // alone. Never taken before `mutex`.
  std::mutex core_json_mutex;
};

// Keeps the documents in memory (tests, and a host without a settings folder).
class MemorySettingsStorage final : public SettingsStorage {
 public:
  std::expected<std::optional<Settings>, std::string> load(std::string_view name) override;
  std::expected<void, std::string> save(const Settings& settings) override;
  std::expected<std::string, std::string> set_aside(std::string_view name) override;

  // Test aids: make the next loads or saves fail with `error` (empty: succeed).
  void fail_loads(std::string error) { load_error_ = std::move(error); }
  void fail_saves(std::string error) { save_error_ = std::move(error); }

 private:
  std::map<std::string, Settings, std::less<>> documents_;
  std::string load_error_;
  std::string save_error_;
};

}  // namespace plx::core
