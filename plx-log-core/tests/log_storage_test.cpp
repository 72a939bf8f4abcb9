/*
 * Runs the log store against a real SQLite file in a temporary directory: creating the table,
 * upgrading older files, refusing duplicates, handing out unsent records, cleaning up and reading
 * rows that are damaged. Reader is a second connection to the same file. It shows what is really
 * stored, apart from how the store reads it, and it also writes older tables and altered rows that
 * the store itself would not produce. The upgrade test runs once for each older table layout
 * listed below it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "log_test_support.hpp"
#include "plx/log_core/log_query.hpp"
#include "plx/log_core/log_storage.hpp"
#include "plx/log_schema/log_json.hpp"

namespace {

using namespace plx::log_core;
using plx::log_core::testing::Reader;
using plx::log_core::testing::sample_entry;
using plx::log_core::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class LogStorageTest : public ::testing::Test {
 protected:
  // The same path on each call, so opening again within a test meets the file as the last open
  // left it.
  std::filesystem::path file() const { return dir_.path() / "logs.db"; }
  LogStorage open() {
    auto s = LogStorage::open(file());
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    return std::move(*s);
  }
  TempDir dir_;
};

// In the order a new file has them. An upgraded file is compared without regard to order, because
// SQLite's ALTER TABLE puts added columns at the end.
const std::vector<std::string> all_columns = {
    "id",          "level",       "timestamp", "message",        "file",           "line",
    "column",      "module_path", "stacktrace", "context",       "plx_version",    "platform",
    "arch",        "build_profile", "sent",     "created_at",    "plugin_version", "span_id",
    "parent_span_id", "span_name", "plx_version_num", "plugin_version_num", "plugin_id"};

TEST_F(LogStorageTest, NewFileHasItsColumnsIndexesAndWriteAheadLog) {
  // Kept open through the checks: SQLite normally removes the -wal file when the last connection
  // closes.
  LogStorage storage = open();
  Reader reader(file());
  EXPECT_THAT(reader.column("SELECT name FROM pragma_table_info('logs') ORDER BY cid"), ElementsAreArray(all_columns));
  // The index SQLite makes by itself for the text primary key has no SQL text, so the condition
  // leaves it out.
  EXPECT_THAT(reader.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid"),
              ElementsAre("idx_timestamp", "idx_sent", "idx_level", "idx_span_id", "idx_plx_version_num"));
  EXPECT_EQ(reader.one("PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(std::filesystem::exists(file().string() + "-wal"));
}

// A reader holding the new file for a moment as the program starts (a look
// at the log while it is made) is waited for: the store opens.
TEST_F(LogStorageTest, AReaderHoldingTheNewFileAsItOpensIsWaitedFor) {
  auto reader = plx::platform::sqlite::Database::open(file());
  ASSERT_TRUE(reader);
  // BEGIN alone takes no lock; the SELECT takes a shared one, which the open transaction then
  // keeps until the COMMIT below.
  ASSERT_TRUE(reader->exec("BEGIN; SELECT COUNT(*) FROM sqlite_master;"));
  // The open has to run on another thread, since this one must be free to let go of the lock it is
  // waiting for.
  auto opened = std::async(std::launch::async, [this] { return LogStorage::open(file()); });
  // Let go once the open has begun to wait; it fails at once without a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(reader->exec("COMMIT"));
  auto storage = opened.get();
  EXPECT_TRUE(storage) << storage.error().message;
}

// Files of older versions: the table as it was, with rows in it.
struct UpgradeCase {
  // Also becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  const char* table;
  const char* rows;
  std::vector<std::string> plx_version_nums;     // by rowid
  std::vector<std::string> plugin_version_nums;  // by rowid
};

// Lacks seven of the columns in all_columns: the plugin version and id, the three span columns and
// the two version numbers.
constexpr const char* first_version_table =
    "CREATE TABLE logs (id TEXT PRIMARY KEY, level TEXT NOT NULL, timestamp INTEGER NOT NULL, message TEXT NOT "
    "NULL, file TEXT NOT NULL, line INTEGER NOT NULL, column INTEGER, module_path TEXT NOT NULL, stacktrace TEXT, "
    "context TEXT, plx_version TEXT NOT NULL, platform TEXT NOT NULL, arch TEXT NOT NULL, build_profile TEXT NOT "
    "NULL, sent INTEGER DEFAULT 0, created_at INTEGER DEFAULT (strftime('%s','now')))";

class LogStorageUpgradeTest : public LogStorageTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(LogStorageUpgradeTest, OlderFileGetsTheMissingColumnsAndItsVersionNumbers) {
  const UpgradeCase& c = GetParam();
  {
    // The old file is made without the store, and the block closes this connection before the
    // store opens the file.
    Reader old(file());
    ASSERT_TRUE(old.db().exec(c.table));
    ASSERT_TRUE(old.db().exec(c.rows));
  }
  { LogStorage storage = open(); }
  Reader reader(file());
  EXPECT_THAT(reader.column("SELECT name FROM pragma_table_info('logs') ORDER BY name"),
              ::testing::UnorderedElementsAreArray(all_columns));
  EXPECT_THAT(reader.column("SELECT plx_version_num FROM logs ORDER BY rowid"), ElementsAreArray(c.plx_version_nums));
  EXPECT_THAT(reader.column("SELECT plugin_version_num FROM logs ORDER BY rowid"),
              ElementsAreArray(c.plugin_version_nums));

  // A second open finds nothing to do.
  const auto before = reader.column("SELECT quote(plx_version_num) || quote(plugin_version_num) FROM logs");
  { LogStorage storage = open(); }
  // quote() writes a missing number as the word NULL. Joined without it, one NULL would make the
  // whole result NULL and hide a change in the other number.
  EXPECT_EQ(reader.column("SELECT quote(plx_version_num) || quote(plugin_version_num) FROM logs"), before);
  EXPECT_EQ(reader.column("SELECT name FROM pragma_table_info('logs')").size(), all_columns.size());
}

// A version becomes major * 1000000 + minor * 1000 + patch: 0.8.19 gives 8019, 1.2.3 gives
// 1002003, and 1.0 counts its missing patch as zero and gives 1000000. Texts such as "beta" or "x"
// have no number and stay NULL, without stopping the rows after them. In the last case the number
// columns are already there, so even 0.8.19 keeps its NULL.
INSTANTIATE_TEST_SUITE_P(
    Files, LogStorageUpgradeTest,
    ::testing::Values(
        UpgradeCase{"first_version", first_version_table,
                    "INSERT INTO logs (id, level, timestamp, message, file, line, module_path, plx_version, platform, "
                    "arch, build_profile) VALUES ('a', 'info', 1, 'm', 'f', 1, 'p', '0.8.19', 'windows', 'x86_64', "
                    "'beta'), ('b', 'info', 2, 'm', 'f', 1, 'p', 'beta', 'windows', 'x86_64', 'beta'), ('c', 'info', "
                    "3, 'm', 'f', 1, 'p', '0.8.19', 'windows', 'x86_64', 'beta')",
                    {"8019", "NULL", "8019"},
                    {"NULL", "NULL", "NULL"}},
        UpgradeCase{"with_plugin_versions",
                    // the first version with the columns of the second
                    "CREATE TABLE logs (id TEXT PRIMARY KEY, level TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                    "message TEXT NOT NULL, file TEXT NOT NULL, line INTEGER NOT NULL, column INTEGER, module_path "
                    "TEXT NOT NULL, stacktrace TEXT, context TEXT, plx_version TEXT NOT NULL, platform TEXT NOT NULL, "
                    "arch TEXT NOT NULL, build_profile TEXT NOT NULL, sent INTEGER DEFAULT 0, created_at INTEGER, "
                    "plugin_version TEXT, span_id INTEGER, parent_span_id INTEGER, span_name TEXT, plugin_id TEXT)",
                    "INSERT INTO logs (id, level, timestamp, message, file, line, module_path, plx_version, platform, "
                    "arch, build_profile, plugin_version) VALUES ('a', 'info', 1, 'm', 'f', 1, 'p', '1.0', 'windows', "
                    "'x86_64', 'beta', '1.2.3'), ('b', 'info', 2, 'm', 'f', 1, 'p', '1.0', 'windows', 'x86_64', "
                    "'beta', NULL), ('c', 'info', 3, 'm', 'f', 1, 'p', '1.0', 'windows', 'x86_64', 'beta', 'x')",
                    {"1000000", "1000000", "1000000"},
                    {"1002003", "NULL", "NULL"}},
        UpgradeCase{"without_plugin_id",
                    "CREATE TABLE logs (id TEXT PRIMARY KEY, level TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                    "message TEXT NOT NULL, file TEXT NOT NULL, line INTEGER NOT NULL, column INTEGER, module_path "
                    "TEXT NOT NULL, stacktrace TEXT, context TEXT, plx_version TEXT NOT NULL, platform TEXT NOT NULL, "
                    "arch TEXT NOT NULL, build_profile TEXT NOT NULL, sent INTEGER DEFAULT 0, created_at INTEGER, "
                    "plugin_version TEXT, span_id INTEGER, parent_span_id INTEGER, span_name TEXT, plx_version_num "
                    "INTEGER, plugin_version_num INTEGER)",
                    // Number columns that exist already are not backfilled.
                    "INSERT INTO logs (id, level, timestamp, message, file, line, module_path, plx_version, platform, "
                    "arch, build_profile) VALUES ('a', 'info', 1, 'm', 'f', 1, 'p', '0.8.19', 'windows', 'x86_64', "
                    "'beta')",
                    {"NULL"},
                    {"NULL"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogStorageTest, MinimalRecordStoresNullsAndReadsBackEqual) {
  LogStorage storage = open();
  const auto entry = sample_entry("e1");
  ASSERT_TRUE(storage.insert_log(entry));
  Reader reader(file());
  // Nine optional columns, so nine times NULL: a value that is not set is stored as NULL and not
  // as an empty text or a zero.
  EXPECT_EQ(reader.one("SELECT quote(column) || quote(stacktrace) || quote(context) || quote(plugin_version) || "
                       "quote(span_id) || quote(parent_span_id) || quote(span_name) || quote(plugin_id) || "
                       "quote(plugin_version_num) FROM logs"),
            "NULLNULLNULLNULLNULLNULLNULLNULLNULL");
  EXPECT_EQ(reader.one("SELECT sent || ' ' || plx_version_num || ' ' || level FROM logs"), "0 8019 info");
  auto read = storage.get_unsent_logs(10);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_THAT(*read, ElementsAre(entry));
}

TEST_F(LogStorageTest, FullRecordKeepsEveryFieldAndSpanIdsAtTheSixtyFourBitEdge) {
  LogStorage storage = open();
  auto entry = sample_entry("e1");
  entry.level = plx::log_schema::LogLevel::error;
  // The largest value the 32-bit column number can hold.
  entry.source.column = 4294967295u;
  entry.stacktrace = std::vector<plx::log_schema::StackFrame>{{"f", "a.cpp", 7, "0x1"}};
  entry.context = nlohmann::json{{"zeta", 1}, {"alpha", "x"}};
  // SQLite integers are signed 64-bit, so ids from 2^63 up are stored as the negative number with
  // the same bits: the largest id becomes -1 and 2^63 becomes -9223372036854775808. Reading must
  // turn them back, which the comparison with the whole entry checks at the end.
  entry.span_id = std::numeric_limits<std::uint64_t>::max();
  entry.parent_span_id = std::uint64_t{1} << 63;
  entry.span_name = "load";
  entry.system_info.plugin_version = "1.2.3";
  entry.system_info.plugin_id = "p1";
  ASSERT_TRUE(storage.insert_log(entry));
  Reader reader(file());
  EXPECT_EQ(reader.one("SELECT span_id || ' ' || parent_span_id FROM logs"), "-1 -9223372036854775808");
  // The keys come out sorted, because nlohmann::json keeps object keys in order; "zeta" was given
  // first. The stack frames below have a fixed order of their own, starting with the symbol.
  EXPECT_EQ(reader.one("SELECT context FROM logs"), R"({"alpha":"x","zeta":1})");
  EXPECT_EQ(reader.one("SELECT stacktrace FROM logs"), R"([{"symbol":"f","filename":"a.cpp","lineno":7,"addr":"0x1"}])");
  EXPECT_EQ(reader.one("SELECT plugin_version_num FROM logs"), "1002003");
  EXPECT_THAT(storage.get_unsent_logs(10).value(), ElementsAre(entry));
}

TEST_F(LogStorageTest, RefusedRecordsLeaveTheTableAsItWas) {
  LogStorage storage = open();
  ASSERT_TRUE(storage.insert_log(sample_entry("dup")));
  const auto again = storage.insert_log(sample_entry("dup"));
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().message, HasSubstr("UNIQUE constraint failed: logs.id"));

  // A batch is stored whole or not at all: "b1" is acceptable by itself, but the duplicate after
  // it takes it out again.
  const std::vector<plx::log_schema::LogEntry> batch = {sample_entry("b1"), sample_entry("dup"), sample_entry("b3")};
  EXPECT_FALSE(storage.insert_log_batch(batch).has_value());
  // Empty input counts as success, so callers need not check for it first.
  EXPECT_TRUE(storage.insert_log_batch({}).has_value());
  EXPECT_TRUE(storage.mark_logs_sent({}).has_value());
  Reader reader(file());
  EXPECT_THAT(reader.column("SELECT id FROM logs"), ElementsAre("dup"));
  // The connection is usable again after the rollback.
  EXPECT_TRUE(storage.insert_log_batch(std::vector{sample_entry("b1")}).has_value());
}

TEST_F(LogStorageTest, UnsentRecordsComeOldestFirstAndMarkedOnesNoMore) {
  LogStorage storage = open();
  std::vector<plx::log_schema::LogEntry> entries;
  // Times run against the order of insertion: id149 is the oldest at 9851 and id0 the newest at
  // 10000. Returning rows as they were inserted would therefore fail. The first hundred are id149
  // down to id50, which leaves id49 as the oldest of the rest.
  for (int i = 0; i < 150; ++i) entries.push_back(sample_entry("id" + std::to_string(i), 10'000 - i));
  ASSERT_TRUE(storage.insert_log_batch(entries));
  auto unsent = storage.get_unsent_logs(100);
  ASSERT_TRUE(unsent.has_value());
  ASSERT_EQ(unsent->size(), 100u);
  EXPECT_EQ(unsent->front().id, "id149");
  EXPECT_EQ(unsent->back().id, "id50");
  std::vector<std::string> ids;
  for (const auto& e : *unsent) ids.push_back(e.id);
  // An id that is not in the table is passed over and does not make the marking fail.
  ids.push_back("not-stored");
  ASSERT_TRUE(storage.mark_logs_sent(ids));
  auto rest = storage.get_unsent_logs(100);
  ASSERT_EQ(rest->size(), 50u);
  EXPECT_EQ(rest->front().id, "id49");
}

TEST_F(LogStorageTest, CleanUpKeepsTheNewestRowsSentOrNot) {
  LogStorage storage = open();
  std::vector<plx::log_schema::LogEntry> entries;
  for (int i = 0; i < 1500; ++i) entries.push_back(sample_entry("id" + std::to_string(i), i));
  ASSERT_TRUE(storage.insert_log_batch(entries));
  // Marks the newest row as sent, while the 500 oldest stay unsent. The sent row is kept and the
  // unsent ones are deleted, so only age decides.
  ASSERT_TRUE(storage.mark_logs_sent(std::vector<std::string>{"id1499"}));
  // The argument is how many rows to keep and the result how many were deleted: of the times 0 to
  // 1499, those from 500 up remain. Asking for 1001 when 1000 are left deletes nothing.
  EXPECT_EQ(storage.cleanup_logs(1000), 500);
  Reader reader(file());
  EXPECT_EQ(reader.one("SELECT MIN(timestamp) || ' ' || COUNT(*) FROM logs"), "500 1000");
  EXPECT_EQ(storage.cleanup_logs(1001), 0);
}

TEST_F(LogStorageTest, RowsChangedFromOutsideReadAsFarAsTheyCan) {
  LogStorage storage = open();
  ASSERT_TRUE(storage.insert_log(sample_entry("a", 1)));
  Reader reader(file());
  // Both texts fail to read, one for a symbol that is not a string and one for not being JSON at
  // all. These columns are optional, so the record still comes back, only without them.
  ASSERT_TRUE(reader.db().exec("UPDATE logs SET stacktrace = '[{\"symbol\":1}]', context = 'not json'"));
  auto read = storage.get_unsent_logs(10);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->front().stacktrace.has_value());
  EXPECT_FALSE(read->front().context.has_value());

  struct Case {
    const char* change;
    const char* error_part;
  };
  // Here the read fails with an error instead of making up a value. SQLite lets a column hold
  // other types, so a line can be text and a message can be a blob, even one holding just the byte
  // for "m". 4294967296 is one more than 32 bits can hold, and a column number cannot be negative.
  const Case cases[] = {
      {"UPDATE logs SET line = 'x'", "line"},
      {"UPDATE logs SET line = 4294967296", "line"},
      {"UPDATE logs SET column = -1", "column"},
      {"UPDATE logs SET message = x'6d'", "message"},
      {"UPDATE logs SET level = 'verbose'", "Invalid log level: verbose"},
  };
  for (const Case& c : cases) {
    // Puts good values back first, so that each case has a single wrong column and the error must
    // name that one.
    ASSERT_TRUE(reader.db().exec("UPDATE logs SET line = 3, column = NULL, message = 'm', level = 'info'"));
    ASSERT_TRUE(reader.db().exec(c.change));
    auto failed = storage.get_unsent_logs(10);
    ASSERT_FALSE(failed.has_value()) << c.change;
    EXPECT_THAT(failed.error().message, HasSubstr(c.error_part)) << c.change;
  }
}

TEST_F(LogStorageTest, TextsAnOlderBuildStoredRawReadBackAsUtf8) {
  LogStorage storage = open();
  ASSERT_TRUE(storage.insert_log(sample_entry("a", 1)));
  ASSERT_TRUE(storage.insert_log(sample_entry("b", 2)));
  Reader reader(file());
  // Row b as a build that stored bytes as they came would have left it.
  ASSERT_TRUE(reader.db().exec(
      "UPDATE logs SET message = CAST(x'61ff62' AS TEXT), file = CAST(x'2f746d702fc328' AS TEXT), "
      "context = CAST(x'7b226b223a2261ff227d' AS TEXT), "
      "stacktrace = CAST(x'5b7b2273796d626f6c223a2266e282222c2261646472223a22307831227d5d' AS TEXT) "
      "WHERE id = 'b'"));
  // Makes sure the raw byte really is in the file; had it been repaired on the way in, the checks
  // below would prove nothing about reading.
  ASSERT_EQ(reader.one("SELECT hex(message) FROM logs WHERE id = 'b'"), "61FF62");

  auto unsent = storage.get_unsent_logs(10);
  ASSERT_TRUE(unsent.has_value()) << unsent.error().message;
  auto queried = query_logs(storage, LogQuery{});
  ASSERT_TRUE(queried.has_value()) << queried.error().message;
  // Both ways of reading must repair the text. They return the rows in opposite orders, oldest
  // first and newest first, so row b is looked up by its id.
  for (const auto* read : {&*unsent, &*queried}) {
    ASSERT_EQ(read->size(), 2u);
    const auto& b = read->front().id == "b" ? read->front() : read->back();
    EXPECT_EQ(b.message, "a\uFFFDb");
    EXPECT_EQ(b.source.file, "/tmp/\uFFFD(");
    EXPECT_EQ(b.context, (nlohmann::json{{"k", "a\uFFFD"}}));
    // A strict JSON parser refuses bytes that are not UTF-8, so without repair the stack and the
    // context could go missing, as "not json" does in the test above.
    ASSERT_TRUE(b.stacktrace.has_value());
    EXPECT_EQ(b.stacktrace->front().symbol, "f\uFFFD");
    // What the page and the upload get is JSON that strict readers take.
    EXPECT_TRUE(nlohmann::json::accept(plx::log_schema::log_entries_to_json(*read)));
  }
}

}  // namespace
