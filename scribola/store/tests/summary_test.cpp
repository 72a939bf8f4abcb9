// The session list, rename of a file that is not being recorded, and delete.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/scribola/store/recorder.hpp"
#include "plx/scribola/store/summary.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using namespace plx::common;
using testing::execute;
using testing::FakeClock;
using testing::make_runaway_session;
using testing::make_session;
using testing::query;
using testing::Rows;
using testing::TempFolder;
using ::testing::ElementsAre;

// Keeps the order of the list, so one ElementsAre on the names checks both which files are listed
// and how they are sorted.
std::vector<std::string> listed_names(const std::vector<SessionSummary>& summaries) {
  std::vector<std::string> out;
  for (const auto& s : summaries) out.push_back(s.name);
  return out;
}

// Order follows the file name, descending, and does not need a readable file: the damaged one,
// which yields no started_at, still comes first because its name holds the latest date.
TEST(SessionList, SummariesNewestFirstWithKeysCountsAndConnections) {
  TempFolder logs;
  const fs::path older = logs / "2025-01-01_10-00-00.plxsession";
  const fs::path newer = logs / "2025-01-02_10-00-00_x.plxsession";
  make_session(older, {"1, 'yt', 'u', 'n', 'b', 'Chat'", "2, 'yt', 'u', 'n', 'b', 'Chat'"});
  // Each value probes one rule of the summary. The text '1000' reads as a number, 'soon' does not
  // and becomes null, and an empty label stays an empty string instead of null. Connection c2 is
  // inserted first but has the larger added offset, and c1 is expected ahead of it. The metadata
  // events are replayed in order: c1 is named Ann and then cleared, so it ends with null. For c2
  // the broken JSON and the null name do no harm, and the last event clears and names at once,
  // which leaves Cy.
  execute(older, "INSERT INTO session_info VALUES ('started_at', '1000'), ('ended_at', 'soon'), ('label', '');"
                 "INSERT INTO connections (connection_id, name, site_id, added_offset_ms) VALUES "
                 "('c2', 'second', NULL, 20), ('c1', 'first', 'replay_00000000-0000-0000-0000-000000000000', 10);"
                 "INSERT INTO events (offset_ms, event_type, connection_id, raw_payload) VALUES "
                 "(1, 'stream-metadata', 'c1', '{\"broadcaster_name\":\"Ann\"}'),"
                 "(2, 'stream-metadata', 'c1', '{\"clear\":true}'),"
                 "(3, 'stream-metadata', 'c2', '{\"broadcaster_name\":\"Bo\"}'),"
                 "(4, 'stream-metadata', 'c2', 'not json'),"
                 "(5, 'stream-metadata', 'c2', '{\"broadcaster_name\":null}'),"
                 "(6, 'stream-metadata', 'c2', '{\"clear\":true,\"broadcaster_name\":\"Cy\"}')");
  make_session(newer);
  // Plain text in place of a database: the file has the right extension, so it must stay in the
  // list even though nothing can be read from it.
  std::ofstream(logs / "2025-01-03_10-00-00.plxsession") << "damaged";
  // The next two files must not be listed. The extension is matched with its case, and a name that
  // merely contains .plxsession does not count.
  std::ofstream(logs / "2025-01-04_10-00-00.PLXSESSION");
  std::ofstream(logs / "2025-01-01_10-00-00.plxsession-wal.txt");

  auto summaries = list_session_summaries(logs.path());
  ASSERT_TRUE(summaries) << summaries.error();
  // An ASSERT, because the checks below index into the list and need all three entries.
  ASSERT_THAT(listed_names(*summaries),
              ElementsAre("2025-01-03_10-00-00.plxsession", "2025-01-02_10-00-00_x.plxsession",
                          "2025-01-01_10-00-00.plxsession"));
  EXPECT_EQ(to_json_text((*summaries)[0]),
            R"({"name":"2025-01-03_10-00-00.plxsession","path":")" + (logs / "2025-01-03_10-00-00.plxsession").string() +
                R"(","started_at_ms":null,"ended_at_ms":null,"label":null,"comment_count":0,"connections":[]})")
      << "a damaged file is listed as unreadable";
  // The site name is the site_id without its UUID suffix, and c2, whose site_id is NULL, gets
  // null.
  EXPECT_EQ(to_json_text((*summaries)[2]),
            R"({"name":"2025-01-01_10-00-00.plxsession","path":")" + older.string() +
                R"(","started_at_ms":1000,"ended_at_ms":null,"label":"","comment_count":2,"connections":[)"
                R"({"connection_id":"c1","name":"first","site_name":"replay","broadcaster_name":null},)"
                R"({"connection_id":"c2","name":"second","site_name":null,"broadcaster_name":"Cy"}]})");
}

// The list reads the file through its own connection while the recorder still has it open, so it
// sees what has been written and not what the recorder holds in memory.
TEST(SessionList, ARecordingSessionIsListedWithWhatIsFlushed) {
  TempFolder logs;
  FakeClock clock;
  Recorder recorder(RecordMode::manual, clock.clock());
  ASSERT_TRUE(recorder.start_session(logs.path(), "live"));
  ProviderMessage message;
  message.id = "m1";
  recorder.push_comment_batch("c1", "{}", PlxEnvelope{{}, {}, {message}, 0, std::nullopt});
  ASSERT_TRUE(recorder.flush_batch());
  // Pushed after the flush and left pending when the list is read, so the count below stays at 1.
  recorder.push_comment_batch("c1", "{}", PlxEnvelope{{}, {}, {message}, 0, std::nullopt});

  auto summaries = list_session_summaries(logs.path()).value();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].label, "live");
  // The fake clock is not moved in this test, so the start time equals its current value; the end
  // is absent because the session has not been stopped.
  EXPECT_EQ(summaries[0].started_at_ms, clock.now);
  EXPECT_EQ(summaries[0].ended_at_ms, std::nullopt);
  EXPECT_EQ(summaries[0].comment_count, 1);
}

// A table the list reads that is a view over rows without end makes its file
// unreadable at once; the files around it are listed as they are.
TEST(SessionList, AFileWhoseTablesAreViewsIsListedUnreadableAndTheOthersStillAre) {
  TempFolder logs;
  make_session(logs / "2025-01-01_10-00-00.plxsession", {"1, 'yt', 'u', 'n', 'b', 'Chat'"});
  execute(logs / "2025-01-01_10-00-00.plxsession", "INSERT INTO session_info VALUES ('label', 'good')");
  const char* const viewed[] = {"comments", "session_info", "events", "connections"};
  for (const std::string table : viewed) {
    // The four files share a date, so the table name decides their order in the list: descending,
    // that is session_info, events, connections, comments.
    const fs::path file = logs / ("2025-02-01_" + table + ".plxsession");
    make_runaway_session(file, table);
    // The label gives the summary something to leak: a reader that took session_info before
    // checking the other tables could show 'bad'. With session_info itself a view, SQLite would
    // reject this insert, so that file goes without.
    if (table != "session_info") execute(file, "INSERT INTO session_info VALUES ('label', 'bad')");
  }
  make_session(logs / "2025-03-01_10-00-00.plxsession");

  auto summaries = list_session_summaries(logs.path());
  ASSERT_TRUE(summaries) << summaries.error();
  ASSERT_THAT(listed_names(*summaries),
              ElementsAre("2025-03-01_10-00-00.plxsession", "2025-02-01_session_info.plxsession",
                          "2025-02-01_events.plxsession", "2025-02-01_connections.plxsession",
                          "2025-02-01_comments.plxsession", "2025-01-01_10-00-00.plxsession"));
  // Entries 1 to 4 are the files with views; 0 and 5 are the sound ones on either side of them.
  for (std::size_t i = 1; i <= 4; ++i) {
    const auto& bad = (*summaries)[i];
    EXPECT_EQ(bad.label, std::nullopt) << bad.name << " is listed as unreadable";
    EXPECT_EQ(bad.comment_count, 0) << bad.name;
    EXPECT_TRUE(bad.connections.empty()) << bad.name;
  }
  EXPECT_EQ((*summaries)[5].label, "good");
  EXPECT_EQ((*summaries)[5].comment_count, 1);
  // The list hides why a file is unreadable. Reading one summary directly returns the reason,
  // which names the replaced table.
  for (const std::string table : viewed) {
    auto refused = read_session_summary(logs / ("2025-02-01_" + table + ".plxsession"));
    ASSERT_FALSE(refused) << table;
    EXPECT_EQ(refused.error(), table + " is not the table the recorder writes");
  }
}

// A missing folder must not look like an empty one, so the result is an error. Its text is a fixed
// prefix followed by the system's message.
TEST(SessionList, AFolderThatCannotBeReadIsAnError) {
  TempFolder logs;
  auto summaries = list_session_summaries(logs / "missing");
  ASSERT_FALSE(summaries);
  EXPECT_EQ(summaries.error(), "ディレクトリ読み取り失敗: No such file or directory");
}

TEST(SessionList, SiteNames) {
  // The part after the last underscore is dropped when it is a UUID, either hyphenated or as 32
  // hex digits in upper or lower case. What stays may hold underscores (a_b) or be empty. If the
  // tail is missing, too short or holds a letter such as g, the whole id is kept.
  const struct {
    std::string_view site_id;
    std::string name;
  } cases[] = {
      {"replay_00000000-0000-0000-0000-000000000000", "replay"},
      {"replay_0123456789abcdefABCDEF0123456789", "replay"},
      {"_00000000000000000000000000000000", ""},
      {"a_b_00000000-0000-0000-0000-000000000000", "a_b"},
      {"youtube", "youtube"},
      {"youtube_", "youtube_"},
      {"replay_0000000000000000000000000000000", "replay_0000000000000000000000000000000"},
      {"replay_00000000-0000-0000-0000-00000000000g", "replay_00000000-0000-0000-0000-00000000000g"},
  };
  for (const auto& c : cases) EXPECT_EQ(site_name_from_site_id(c.site_id), c.name) << c.site_id;
}

TEST(SessionFiles, RelabelWritesTheLabelAsGivenAndCreatesNothing) {
  TempFolder logs;
  const fs::path file = logs / "a.plxsession";
  make_session(file);
  // An empty label is stored as an empty value; it does not delete the row.
  ASSERT_TRUE(relabel_session_file(file, ""));
  EXPECT_EQ(query(file, "SELECT value FROM session_info WHERE key = 'label'"), (Rows{{""}}));
  ASSERT_TRUE(relabel_session_file(file, " spaced "));
  // The spaces are kept, and exactly one row comes back, so the second rename replaced the first
  // label instead of adding a row beside it.
  EXPECT_EQ(query(file, "SELECT value FROM session_info WHERE key = 'label'"), (Rows{{" spaced "}}));

  // Renaming must open the file without creating it; otherwise a wrong path would leave a new,
  // empty database behind.
  auto missing = relabel_session_file(logs / "gone.plxsession", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "DB オープン失敗: unable to open database file");
  EXPECT_FALSE(fs::exists(logs / "gone.plxsession"));
}

// A label that does not read back after its write (no key constraint keeps
// the older row first; a trigger drops the write) is an error through the
// recorder, and such a file is refused by a rename through a connection of
// its own; either way the file keeps its label and nothing more.
TEST(SessionFiles, ARenameThatDoesNotTakeAnswersAnErrorAndKeepsTheLabel) {
  const struct {
    const char* what;
    const char* table;
    const char* after_label;
    const char* refusal;  // of a file that is not being recorded
  } cases[] = {
      {"no primary key", "CREATE TABLE session_info (key TEXT, value TEXT NOT NULL)", "",
       "session_info is not the table the recorder writes"},
      {"a trigger that drops the write", "CREATE TABLE session_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
       "CREATE TRIGGER keep BEFORE INSERT ON session_info BEGIN SELECT RAISE(IGNORE); END",
       "session_info holds a trigger the recorder does not make (keep)"},
  };
  for (const auto& c : cases) {
    TempFolder logs;
    FakeClock clock;
    // Named after the stamp the fake clock returns, so that start_session further down arrives at
    // this same file instead of making a new one.
    const fs::path file = logs / (clock.stamp + ".plxsession");
    {
      // Opened directly rather than with make_session, so that session_info has the shape given by
      // the case. The scope closes this connection before the rename opens its own.
      auto db = platform::sqlite::Database::open(file);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec(c.table));
      // The old label has to go in before the trigger exists, since the trigger would drop this
      // insert as well.
      ASSERT_TRUE(db->exec("INSERT INTO session_info VALUES ('label', 'old')"));
      ASSERT_TRUE(db->exec(c.after_label));
    }
    const Rows old_label{{"old"}};
    auto renamed = relabel_session_file(file, "new");
    ASSERT_FALSE(renamed) << c.what;
    EXPECT_EQ(renamed.error(), std::string("DB オープン失敗: ") + c.refusal) << c.what;
    EXPECT_EQ(query(file, "SELECT value FROM session_info WHERE key = 'label'"), old_label) << c.what;

    Recorder recorder(RecordMode::manual, clock.clock());
    ASSERT_EQ(recorder.start_session(logs.path(), std::nullopt).value(), file) << "the recorder goes on in the file";
    // Neither write fails in SQLite. Without a key nothing conflicts, so the new row simply joins
    // the old one, and RAISE(IGNORE) skips the insert silently. Reading the label back is what
    // reveals that it did not take.
    auto through_recorder = set_session_label(recorder, file, "new");
    ASSERT_FALSE(through_recorder) << c.what;
    EXPECT_EQ(through_recorder.error(), kLabelNotTakenText) << c.what;
    // The query returns every label row, so this also shows that the second row in the table
    // without a key was undone.
    EXPECT_EQ(query(file, "SELECT value FROM session_info WHERE key = 'label'"), old_label) << c.what;
  }
}

TEST(SessionFiles, DeleteRemovesTheFileAndItsStaleSideFilesOnly) {
  TempFolder logs;
  const fs::path file = logs / "a.plxsession";
  make_session(file);
  // The -wal and -shm files of the session go with it. Its -journal stays, and so does the -wal of
  // another session.
  for (const char* name : {"a.plxsession-wal", "a.plxsession-shm", "a.plxsession-journal", "b.plxsession-wal"}) {
    std::ofstream(logs / name) << "left behind";
  }
  ASSERT_TRUE(remove_session_file(file));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(logs.path())) left.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("a.plxsession-journal", "b.plxsession-wal"));

  // Deleting a file that is already gone is an error, not a silent success.
  auto again = remove_session_file(file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "削除失敗: No such file or directory");
}

// The delete command asks the recorder first: any spelling of the recorded
// file is the recorded file.
TEST(SessionFiles, TheRecordedFileIsRecognisedWhateverItsSpelling) {
  TempFolder logs;
  Recorder recorder;
  // This recorder runs on its default clock, so the test cannot predict the file name and takes it
  // from the result.
  const fs::path path = recorder.start_session(logs.path(), std::nullopt).value();
  // The folder x does not exist, so the system could not open the last spelling; the comparison
  // has to fold the dot-dot in the path itself.
  for (const std::string& spelling :
       {path.string(), logs.path().string() + "//" + path.filename().string(),
        (logs.path() / "." / path.filename()).string(), (logs.path() / "x" / ".." / path.filename()).string()}) {
    EXPECT_TRUE(recorder.records_to(spelling)) << spelling;
  }
  ASSERT_TRUE(recorder.stop_session());
  // Once the session is stopped, even the exact path is no longer the recorded file, so a delete
  // may go ahead.
  EXPECT_FALSE(recorder.records_to(path));
}

// A refused file is left as it is, also while its log holds frames the
// file has not taken yet: they are never copied into it.
TEST(SessionFiles, ARefusedFileWithFramesInItsLogIsLeftByteForByte) {
  TempFolder logs;
  const fs::path file = logs / "2025-01-01_10-00-00.plxsession";
  const fs::path copy = logs / "2025-02-01_10-00-00.plxsession";
  // Creates the tables and closes, which moves them into the main file. What the writer adds next
  // is then all that the log holds.
  make_session(file);
  {
    // Copied while the writer is open, so the trigger lies in the log only.
    auto writer = open_session_db(file);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("CREATE TRIGGER take BEFORE INSERT ON session_info BEGIN SELECT 1; END"));
    fs::copy_file(file, copy);
    // Both copies must be made before the writer closes: the last connection to close normally
    // moves the log into the file and removes it.
    fs::copy_file(fs::path(file.string() + "-wal"), fs::path(copy.string() + "-wal"));
  }
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes(copy);
  // Guards the setup: with an empty log the comparison at the end would prove nothing.
  ASSERT_GT(fs::file_size(copy.string() + "-wal"), 0u);
  auto renamed = relabel_session_file(copy, "renamed");
  ASSERT_FALSE(renamed);
  // The trigger lies in the log alone, so naming it shows that the check read the log as well as
  // the main file.
  EXPECT_EQ(renamed.error(), "DB オープン失敗: session_info holds a trigger the recorder does not make (take)");
  // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
  EXPECT_TRUE(bytes(copy) == before) << "the refused file is left byte for byte";
}

}  // namespace
}  // namespace plx::scribola
