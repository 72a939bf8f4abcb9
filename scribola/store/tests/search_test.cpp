// The search over every session file of a folder.
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/scribola/store/viewer.hpp"
#include "recorder.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::execute;
using testing::make_runaway_session;
using testing::make_session;
using testing::TempFolder;
using ::testing::ElementsAre;

// Runs the folder search against real session files in a temporary folder: some that match, one
// that does not, one that is damaged and two with other extensions. SetUp fills the folder, a test
// adds its own files where it needs them, and names reduces the results to file names so that
// content and order are compared at once. What the search skipped is read from the log recorder,
// which is fetched before the search and emptied after it. The names begin with a date, so
// descending text order is newest first.
std::vector<std::string> names(const std::vector<SessionSearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.name);
  return out;
}

class SearchTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so files added by one test never reach the
  // next. A further matching file here would change the expected lists and the total of 22 in the
  // parallel test.
  void SetUp() override {
    make_session(logs / "2025-01-01_10-00-00.plxsession",
                 {"1, 'yt', 'u', 'n', 'hello one', 'Chat'", "2, 'yt', 'u', 'n', 'other', 'Chat'"});
    make_session(logs / "2025-02-01_10-00-00_night.plxsession",
                 {"1, 'yt', 'u', 'n', 'hello a', 'Chat'", "2, 'yt', 'u', 'n', 'hello b', 'Chat'",
                  "3, 'yt', 'u', 'n', 'hello c', 'Chat'"});
    // Of the files made here, only this one gets session_info rows, so the other match has to come
    // back without a label or start time. The start time goes in as text and is expected back as a
    // number.
    execute(logs / "2025-02-01_10-00-00_night.plxsession",
            "INSERT INTO session_info VALUES ('label', 'night'), ('started_at', '1738400000000')");
    make_session(logs / "2025-03-01_10-00-00.plxsession", {"1, 'yt', 'u', 'n', 'nothing here', 'Chat'"});
    // Plain text under the right extension gets past the name filter and fails on reading, which
    // must cost one warning and not the whole search.
    std::ofstream(logs / "2025-04-01_10-00-00.plxsession") << "this is no database";
    make_session(logs / "2025-05-01_10-00-00.PLXSESSION", {"1, 'yt', 'u', 'n', 'hello upper', 'Chat'"});
    make_session(logs / "2025-05-01_10-00-00.plxsession.bak", {"1, 'yt', 'u', 'n', 'hello bak', 'Chat'"});
  }

  TempFolder logs;
};

// The value is a variant. An alternative not handled here gives "?", so a changed field type shows
// up as a failed comparison.
std::string text_of(const log::Field& field) {
  if (const auto* rendered = std::get_if<log::Rendered>(&field.value)) return rendered->text;
  if (const auto* text = std::get_if<std::string>(&field.value)) return *text;
  return "?";
}

TEST_F(SearchTest, NewestFileFirstWithCountsAndAtMostTheLimitOfMatches) {
  auto& log_events = log::testing::recorder();
  auto results = search_all_sessions(logs.path(), "hello", 2);
  const auto events = log_events.take();
  ASSERT_EQ(events.size(), 1u) << "one warning for the damaged file";
  EXPECT_EQ(events[0].level, log::Level::warn);
  EXPECT_EQ(events[0].target, "plx::scribola");
  ASSERT_EQ(events[0].fields.size(), 3u);
  EXPECT_EQ(text_of(events[0].fields[0]), "横断検索: セッションの読み取りに失敗（スキップ）");
  EXPECT_EQ(events[0].fields[2].name, "session");
  EXPECT_EQ(text_of(events[0].fields[2]), "2025-04-01_10-00-00.plxsession");
  ASSERT_TRUE(results) << results.error();
  EXPECT_THAT(names(*results), ElementsAre("2025-02-01_10-00-00_night.plxsession", "2025-01-01_10-00-00.plxsession"))
      << "files without matches, damaged files and other extensions are left out";
  const auto& night = (*results)[0];
  EXPECT_EQ(night.path, (logs / night.name).string());
  EXPECT_EQ(night.label, "night");
  EXPECT_EQ(night.started_at_ms, 1738400000000);
  EXPECT_EQ(night.match_count, 3);
  // The limit caps the matches returned for a file, not the count: three comments contain hello,
  // so match_count is 3 while only 2 matches come back.
  EXPECT_EQ(night.matches.size(), 2u);
  EXPECT_EQ((*results)[1].label, std::nullopt);
  EXPECT_EQ((*results)[1].started_at_ms, std::nullopt);
}

TEST_F(SearchTest, ParallelSearchGivesTheSameAnswerAsOneFileAtATime) {
  for (int i = 0; i < 20; ++i) {
    // Counting from 10 keeps the day two digits wide, 2024-12-10 to 2024-12-29, so text order and
    // date order agree.
    make_session(logs / ("2024-12-" + std::to_string(10 + i) + "_00-00-00.plxsession"),
                 {"1, 'yt', 'u', 'n', 'hello " + std::to_string(i) + "', 'Chat'"});
  }
  auto alone = search_all_sessions(logs.path(), "hello", 5, 1);
  auto parallel = search_all_sessions(logs.path(), "hello", 5, 8);
  ASSERT_TRUE(alone && parallel);
  // Comparing the serialized text covers the order as well as the content, so the order in which
  // parallel reads finish must not show.
  EXPECT_EQ(to_json_text(*parallel), to_json_text(*alone));
  EXPECT_EQ(parallel->size(), 22u);
}

// A file whose comments never end (a view in place of the table): the
// search refuses it at once and finds the others, and so does the open of
// each viewer query on it (a connection of its own, as each command opens).
TEST_F(SearchTest, AFileWhoseCommentsAreAViewIsRefusedAndTheOthersAreFound) {
  const fs::path runaway = logs / "2025-06-01_10-00-00.plxsession";
  make_runaway_session(runaway, "comments");

  auto& log_events = log::testing::recorder();
  auto results = search_all_sessions(logs.path(), "hello", 2);
  const auto events = log_events.take();
  ASSERT_TRUE(results) << results.error();
  EXPECT_THAT(names(*results), ElementsAre("2025-02-01_10-00-00_night.plxsession", "2025-01-01_10-00-00.plxsession"));
  std::vector<std::string> skipped;
  // Joins the session name and the reason of each warning. The warnings may come in either order,
  // and for the damaged file only the name is pinned, not the wording of the reason.
  for (const auto& event : events) skipped.push_back(text_of(event.fields[2]) + ": " + text_of(event.fields[1]));
  EXPECT_THAT(skipped, ::testing::UnorderedElementsAre(
                           "2025-06-01_10-00-00.plxsession: comments is not the table the recorder writes",
                           ::testing::StartsWith("2025-04-01_10-00-00.plxsession: ")));

  auto db = open_session_readonly(runaway, kSessionReadLimit);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "comments is not the table the recorder writes");
}

TEST_F(SearchTest, AFolderThatCannotBeListedIsTheOnlyError) {
  EXPECT_FALSE(search_all_sessions(logs / "missing", "hello", 5));
  TempFolder empty;
  // An empty folder is a success with no results, which keeps it distinct from a folder that
  // cannot be listed.
  EXPECT_EQ(search_all_sessions(empty.path(), "hello", 5).value().size(), 0u);
}

TEST_F(SearchTest, FileNamesAreTheSessionFilesNewestFirst) {
  // A name that is nothing but the extension still counts. The dot sorts below the digits, so it
  // comes last in descending order. The damaged file is listed too, because listing goes by name
  // and not by content.
  std::ofstream(logs / ".plxsession");
  EXPECT_THAT(session_file_names(logs.path()).value(),
              ElementsAre("2025-04-01_10-00-00.plxsession", "2025-03-01_10-00-00.plxsession",
                          "2025-02-01_10-00-00_night.plxsession", "2025-01-01_10-00-00.plxsession", ".plxsession"));
}

}  // namespace
}  // namespace plx::scribola
