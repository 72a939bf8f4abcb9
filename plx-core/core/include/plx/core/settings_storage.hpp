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
  std::string name;
  nlohmann::json schema;
  nlohmann::json data;
  std::int64_t updated_at = 0;
};

class SettingsStorage {
 public:
  virtual ~SettingsStorage() = default;
  // None when nothing is stored under the name; an error when it cannot be read.
  virtual std::expected<std::optional<Settings>, std::string> load(std::string_view name) = 0;
  virtual std::expected<void, std::string> save(const Settings& settings) = 0;
};

// A store shared between threads: take `mutex` around every call, and never
// hold it across a wait.
struct SharedSettingsStorage {
  explicit SharedSettingsStorage(std::unique_ptr<SettingsStorage> s) : storage(std::move(s)) {}
  std::mutex mutex;
  std::unique_ptr<SettingsStorage> storage;
};

// Keeps the documents in memory (tests, and a host without a settings folder).
class MemorySettingsStorage final : public SettingsStorage {
 public:
  std::expected<std::optional<Settings>, std::string> load(std::string_view name) override;
  std::expected<void, std::string> save(const Settings& settings) override;

  // Test aids: make the next loads or saves fail with `error` (empty: succeed).
  void fail_loads(std::string error) { load_error_ = std::move(error); }
  void fail_saves(std::string error) { save_error_ = std::move(error); }

 private:
  std::map<std::string, Settings, std::less<>> documents_;
  std::string load_error_;
  std::string save_error_;
};

}  // namespace plx::core
