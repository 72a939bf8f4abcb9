#pragma once

// Shared pieces of the log pipeline's tests: a temporary folder, records, and
// a second connection that reads logs.db the way an outside reader would.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <plx/log_schema/log_entry.hpp>
#include <plx/platform/sqlite/sqlite.hpp>

namespace plx::log_core::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plx_log_core_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline log_schema::LogEntry sample_entry(std::string id, std::int64_t timestamp = 1000,
                                         std::string message = "message") {
  log_schema::LogEntry e;
  e.id = std::move(id);
  e.level = log_schema::LogLevel::info;
  e.timestamp = timestamp;
  e.message = std::move(message);
  e.source.file = "src/a.cpp";
  e.source.line = 3;
  e.source.module_path = "plx::test";
  e.system_info.plx_version = "0.8.19";
  e.system_info.platform = "linux";
  e.system_info.arch = "x86_64";
  e.system_info.build_profile = "beta";
  return e;
}

// A connection of its own onto the file, for checks from outside the store.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& file) {
    auto db = platform::sqlite::Database::open(file, platform::sqlite::OpenMode::read_write_create);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
    if (db) db_.emplace(std::move(*db));
  }
  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto st = db_->prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql << ": " << (st ? "" : st.error().message);
    if (!st) return out;
    while (st->step().value_or(false)) out.push_back(st->is_null(0) ? "NULL" : std::string(st->column_text(0)));
    return out;
  }
  std::string one(const std::string& sql) {
    auto values = column(sql);
    return values.empty() ? std::string("<no row>") : values.front();
  }
  platform::sqlite::Database& db() { return *db_; }

 private:
  std::optional<platform::sqlite::Database> db_;
};

}  // namespace plx::log_core::testing
