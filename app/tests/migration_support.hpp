#pragma once
// What the migration tests share: the events logged, a settings storage that
// keeps each name in "<name>.json" of the folder in the settings files' form,
// and a settings folder beside its executable folder.

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <plx/common/json/value.hpp>
#include <plx/core/settings_storage.hpp>
#include <plx/fixtures/scratch.hpp>
#include <plx/logging/log.hpp>

#include "plx/app/migration/legacy_migration.hpp"

namespace plx::app::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using fixtures::read_file;
using fixtures::write_file;

struct Logged {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<log::Field> fields;

  // A field's value as text (texts as they are, numbers in decimal).
  std::string field(std::string_view name) const {
    for (const auto& f : fields) {
      if (f.name != name) continue;
      if (const auto* s = std::get_if<std::string>(&f.value)) return *s;
      if (const auto* u = std::get_if<std::uint64_t>(&f.value)) return std::to_string(*u);
      if (const auto* i = std::get_if<std::int64_t>(&f.value)) return std::to_string(*i);
      if (const auto* r = std::get_if<log::Rendered>(&f.value)) return r->text;
    }
    return "<absent>";
  }
};

class LogRecorder final : public log::Consumer {
 public:
  void on_event(const log::Event& e) override {
    Logged logged{e.level, std::string(e.target), {}, {}};
    for (const auto& f : e.fields) {
      if (f.name == "message" && f.kind() == log::FieldKind::rendered && logged.message.empty())
        logged.message = std::get<log::Rendered>(f.value).text;
      else
        logged.fields.push_back(f);
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(logged));
  }
  std::vector<Logged> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Logged> events_;
};

// The process's consumer, installed once; each test starts with none recorded.
inline LogRecorder& logs() {
  static const std::shared_ptr<LogRecorder> recorder = [] {
    auto r = std::make_shared<LogRecorder>();
    if (!log::install(r, log::Filter{log::Level::trace})) std::abort();
    return r;
  }();
  return *recorder;
}

// The migration's own records (the connections file logs its own too).
inline std::vector<Logged> records_of(const std::vector<Logged>& all, std::string_view target) {
  std::vector<Logged> out;
  for (const auto& e : all) {
    if (e.target == target) out.push_back(e);
  }
  return out;
}

class FileSettingsStore final : public core::SettingsStorage {
 public:
  explicit FileSettingsStore(fs::path folder, bool fail_saves) : folder_(std::move(folder)), fail_saves_(fail_saves) {}

  std::expected<std::optional<core::Settings>, std::string> load(std::string_view name) override {
    const fs::path file = folder_ / (std::string(name) + ".json");
    if (!fs::exists(file)) return std::nullopt;
    auto value = common::json_value_from_text(read_file(file));
    if (!value) return std::unexpected(value.error().text);
    return core::Settings{std::string(name), nullptr, std::move(*value), 0};
  }
  std::expected<void, std::string> save(const core::Settings& settings) override {
    if (fail_saves_) return std::unexpected(std::string("Permission denied (os error 13)"));
    std::ofstream(folder_ / (settings.name + ".json"), std::ios::binary) << settings.data.dump(2);
    return {};
  }

 private:
  fs::path folder_;
  bool fail_saves_;
};

// A fresh executable folder with its "settings" folder.
class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() { empty_settings_folder(); }

  // The settings folder as a fresh install has it, for each case of a table.
  void empty_settings_folder() {
    fs::remove_all(settings);
    fs::create_directories(settings);
    logs().take();
  }

  // The storage the migrations make for themselves.
  SettingsStorageFactory storage() {
    return [this](const fs::path& folder) -> std::expected<std::unique_ptr<core::SettingsStorage>, std::string> {
      ++storages_made;
      if (fail_storage) return std::unexpected(std::string("No such file or directory (os error 2)"));
      return std::make_unique<FileSettingsStore>(folder, fail_saves);
    };
  }

  void put(std::string_view name, std::string_view text) { write_file(settings / name, text); }
  std::string text_of(std::string_view name) const { return read_file(settings / name); }
  Json json_of(std::string_view name) const { return *common::json_value_from_text(text_of(name)); }
  bool has(std::string_view name) const { return fs::exists(settings / name); }

  fixtures::ScratchDir scratch;
  fs::path exe_dir = scratch.path();
  fs::path settings = exe_dir / "settings";
  bool fail_storage = false;
  bool fail_saves = false;
  int storages_made = 0;
};

}  // namespace plx::app::testing
