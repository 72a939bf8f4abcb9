#pragma once
// Shared pieces of the store's tests: a temporary folder, a settable clock,
// and raw SQL reads of a session file.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plx/scribola/store/recorder.hpp"
#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scribola_store_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A clock the test moves by hand; every session starts at the same stamp.
struct FakeClock {
  std::int64_t now = 1'740'860'109'000;
  std::string stamp = "2025-03-01_20-15-09";

  RecorderClock clock() {
    return RecorderClock{[this] { return now; }, [this](std::int64_t) { return stamp; }};
  }
};

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query on the file, each value as text ("NULL" for NULL).
inline Rows query(const std::filesystem::path& file, const std::string& sql) {
  auto db = platform::sqlite::Database::open(file, platform::sqlite::OpenMode::read_only);
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return {};
  auto statement = db->prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message;
  if (!statement) return {};
  Rows rows;
  while (statement->step().value_or(false)) {
    std::vector<std::string> row;
    for (int c = 0; c < statement->column_count(); ++c) {
      row.push_back(statement->is_null(c) ? "NULL" : std::string(statement->column_text(c)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs SQL on the file through a connection of its own.
inline void execute(const std::filesystem::path& file, const std::string& sql) {
  auto db = platform::sqlite::Database::open(file, platform::sqlite::OpenMode::read_write, std::chrono::seconds(5));
  ASSERT_TRUE(db) << db.error().message;
  auto done = db->exec(sql);
  ASSERT_TRUE(done) << done.error().message;
}

// A new session file at `file` with the given comments rows, written as SQL
// value lists of (offset_ms, service, sender_id, sender_name, body, kind).
inline void make_session(const std::filesystem::path& file, const std::vector<std::string>& comment_values = {}) {
  auto db = open_session_db(file);
  ASSERT_TRUE(db) << db.error().message;
  int n = 0;
  for (const auto& values : comment_values) {
    auto done = db->exec("INSERT INTO comments (message_id, connection_id, platform_ts, offset_ms, service, sender_id, "
                         "sender_name, body, kind) VALUES ('m" +
                         std::to_string(++n) + "', 'c1', 1700000000, " + values + ")");
    ASSERT_TRUE(done) << done.error().message << " in " << values;
  }
}

// A session file whose `table` is a view over rows without end (the table's
// own columns), as a hostile file may hold: reading it never finishes.
inline void make_runaway_session(const std::filesystem::path& file, const std::string& table) {
  static const std::map<std::string, std::string> columns = {
      {"session_info", "'other_' || i AS key, 'x' AS value"},
      {"comments",
       "i AS id, NULL AS event_seq, 'm' || i AS message_id, 'c1' AS connection_id, 'yt' AS service, 'u' AS sender_id, "
       "'n' AS sender_name, 'hello ' || i AS body, 'Chat' AS kind, 0 AS platform_ts, i AS offset_ms"},
      {"events", "i AS seq, i AS offset_ms, 'connected' AS event_type, 'c1' AS connection_id, '{}' AS raw_payload"},
      {"connections",
       "'c' || i AS connection_id, 'n' AS name, NULL AS site_id, NULL AS input_state, NULL AS advanced_settings, "
       "i AS added_offset_ms, NULL AS removed_offset_ms"},
  };
  make_session(file);
  execute(file, "DROP TABLE " + table + "; CREATE VIEW " + table +
                    " AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT " + columns.at(table) +
                    " FROM n");
}

}  // namespace plx::scribola::testing
