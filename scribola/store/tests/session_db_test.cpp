// The session file: its schema, how it is opened, and the store operations.
#include <malloc.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/scribola/store/session_db.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::query;
using testing::Rows;
using testing::TempFolder;
using ::testing::ElementsAre;

// Exercises the session file from creation to bulk loading, with a real SQLite file in a fresh
// temporary folder for each case. Most tests open the file through the store, write rows either
// with the store's setters or with raw SQL, and then check them through the store's readers or
// through query, which takes the file path instead of the open handle. Raw SQL is what lets a test
// plant states the setters would not produce, such as a dropped index or a blob in a text column.
// The last tests measure resource limits: heap held by loaded rows, and the cap on temporary
// files.
TEST(SessionDb, ANewFileHasTheWholeSchemaInWalModeAndNoKeys) {
  TempFolder folder;
  const fs::path file = folder / "s.plxsession";
  ASSERT_TRUE(open_session_db(file));

  // The filter hides SQLite's own objects, such as the sqlite_sequence table that AUTOINCREMENT
  // brings and the automatic index behind UNIQUE. Sorting by name makes the expected list
  // independent of the order of creation.
  EXPECT_EQ(query(file, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (Rows{{"table", "comments"},
                  {"table", "connections"},
                  {"table", "events"},
                  {"index", "idx_comments_conn"},
                  {"index", "idx_events_offset"},
                  {"table", "images"},
                  {"table", "session_info"}}));
  // WAL mode is recorded in the database file itself, so it can be seen without the handle that
  // set it.
  EXPECT_EQ(query(file, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  // SQLite keeps the text of the CREATE statement, so this pins the schema down to its line breaks
  // and spaces. Any edit to the statement has to be repeated here.
  EXPECT_EQ(query(file, "SELECT sql FROM sqlite_master WHERE name = 'comments'"),
            (Rows{{"CREATE TABLE comments (\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n  event_seq INTEGER,\n"
                   "  message_id TEXT UNIQUE,\n  connection_id TEXT,\n  service TEXT,\n  sender_id TEXT,\n"
                   "  sender_name TEXT,\n  body TEXT,\n  kind TEXT,\n  platform_ts INTEGER,\n"
                   "  offset_ms INTEGER NOT NULL\n)"}}));
  EXPECT_EQ(query(file, "SELECT COUNT(*) FROM session_info"), (Rows{{"0"}}));
}

TEST(SessionDb, ReopeningKeepsRowsAndKeysAndAddsWhatIsMissing) {
  TempFolder folder;
  const fs::path file = folder / "s.plxsession";
  {
    auto db = open_session_db(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(set_session_info(*db, kLabelKey, "night"));
    // Dropping the index imitates a file that lacks part of the schema. The second open must put
    // it back while the row and the label stay.
    ASSERT_TRUE(db->exec("INSERT INTO comments (message_id, offset_ms) VALUES ('m1', 5); DROP INDEX idx_events_offset"));
  }
  auto db = open_session_db(file);
  ASSERT_TRUE(db);
  EXPECT_EQ(get_session_info(*db, kLabelKey).value(), "night");
  EXPECT_EQ(count_comments(*db).value(), 1);
  EXPECT_EQ(query(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_events_offset'"), (Rows{{"1"}}));
}

TEST(SessionDb, OpensThatMustNotCreateLeaveNoFileBehind) {
  TempFolder folder;
  const fs::path file = folder / "missing.plxsession";
  // Neither a read-only open nor a writable one with CreateFile::no may create the file. The
  // folder is checked for being empty, so a stray side file would fail the test too.
  EXPECT_FALSE(open_session_readonly(file));
  EXPECT_FALSE(open_session_db(file, CreateFile::no));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(SessionDb, ALinkAtTheNameIsRefusedByEveryOpen) {
  TempFolder folder;
  const fs::path real = folder / "real.plxsession";
  ASSERT_TRUE(open_session_db(real));
  const fs::path link = folder / "link.plxsession";
  fs::create_symlink(real, link);
  const fs::path dangling = folder / "dangling.plxsession";
  // The target of this link does not exist, so an open that followed the link would create
  // elsewhere.db. The last check looks for exactly that.
  fs::create_symlink(folder / "elsewhere.db", dangling);

  EXPECT_FALSE(open_session_db(link));
  EXPECT_FALSE(open_session_readonly(link));
  EXPECT_FALSE(open_session_db(dangling));
  EXPECT_FALSE(fs::exists(folder / "elsewhere.db")) << "nothing is created through a link";
}

TEST(SessionDb, ANameThatLooksLikeAUriIsAPlainFileName) {
  TempFolder folder;
  const fs::path before = fs::current_path();
  // The name is relative, so the working directory is moved to place the file in the temporary
  // folder. That directory belongs to the whole process and is restored before the first
  // assertion, since a failing ASSERT returns at once and would leave later tests in a folder that
  // is gone.
  fs::current_path(folder.path());
  auto db = open_session_db("file:x.plxsession?mode=memory");
  fs::current_path(before);
  ASSERT_TRUE(db) << db.error().message;
  // Read as a URI, mode=memory would give a database in memory and no file. A file under the full
  // literal name shows that nothing was parsed.
  EXPECT_TRUE(fs::exists(folder / "file:x.plxsession?mode=memory"));
}

TEST(SessionDb, SessionInfoReadsAbsentAndKeepsOneRowPerKey) {
  TempFolder folder;
  auto db = open_session_db(folder / "s.plxsession");
  ASSERT_TRUE(db);
  // Two layers are checked: value() needs the read to succeed, and the optional inside is empty.
  // An absent key is therefore not an error.
  EXPECT_EQ(get_session_info(*db, kEndedAtKey).value(), std::nullopt);
  ASSERT_TRUE(set_session_info(*db, kLabelKey, "first"));
  ASSERT_TRUE(set_session_info(*db, kLabelKey, "second"));
  EXPECT_EQ(get_session_info(*db, kLabelKey).value(), "second");
  EXPECT_EQ(query(folder / "s.plxsession", "SELECT COUNT(*) FROM session_info"), (Rows{{"1"}}));
}

TEST(SessionDb, EventsAndImagesReadBackAsWritten) {
  TempFolder folder;
  auto db = open_session_db(folder / "s.plxsession");
  ASSERT_TRUE(db);
  EXPECT_TRUE(load_events(*db).value().empty());
  // The ids 1 and 2 expected below are assigned by SQLite. The second row keeps NULL and empty
  // text apart: its connection reads back as nullopt, its payload as an empty string.
  ASSERT_TRUE(db->exec("INSERT INTO events (offset_ms, event_type, connection_id, raw_payload) VALUES "
                       "(5, 'connected', 'c1', '{}'), (7, 'disconnected', NULL, '')"));
  // The blob starts with a zero byte, so a reader that took it for a zero-terminated string would
  // lose all three bytes.
  ASSERT_TRUE(db->exec("INSERT INTO images VALUES ('http://a/x.png', 'image/png', x'00ff10')"));
  EXPECT_THAT(load_events(*db).value(), ElementsAre(EventRow{1, 5, "connected", "c1", "{}"},
                                                    EventRow{2, 7, "disconnected", std::nullopt, ""}));
  EXPECT_THAT(load_images(*db).value(),
              ElementsAre(ImageRow{"http://a/x.png", "image/png", {std::byte{0}, std::byte{0xff}, std::byte{0x10}}}));
}

// Only a hand-made file holds these: a read that meets one fails whole
// rather than passing bytes off as text or text as an image.
TEST(SessionDb, AValueOfAnotherTypeFailsTheRead) {
  // The x'..' literals are blobs, which SQLite stores unconverted even in a TEXT column. The index
  // in each message is the zero-based position in the reader's SELECT, not in the INSERT:
  // event_type is 2 because the id and offset come before it.
  const struct {
    std::string_view row;
    std::string_view error;
  } cases[] = {
      {"INSERT INTO events (offset_ms, event_type, raw_payload) VALUES (1, x'63', '{}')",
       "Invalid column type Blob at index: 2, name: event_type"},
      {"INSERT INTO events (offset_ms, event_type, connection_id, raw_payload) VALUES (1, 'connected', x'63', '{}')",
       "Invalid column type Blob at index: 3, name: connection_id"},
      {"INSERT INTO events (offset_ms, event_type, raw_payload) VALUES (1, 'connected', x'7b7d')",
       "Invalid column type Blob at index: 4, name: raw_payload"},
      {"INSERT INTO images VALUES (x'68', 'image/png', x'00')", "Invalid column type Blob at index: 0, name: url"},
      {"INSERT INTO images VALUES ('http://a/x.png', x'69', x'00')",
       "Invalid column type Blob at index: 1, name: mime_type"},
      {"INSERT INTO images VALUES ('http://a/x.png', 'image/png', 'not bytes')",
       "Invalid column type Text at index: 2, name: data"},
      {"INSERT INTO session_info VALUES ('label', x'6c')", "Invalid column type Blob at index: 0, name: value"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    auto db = open_session_db(folder / "s.plxsession");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(c.row)) << c.row;
    // Generic because the readers return different result types. A read that wrongly succeeds
    // gives "<read>", which equals no expected message.
    const auto error_of = [](const auto& read) { return read ? std::string("<read>") : read.error().message; };
    // Through a budget, as the replay loads: its measure converts no value before the type check.
    LoadBudget budget(std::size_t{1} << 30);
    // The reader is picked by searching the SQL text, events first, then images, otherwise
    // session_info. A new case whose values happen to contain one of those words would go to the
    // wrong reader.
    const std::string error = c.row.find("events") != std::string_view::npos   ? error_of(load_events(*db, &budget))
                              : c.row.find("images") != std::string_view::npos ? error_of(load_images(*db, &budget))
                                                                               : error_of(get_session_info(*db, kLabelKey));
    EXPECT_EQ(error, c.error) << c.row;
  }
}

TEST(SessionDb, SessionIntegersAreASignAndDigitsOnly) {
  // The limits are tested on both sides: 9223372036854775807 fits and one more does not, while the
  // negative limit has a magnitude one larger, so parsing the digits as a positive int64 and then
  // negating would overflow. Text that is only partly a number, such as "5 " or "1e3", gives
  // nullopt rather than its leading digits.
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"1740860109000", 1740860109000}, {"+5", 5}, {"-5", -5}, {"0", 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"+-5", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"1.5", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_integer(c.text), c.value) << '"' << c.text << '"';
}

// Adds the two places glibc counts allocations: uordblks for blocks from its arenas and hblkhd for
// large blocks mapped directly. A big vector buffer can land in either.
std::size_t heap_in_use() {
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A load takes from its budget what its rows hold on the heap, their
// vector's buffers and their records included, not only their texts: a
// file of many small rows holds several times what their texts count.
TEST(SessionDb, ALoadTakesFromItsBudgetWhatItsRowsHold) {
  TempFolder folder;
  const fs::path file = folder / "s.plxsession";
  {
    auto db = open_session_db(file);
    ASSERT_TRUE(db);
    // The recursive queries count from 1 to 20000 and from 1 to 2000, giving one row per number.
    // The texts are short, so the records and the spare capacity of the vectors weigh heavily
    // against them.
    ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                         "INSERT INTO events (offset_ms, event_type, connection_id, raw_payload) SELECT i, "
                         "'comment-received', '0b1c2d3e-0000-4000-8000-00000000c0de', '{\"n\":' || i || '}' FROM n;"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                         "INSERT INTO images SELECT 'https://img.example/' || i, 'image/png', randomblob(40) FROM n"));
  }
  LoadBudget budget(std::size_t{1} << 30);
  const std::size_t before = heap_in_use();
  // Declared outside the block so that the rows outlive the connection. The heap is measured after
  // the block ends, when the database handle no longer adds to the difference.
  std::vector<EventRow> events;
  std::vector<ImageRow> images;
  {
    auto db = open_session_readonly(file);
    ASSERT_TRUE(db) << db.error().message;
    // Moving keeps the buffer the load built, with its spare capacity. A copy could be sized to
    // fit and would make the measured heap too small.
    events = std::move(load_events(*db, &budget).value());
    images = std::move(load_images(*db, &budget).value());
  }
  const std::size_t held = heap_in_use() - before;
  ASSERT_EQ(events.size(), 20000u);
  ASSERT_EQ(images.size(), 2000u);
  // The budget may overestimate but must not fall below the measured heap.
  EXPECT_GE(budget.held(), held);
}

// Holes hold nothing: a file or a log that claims a gigabyte more than it
// holds on disk gives the temporary files the cap of what it holds.
TEST(SessionDb, HolesInTheFileOrItsLogRaiseNoTemporaryFileCap) {
  for (const std::string_view sparse : {"", "-wal"}) {
    SCOPED_TRACE(sparse.empty() ? "a sparse tail" : "a sparse log");
    TempFolder folder;
    const fs::path file = folder / "s.plxsession";
    testing::make_session(file, {"1, 'yt', 'u', 'n', 'b', 'Chat'"});
    const std::int64_t held = session_temp_file_limit(file).bytes;
    const fs::path grown = file.string() + std::string(sparse);
    // The braces matter: with parentheses this statement would declare a variable named grown and
    // create no file.
    if (!fs::exists(grown)) std::ofstream{grown};
    // Extends the length by 1 GiB without writing data, so the reported size jumps while the
    // blocks on disk do not. A cap computed from the file size would rise here.
    fs::resize_file(grown, fs::file_size(grown) + (std::uintmax_t{1} << 30));
    EXPECT_EQ(session_temp_file_limit(file).bytes, held);
  }
}

}  // namespace
}  // namespace plx::scribola
