// Session files from elsewhere, made to hold up whoever reads them, lying
// beside a good one: the list, the search, a viewer query and a rename each
// end on the hostile file by its refusal or its read limit, and the good file
// is still listed, searched and renamed.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/scribola/store/summary.hpp"
#include "plx/scribola/store/viewer.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::execute;
using testing::make_session;
using testing::query;
using testing::Rows;
using testing::TempFolder;

// Long enough for the checks on a loaded machine; the hostile files below
// would run far past it.
constexpr std::chrono::milliseconds kLimit{5000};

// An expression that takes a good part of a second per row.
constexpr const char* kCostly = "hex(zeroblob(40000000))";

void make_with_generated_comment_bodies(const fs::path& file) {
  make_session(file);
  execute(file, std::string("DROP TABLE comments; CREATE TABLE comments (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "event_seq INTEGER, message_id TEXT UNIQUE, connection_id TEXT, service TEXT, "
                            "sender_id TEXT, sender_name TEXT, body TEXT GENERATED ALWAYS AS (") +
                    kCostly +
                    ") VIRTUAL, kind TEXT, platform_ts INTEGER, offset_ms INTEGER NOT NULL);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                    "INSERT INTO comments (message_id, sender_name, platform_ts, offset_ms) "
                    "SELECT 'm' || i, 'n', 0, i FROM n;"
                    "INSERT INTO session_info VALUES ('label', 'hostile')");
}

void make_with_generated_connection_names(const fs::path& file) {
  make_session(file);
  execute(file, std::string("DROP TABLE connections; CREATE TABLE connections (connection_id TEXT PRIMARY KEY, "
                            "name TEXT GENERATED ALWAYS AS (") +
                    kCostly +
                    ") VIRTUAL, site_id TEXT, input_state TEXT, advanced_settings TEXT, added_offset_ms INTEGER NOT "
                    "NULL, removed_offset_ms INTEGER);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                    "INSERT INTO connections (connection_id, added_offset_ms) SELECT 'c' || i, i FROM n;"
                    "INSERT INTO session_info VALUES ('label', 'hostile')");
}

// In the file's first journal mode (no WAL), so that a write shows.
void make_with_endless_session_info_taking_inserts(const fs::path& file) {
  auto db = platform::sqlite::Database::open(file);
  ASSERT_TRUE(db) << db.error().message;
  auto done = db->exec(
      "CREATE VIEW session_info AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
      "SELECT 'k' || i AS key, 'v' AS value FROM n;"
      "CREATE TRIGGER take INSTEAD OF INSERT ON session_info BEGIN SELECT 1; END");
  ASSERT_TRUE(done) << done.error().message;
}

void make_with_virtual_comments(const fs::path& file) {
  make_session(file);
  execute(file, "DROP TABLE comments; CREATE VIRTUAL TABLE comments USING fts5(body);"
                "INSERT INTO session_info VALUES ('label', 'hostile')");
}

std::vector<std::string> found_names(const std::vector<SessionSearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.name);
  return out;
}

TEST(HostileSessionFiles, EachReadEndsByItsRefusalOrLimitAndTheGoodFileIsStillServed) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string refusal;
  } cases[] = {
      {"comment bodies that are a costly generated column", make_with_generated_comment_bodies,
       "comments.body is a generated column, not a plain column"},
      {"connection names that are a costly generated column", make_with_generated_connection_names,
       "connections.name is a generated column, not a plain column"},
      {"a session_info view without end that takes inserts", make_with_endless_session_info_taking_inserts,
       "session_info is a view, not a table"},
      {"a virtual comments table", make_with_virtual_comments, "comments is a virtual table, not a plain table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder logs;
    const fs::path good = logs / "2025-01-01_10-00-00_good.plxsession";
    make_session(good, {"1, 'yt', 'u', 'n', 'hello', 'Chat'"});
    execute(good, "INSERT INTO session_info VALUES ('label', 'good')");
    const fs::path hostile = logs / "2025-02-01_10-00-00_hostile.plxsession";
    c.make(hostile);
    const Rows journal_before = query(hostile, "PRAGMA journal_mode");

    auto listed = list_session_summaries(logs.path(), kLimit);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].label, std::nullopt) << "the hostile file is listed as unreadable";
    EXPECT_EQ((*listed)[0].comment_count, 0);
    EXPECT_TRUE((*listed)[0].connections.empty());
    EXPECT_EQ((*listed)[1].label, "good");
    EXPECT_EQ((*listed)[1].comment_count, 1);
    auto summary = read_session_summary(hostile, kLimit);
    EXPECT_EQ(summary ? "read" : summary.error(), c.refusal);

    auto found = search_all_sessions(logs.path(), "hello", 5, 0, kLimit);
    ASSERT_TRUE(found) << found.error();
    EXPECT_THAT(found_names(*found), ::testing::ElementsAre(good.filename().string()));

    // What the viewer commands do before their query.
    auto viewed = open_session_readonly(hostile, kLimit);
    ASSERT_TRUE(viewed) << viewed.error().message;
    auto checked = check_session_tables(*viewed);
    EXPECT_EQ(checked ? "passed" : checked.error().message, c.refusal);

    auto renamed = relabel_session_file(hostile, "renamed", kLimit);
    EXPECT_EQ(renamed ? "renamed" : renamed.error(), "DB オープン失敗: " + c.refusal);
    EXPECT_EQ(query(hostile, "PRAGMA journal_mode"), journal_before) << "nothing is written before the refusal";
    ASSERT_TRUE(relabel_session_file(good, "renamed", kLimit));
    EXPECT_EQ(query(good, "SELECT value FROM session_info WHERE key = 'label'"), (Rows{{"renamed"}}));
  }
}

}  // namespace
}  // namespace plx::scribola
