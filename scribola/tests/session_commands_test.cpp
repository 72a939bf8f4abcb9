// The session list, rename, delete and export commands through the
// dispatcher, on real session files in a temporary logs folder.
#include <fstream>
#include <initializer_list>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandBench;
using testing::execute;
using testing::make_session;
using testing::query;
using testing::Rows;
using testing::TempFolder;
using ::testing::StartsWith;

// Reads in binary mode so that exports can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Builds one message per id with all other fields identical, so the number of ids passed is the
// number of comments a test expects to count.
common::PlxEnvelope chat_batch(std::initializer_list<const char*> ids) {
  common::PlxEnvelope batch;
  for (const char* id : ids) {
    common::ProviderMessage message;
    message.id = id;
    message.service = "youtube";
    message.sender.id = "u1";
    message.sender.display_name = {common::TextPart{"Alice"}};
    message.timestamp = 1700000000;
    message.content = common::TextContent{{common::TextPart{"hi"}}};
    batch.messages.push_back(std::move(message));
  }
  return batch;
}

// Each test starts with two finished sessions of one comment each and with the logs folder already
// known to the commands. Tests that need the unconnected state clear host_logs_dir themselves.
class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_session(older, {"1000, 'yt', 'u1', 'Ann', 'hello', 'Chat'"});
    make_session(newer, {"2000, 'yt', 'u2', 'Bob', 'later', 'Chat'"});
    bench.state().host_logs_dir.set(logs.path());
  }

  // Starts recording into the logs folder; the file the recorder writes.
  fs::path start_recording() {
    auto started = bench.state().recorder.with(
        [&](Recorder& r) { return r.start_session(logs.path(), std::optional<std::string_view>("live")); });
    // The expectation does not end the test, so a failed start falls through to an empty path
    // instead of reading a value that is not there.
    EXPECT_TRUE(started) << started.error();
    return started.value_or(fs::path());
  }
  void stop_recording() {
    auto stopped = bench.state().recorder.with([](Recorder& r) { return r.stop_session(); });
    EXPECT_TRUE(stopped) << stopped.error();
  }
  // Reads the stored label straight from the file, independently of the commands under test. A
  // session without a label row gives an empty result, which differs from a row holding an empty
  // label.
  Rows label_of(const fs::path& file) { return query(file, "SELECT value FROM session_info WHERE key = 'label'"); }

  // Declared first because the paths below are built from it during construction. Members are
  // destroyed in reverse, so the bench goes before the folder it works in.
  TempFolder logs;
  fs::path older = logs / "2025-01-01_10-00-00.plxsession";
  fs::path newer = logs / "2025-02-01_10-00-00_night.plxsession";
  CommandBench bench;
};

TEST_F(SessionCommandsTest, ListIsEmptyUntilTheLogsFolderIsKnownThenNewestFirst) {
  // An unknown folder counts as success with an empty list. A folder that is known but cannot be
  // read is an error, as the end of this test checks.
  bench.state().host_logs_dir.set(std::nullopt);
  EXPECT_EQ(bench.call("list_sessions").ok, "[]");

  bench.state().host_logs_dir.set(logs.path());
  auto listed = bench.call("list_sessions");
  ASSERT_TRUE(listed.ok) << listed.error.value_or("");
  const auto list = listed.value();
  ASSERT_EQ(list.size(), 2u);
  // The names start with the date, so the February session must come before the January one.
  EXPECT_EQ(list[0]["name"], newer.filename().string());
  EXPECT_EQ(list[1]["name"], older.filename().string());
  EXPECT_EQ(list[1]["comment_count"], 1);
  // Checked on the raw reply text because the order of keys, name and then path, is not visible
  // once the JSON has been parsed.
  EXPECT_THAT(*listed.ok, StartsWith(R"([{"name":"2025-02-01_10-00-00_night.plxsession","path":)"));
  // Every listed path passes the check of the commands that take one.
  for (const auto& entry : list) {
    EXPECT_TRUE(bench.call("get_session_facets", {{"path", entry["path"]}}).ok) << entry["path"];
    EXPECT_TRUE(bench.call("rename_session", {{"path", entry["path"]}, {"label", "x"}}).ok) << entry["path"];
  }

  bench.state().host_logs_dir.set(logs / "gone");
  auto unreadable = bench.call("list_sessions");
  ASSERT_TRUE(unreadable.error);
  EXPECT_THAT(*unreadable.error, StartsWith("ディレクトリ読み取り失敗: "));
}

TEST_F(SessionCommandsTest, RenameWritesTheLabelAsItArrives) {
  // A label of two spaces must be stored as two spaces, neither trimmed nor turned into a missing
  // label. Success is answered with the JSON text null.
  auto renamed = bench.call("rename_session", {{"path", older.string()}, {"label", "  "}});
  EXPECT_EQ(renamed.ok, "null") << renamed.error.value_or("");
  EXPECT_EQ(label_of(older), (Rows{{"  "}}));

  const fs::path live = start_recording();
  // Spelled with a doubled separator and "./": still the recorded file.
  const std::string spelled = logs.path().string() + "//./" + live.filename().string();
  auto relabelled = bench.call("rename_session", {{"path", spelled}, {"label", "evening"}});
  EXPECT_EQ(relabelled.ok, "null") << relabelled.error.value_or("");
  // The recording began with the label "live". Getting exactly one row back shows that the rename
  // replaced that value and did not add a second one.
  EXPECT_EQ(label_of(live), (Rows{{"evening"}})) << "written through the recorder's connection";
  stop_recording();

  // The name and folder are acceptable, so the call gets past the path check and fails on opening.
  // SQLite creates a missing database by default, hence the check below that no file appeared.
  const fs::path missing = logs / "2025-09-09_00-00-00.plxsession";
  auto absent = bench.call("rename_session", {{"path", missing.string()}, {"label", "x"}});
  ASSERT_TRUE(absent.error);
  EXPECT_THAT(*absent.error, StartsWith("DB オープン失敗: "));
  EXPECT_FALSE(fs::exists(missing)) << "rename creates no file";
}

TEST_F(SessionCommandsTest, DeleteRefusesTheRecordedFileInEverySpellingAndTakesTheSideFiles) {
  const fs::path live = start_recording();
  // Three spellings of one file: as the recorder returned it, with a doubled separator, and with a
  // "./" step. A plain string comparison would match only the first.
  const std::string spellings[] = {live.string(), logs.path().string() + "//" + live.filename().string(),
                                   logs.path().string() + "/./" + live.filename().string()};
  for (const auto& spelled : spellings) {
    auto refused = bench.call("delete_session", {{"path", spelled}});
    EXPECT_EQ(refused.error, "録画中のセッションは削除できません") << spelled;
  }
  EXPECT_TRUE(fs::exists(live));
  // The recording has to end before the same path can be deleted; until then every attempt above
  // is refused.
  stop_recording();

  // SQLite keeps its write-ahead log and shared memory in files with these suffixes. They are
  // written by hand after the stop, so both exist whatever SQLite itself left behind.
  std::ofstream(live.string() + "-wal") << "stale";
  std::ofstream(live.string() + "-shm") << "stale";
  auto removed = bench.call("delete_session", {{"path", live.string()}});
  EXPECT_EQ(removed.ok, "null") << removed.error.value_or("");
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(fs::exists(live.string() + "-wal"));
  EXPECT_FALSE(fs::exists(live.string() + "-shm"));
  EXPECT_TRUE(fs::exists(older)) << "no other file of the folder is touched";

  // Deleting is not idempotent: the path still passes the check by its name, but removing a file
  // that is already gone is reported as a failure.
  auto again = bench.call("delete_session", {{"path", live.string()}});
  ASSERT_TRUE(again.error);
  EXPECT_THAT(*again.error, StartsWith("削除失敗: "));
}

TEST_F(SessionCommandsTest, ExportWritesBesideTheSessionAndAFailureKeepsTheOldExport) {
  auto exported = bench.call("export_session", {{"path", older.string()}, {"format", "csv"}});
  ASSERT_TRUE(exported.ok) << exported.error.value_or("");
  // The export takes the session's path with the extension replaced, so each format has its own
  // file and repeating a format targets the same one.
  const fs::path csv = logs / "2025-01-01_10-00-00.csv";
  EXPECT_EQ(exported.value(), csv.string());
  // Kept as the reference for the failed export at the end, which must leave exactly these bytes.
  const std::string first = contents(csv);
  EXPECT_THAT(first, StartsWith("\xEF\xBB\xBF")) << "CSV begins with the byte order mark";
  EXPECT_NE(first.find("hello"), std::string::npos);

  auto html = bench.call("export_session", {{"path", older.string()}, {"format", "html"}});
  ASSERT_TRUE(html.ok) << html.error.value_or("");
  EXPECT_EQ(html.value(), (logs / "2025-01-01_10-00-00.html").string());

  // Rows that read back well and then one that does not: the export fails
  // part way and the earlier export stays as it was.
  execute(older,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
          "INSERT INTO comments (message_id, connection_id, platform_ts, offset_ms, service, sender_id, sender_name, "
          "body, kind) SELECT 'x' || i, 'c1', 1700000000, 5000 + i, 'yt', 'u3', 'Cy', 'bulk', 'Chat' FROM n");
  // SQLite lets the text into platform_ts, so the insert succeeds and the trouble only shows on
  // reading. At offset 999999 the row lies behind the bulk rows at 5001 to 8000, so thousands of
  // good rows precede it.
  execute(older,
          "INSERT INTO comments (message_id, connection_id, platform_ts, offset_ms, service, sender_id, sender_name, "
          "body, kind) VALUES ('bad', 'c1', 'not a number', 999999, 'yt', 'u', 'n', 'b', 'Chat')");
  auto failed = bench.call("export_session", {{"path", older.string()}, {"format", "csv"}});
  ASSERT_TRUE(failed.error) << "an unreadable row fails the export";
  EXPECT_EQ(contents(csv), first);
  // Looks through the whole folder for leftovers of the failed export, such as a partly written
  // file. SQLite's side files are allowed, since reading a session may create them.
  for (const auto& entry : fs::directory_iterator(logs.path())) {
    const std::string name = entry.path().filename().string();
    const bool known = name.ends_with(".plxsession") || name.ends_with("-wal") || name.ends_with("-shm") ||
                       name == csv.filename() || name == "2025-01-01_10-00-00.html";
    EXPECT_TRUE(known) << "left behind: " << name;
  }
}

TEST_F(SessionCommandsTest, TheSessionBeingRecordedIsReadWhileTheRecorderWrites) {
  const fs::path live = start_recording();
  // Pushing only hands the batch to the recorder; the flush is what lets the commands see it in
  // the file, so each call does both before anything is read.
  const auto record = [&](std::initializer_list<const char*> ids) {
    bench.state().recorder.with([&](Recorder& r) {
      r.push_comment_batch("00000000-0000-0000-0000-000000000001", "{}", chat_batch(ids));
      auto flushed = r.flush_batch();
      EXPECT_TRUE(flushed) << flushed.error();
    });
  };
  record({"m1"});
  auto listed = bench.call("list_sessions");
  ASSERT_TRUE(listed.ok) << listed.error.value_or("");
  // The recording is named after its start time, which is later than both prepared sessions, so it
  // heads the list.
  const json entry = listed.value()[0];
  EXPECT_EQ(entry["name"], live.filename().string());
  // The end time stays null while the recording runs, which is how a reader of the list can tell
  // it from a finished session.
  EXPECT_TRUE(entry["ended_at_ms"].is_null());
  EXPECT_EQ(entry["label"], "live");
  EXPECT_EQ(entry["comment_count"], 1);

  // Runs the command anew on each use, so the second count, one comment plus two, cannot come from
  // the first reply.
  const auto total = [&] { return bench.call("get_session_stats", {{"path", live.string()}}).value()["total_comments"]; };
  EXPECT_EQ(total(), 1);
  record({"m2", "m3"});
  EXPECT_EQ(total(), 3) << "a later read sees the later flush";
  EXPECT_TRUE(bench.call("export_session", {{"path", live.string()}, {"format", "json"}}).ok);
  stop_recording();
}

TEST_F(SessionCommandsTest, BadArgumentsAndPathsAreRefusedAndTouchNothing) {
  struct ArgumentCase {
    const char* command;
    json args;
    const char* key;
  };
  // Covers a missing argument, a null and a wrong type. The last field is the argument the error
  // must name: a rename without a label has to report label, even though its path is fine.
  const ArgumentCase argument_cases[] = {
      {"rename_session", {{"path", older.string()}}, "label"},
      {"rename_session", {{"path", older.string()}, {"label", nullptr}}, "label"},
      {"rename_session", {{"label", "x"}}, "path"},
      {"delete_session", json::object(), "path"},
      {"delete_session", {{"path", json::array()}}, "path"},
      {"export_session", {{"path", older.string()}, {"format", 1}}, "format"},
      {"export_session", {{"format", "csv"}}, "path"},
  };
  for (const auto& c : argument_cases) {
    auto reply = bench.call(c.command, c.args);
    ASSERT_TRUE(reply.error) << c.command << " " << c.args.dump();
    EXPECT_THAT(*reply.error, StartsWith(std::string("invalid args `") + c.key + "` for command `" + c.command + "`"));
  }

  TempFolder elsewhere;
  // Has the same file name as the older session, so only the folder it lies in can get it refused.
  const fs::path outside = elsewhere / "2025-01-01_10-00-00.plxsession";
  make_session(outside);
  const fs::path other_name = logs / "2025-01-01_10-00-00.sqlite";
  make_session(other_name);
  // The link itself has a proper name inside the logs folder, but it leads to the outside session.
  // Judging the path by its text alone would let it through.
  fs::create_symlink(outside, logs / "2025-06-01_00-00-00.plxsession");
  // The last spelling leads back to the older session through "..", and is refused even so, unlike
  // the "./" and doubled separators accepted elsewhere.
  const std::string refused_paths[] = {outside.string(), other_name.string(),
                                       (logs / "2025-06-01_00-00-00.plxsession").string(),
                                       (logs / "sub" / ".." / older.filename()).string()};
  const std::pair<const char*, json> commands[] = {
      {"rename_session", {{"label", "x"}}}, {"delete_session", json::object()}, {"export_session", {{"format", "csv"}}}};
  for (const auto& [command, base] : commands) {
    for (const auto& path : refused_paths) {
      // Copied for each path, so the command's base arguments stay unchanged and only the path
      // varies.
      json args = base;
      args["path"] = path;
      EXPECT_EQ(bench.call(command, args).error, "セッションファイルではありません") << command << " " << path;
    }
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(other_name));
  // No label row exists in the outside session, so the refused rename with label "x" wrote nothing
  // there.
  EXPECT_TRUE(label_of(outside).empty());
  EXPECT_FALSE(fs::exists(elsewhere / "2025-01-01_10-00-00.csv"));
  // The older session and the one with the other extension would both export to this name, so its
  // absence covers both.
  EXPECT_FALSE(fs::exists(logs / "2025-01-01_10-00-00.csv"));

  // With no folder known, even a path that would otherwise be accepted is refused, and with a
  // different message from that for a bad path. Listing answers the same state with an empty list.
  bench.state().host_logs_dir.set(std::nullopt);
  for (const auto& [command, base] : commands) {
    json args = base;
    args["path"] = older.string();
    EXPECT_EQ(bench.call(command, args).error, "PLX に未接続です") << command;
  }
  // The older session was the target of deletes through the ".." spelling and without a known
  // folder, and must have survived both.
  EXPECT_TRUE(fs::exists(older));
}

}  // namespace
}  // namespace plx::scribola
