/*
 * Exercises the SQLite wrapper against real database files: binding and reading values, error
 * codes, rollback, open modes, symbolic links, lock time-outs, deadlines and the temporary file
 * limit. Each fixture test starts with an empty table t in a fresh directory. Tests that need a
 * second view of the data open another connection to the same file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plx/platform/sqlite/sqlite.hpp"

namespace sq = plx::platform::sqlite;

namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_ is
    // set only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "plx_sqlite_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto db = sq::Database::open(file());
    ASSERT_TRUE(db) << db.error().message;
    db_.emplace(std::move(*db));
    ASSERT_TRUE(db_->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT UNIQUE)"));
  }
  void TearDown() override {
    // Closes the connection before its files are deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path file() const { return dir_ / "test.db"; }

  // Uses EXPECT because ASSERT can't be used in a function that returns a value. value_or(false)
  // counts an error as a missing row.
  std::int64_t count() {
    auto st = db_->prepare("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st->column_int64(0);
  }
  // Folds each failure, from prepare to run, into false, so that a test can also use a broken
  // UNIQUE rule as an expected outcome.
  bool insert(std::int64_t id, std::string_view note) {
    auto st = db_->prepare("INSERT INTO t (id, note) VALUES (?, ?)");
    return st && st->bind_all(id, note) && st->run();
  }

  std::filesystem::path dir_;
  std::optional<sq::Database> db_;
};

TEST_F(SqliteTest, BoundValuesComeBackAsTheyWereAndAreNeverReadAsSql) {
  const std::string hostile = "x'); DROP TABLE t; --";
  auto insert_row = db_->prepare("INSERT INTO t (id, name, score, note) VALUES (?, ?, ?, ?)");
  ASSERT_TRUE(insert_row);
  // 9007199254740993 is 2^53 + 1, which a double can't hold, so it comes back intact only if the
  // id stays an integer all the way. The empty optional is stored as NULL.
  ASSERT_TRUE(insert_row->bind_all(std::int64_t{9007199254740993}, hostile, 1.5, std::optional<std::string>{}));
  ASSERT_TRUE(insert_row->run());
  // Read in place: the whole view (its NUL and the text after it), nothing past it.
  const std::string lying = std::string("視聴者\0', 'x", 15) + "not part of it";
  // Fifteen bytes: nine for the three characters, one NUL and five for the text after it. The
  // string goes on past the view, so reading up to a terminator instead of by length would give a
  // different value.
  const std::string_view head = std::string_view(lying).substr(0, 15);
  // Binding again without a reset works because run has reset the statement. Both strings are read
  // in place and so must live until the next run is over.
  ASSERT_TRUE(insert_row->bind_all(std::int64_t{9007199254740994}, sq::Unowned{head}, 0.0, sq::Unowned{lying}));
  ASSERT_TRUE(insert_row->run());

  auto select = db_->prepare("SELECT id, name, score, note FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value_or(false));
  EXPECT_EQ(select->column_int64(0), 9007199254740993);
  EXPECT_EQ(select->column_text(1), hostile);
  EXPECT_EQ(select->column_double(2), 1.5);
  EXPECT_TRUE(select->is_null(3));
  EXPECT_EQ(select->column_optional_text(3), std::nullopt);
  EXPECT_EQ(select->column_type(0), sq::ColumnType::integer);
  EXPECT_EQ(select->column_type(1), sq::ColumnType::text);
  EXPECT_EQ(select->column_type(2), sq::ColumnType::real);
  EXPECT_EQ(select->column_type(3), sq::ColumnType::null);
  EXPECT_EQ(select->column_name(1), "name");
  ASSERT_TRUE(select->step().value_or(false));
  EXPECT_EQ(select->column_text(1), head);
  EXPECT_EQ(select->column_text(3), lying);
  // value_or(true) turns an error into a failure as well, so only a proper end of the rows passes.
  EXPECT_FALSE(select->step().value_or(true));
}

// An empty text or blob without storage behind it (an empty view, an empty
// vector) is still a value: binding it as NULL broke NOT NULL columns.
TEST_F(SqliteTest, EmptyTextsAndBlobsAreStoredEmptyNotNull) {
  ASSERT_TRUE(db_->exec("CREATE TABLE e (copied TEXT NOT NULL, in_place TEXT NOT NULL, data BLOB NOT NULL)"));
  // The literals fill the text columns, so this insert depends on the blob binding alone; the
  // update below then tests the two text bindings.
  auto with_blob = db_->prepare("INSERT INTO e (copied, in_place, data) VALUES ('', '', ?)");
  ASSERT_TRUE(with_blob);
  ASSERT_TRUE(with_blob->bind_blob(1, std::span<const std::byte>{}));
  ASSERT_TRUE(with_blob->run()) << "an empty blob is not NULL";
  auto update = db_->prepare("UPDATE e SET copied = ?, in_place = ?");
  ASSERT_TRUE(update);
  ASSERT_TRUE(update->bind_all(std::string_view{}, sq::Unowned{std::string_view{}}));
  ASSERT_TRUE(update->run()) << "empty texts are not NULL";

  auto select = db_->prepare("SELECT copied, in_place, data FROM e");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value_or(false));
  // The types are checked first because an empty view or span alone would not tell an empty value
  // from NULL.
  EXPECT_EQ(select->column_type(0), sq::ColumnType::text);
  EXPECT_EQ(select->column_type(1), sq::ColumnType::text);
  EXPECT_EQ(select->column_type(2), sq::ColumnType::blob);
  EXPECT_EQ(select->column_text(0), "");
  EXPECT_EQ(select->column_text(1), "");
  EXPECT_TRUE(select->column_blob(2).empty());
}

TEST_F(SqliteTest, ErrorsCarrySqlitesCodeAndMessage) {
  // Column names are resolved while preparing, so the error appears before any step.
  auto bad = db_->prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such column: nope");

  ASSERT_TRUE(insert(1, "same"));
  // Preparing succeeds although the note is a duplicate: the UNIQUE rule is checked only when the
  // statement runs.
  auto again = db_->prepare("INSERT INTO t (id, note) VALUES (2, 'same')");
  ASSERT_TRUE(again);
  auto stepped = again->step();
  ASSERT_FALSE(stepped);
  // The primary code is expected here, not the extended one for UNIQUE, which is 2067.
  EXPECT_EQ(stepped.error().code, 19);  // SQLITE_CONSTRAINT
  EXPECT_NE(stepped.error().message.find("UNIQUE"), std::string::npos);
}

TEST_F(SqliteTest, ATransactionWithoutCommitIsRolledBack) {
  {
    auto tx = sq::Transaction::begin(*db_);
    ASSERT_TRUE(tx);
    // The block ends without a commit, so the destructor of tx must remove this row before count
    // looks.
    ASSERT_TRUE(insert(1, "a"));
  }
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(db_->in_transaction());
  {
    auto tx = sq::Transaction::begin(*db_, sq::Transaction::Kind::immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(insert(1, "a"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteTest, AFailedSavepointLosesOnlyItsOwnRow) {
  auto tx = sq::Transaction::begin(*db_);
  ASSERT_TRUE(tx);
  // Row 2 repeats the note "a", so its insert fails and sp is destroyed unreleased, which also
  // takes back side row 102. Rows 1 and 3 are released together with 101 and 103, leaving
  // 1,3,101,103. The name "row" can be used again because each savepoint is gone by the end of its
  // pass.
  for (auto [id, note] : {std::pair<int, const char*>{1, "a"}, {2, "a"}, {3, "c"}}) {
    auto sp = sq::Savepoint::begin(*db_, "row");
    ASSERT_TRUE(sp);
    // The second row breaks the UNIQUE rule after a first statement of its own succeeded.
    auto side = db_->prepare("INSERT INTO t (id, name) VALUES (?, 'side')");
    ASSERT_TRUE(side && side->bind_all(id + 100) && side->run());
    if (insert(id, note)) {
      ASSERT_TRUE(sp->release());
    }
  }
  ASSERT_TRUE(tx->commit());
  // The inner query sorts the ids so that the joined text has a predictable order.
  auto ids = db_->prepare("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)");
  ASSERT_TRUE(ids && ids->step().value_or(false));
  EXPECT_EQ(ids->column_text(0), "1,3,101,103");
}

TEST_F(SqliteTest, OpenModes) {
  // Opening with read_write must fail on an absent file, and must not leave a new one behind.
  auto missing = sq::Database::open(dir_ / "missing.db", sq::OpenMode::read_write);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));

  auto reader = sq::Database::open(file(), sq::OpenMode::read_only);
  ASSERT_TRUE(reader);
  auto write = reader->exec("INSERT INTO t (id) VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, 8);  // SQLITE_READONLY
}

TEST_F(SqliteTest, ALinkIsOpenedOnlyWhenLinksAreFollowed) {
  const auto link = dir_ / "link.db";
  std::filesystem::create_symlink(file(), link);
  // Shows that the link itself works, so the failures below come from refusing links and not from
  // a broken target.
  EXPECT_TRUE(sq::Database::open(link, sq::OpenMode::read_only));
  for (const auto mode : {sq::OpenMode::read_write_create, sq::OpenMode::read_write, sq::OpenMode::read_only}) {
    EXPECT_FALSE(sq::Database::open(link, mode, std::chrono::milliseconds{0}, sq::Links::refuse));
  }
}

TEST_F(SqliteTest, RefusingLinksLeavesLinkedFoldersOpen) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "real" / "logs");
  fs::create_directory_symlink(dir_ / "real" / "logs", dir_ / "logs-link");
  fs::create_directory_symlink(dir_ / "real", dir_ / "parent-link");
  // Points to a valid database, so the cases that end in this name can fail only because the last
  // part of the path is a link.
  fs::create_symlink(file(), dir_ / "real" / "logs" / "name-link.db");
  const struct {
    fs::path path;
    bool opens;
  } cases[] = {
      {dir_ / "logs-link" / "a.db", true},
      {dir_ / "parent-link" / "logs" / "b.db", true},
      {dir_ / "parent-link" / "logs" / "name-link.db", false},
      {dir_ / "logs-link" / "name-link.db", false},
  };
  for (const auto& c : cases) {
    // The order matters: read_write_create comes first and makes a.db and b.db, which the other
    // two modes need to find.
    for (const auto mode : {sq::OpenMode::read_write_create, sq::OpenMode::read_write, sq::OpenMode::read_only}) {
      auto db = sq::Database::open(c.path, mode, std::chrono::milliseconds{0}, sq::Links::refuse);
      EXPECT_EQ(db.has_value(), c.opens) << c.path << " mode " << static_cast<int>(mode);
      if (db && mode == sq::OpenMode::read_write_create) {
        ASSERT_TRUE(db->exec("CREATE TABLE written (x)"));
      }
    }
  }
  // Looks through the real folder, not the link, to show where the file was created.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "logs" / "a.db")) << "created in the folder the link names";
  EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "logs" / "b.db"));
}

TEST_F(SqliteTest, AWriterHeldElsewhereIsReportedBusyAfterTheTimeOut) {
  // BEGIN IMMEDIATE takes the write lock at once, so the other connection is blocked although
  // nothing has been written yet.
  auto tx = sq::Transaction::begin(*db_, sq::Transaction::Kind::immediate);
  ASSERT_TRUE(tx);
  // The second connection waits up to 20 milliseconds for the lock before it reports busy.
  auto other = sq::Database::open(file(), sq::OpenMode::read_write, std::chrono::milliseconds{20});
  ASSERT_TRUE(other);
  auto write = other->exec("INSERT INTO t (id) VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().busy());
}

// A query that never ends stops at the connection's deadline, also after the
// connection was moved.
TEST_F(SqliteTest, AStatementStillRunningAtTheDeadlineIsInterrupted) {
  auto opened = sq::Database::open(file(), sq::OpenMode::read_only);
  ASSERT_TRUE(opened);
  // Set before the move, so the test fails if the deadline stays behind with the old object.
  opened->set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds{100});
  sq::Database reader = std::move(*opened);
  // The recursion has no upper bound and COUNT(*) gives its row only at the end, so step can
  // return only by being interrupted.
  auto endless =
      reader.prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n");
  ASSERT_TRUE(endless);
  auto stepped = endless->step();
  ASSERT_FALSE(stepped);
  EXPECT_TRUE(stepped.error().interrupted());
  EXPECT_EQ(stepped.error().message, "interrupted");
}

}  // namespace

// The deadline is looked at often enough that a scan of a hundred rows begun
// after it stops, however costly the file makes each row. The interrupts that
// follow the deadline may already stop the statement's prepare: either stop
// is sound, a scan run to its end is not.
TEST_F(SqliteTest, AScanOfAHundredRowsBegunAfterTheDeadlineStops) {
  ASSERT_TRUE(db_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                        "INSERT INTO t (id) SELECT i FROM n"));
  // Set after the rows are inserted, so that filling the table is not itself interrupted.
  db_->set_deadline(std::chrono::steady_clock::now());
  // hex turns 10000 zero bytes into 20000 characters, which is more than any id from 1 to 100, so
  // the condition holds for each row and the function work is repeated for each.
  auto scan = db_->prepare("SELECT COUNT(*) FROM t WHERE length(hex(zeroblob(10000))) > id");
  if (!scan) {
    EXPECT_TRUE(scan.error().interrupted()) << scan.error().message;
    return;
  }
  auto stepped = scan->step();
  ASSERT_FALSE(stepped) << "the scan ran to its end";
  EXPECT_TRUE(stepped.error().interrupted());
}

// A connection's temporary files hold no more than its limit: a sort that
// would spill past it fails with the limit's text, the same sort within a
// larger limit runs to its end, and the rows around it stay readable.
TEST_F(SqliteTest, ASortThatWouldSpillPastTheTemporaryFileLimitFailsWithItsText) {
  // Each name is 500 characters, two for each of 250 random bytes, so 20000 rows hold about 10
  // million bytes: well past the 1 MiB limit and well within the 64 MiB one.
  ASSERT_TRUE(db_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                        "INSERT INTO t (id, name) SELECT i, hex(randomblob(250)) FROM n"));
  struct Case {
    std::int64_t limit;
    bool sorted;
  };
  for (const Case c : {Case{1024 * 1024, false}, Case{64 * 1024 * 1024, true}}) {
    SCOPED_TRACE(c.limit);
    auto reader = sq::Database::open(file(), sq::OpenMode::read_only, std::chrono::milliseconds{0},
                                     sq::Links::follow, sq::TempFileLimit{c.limit, "past the temporary file limit"});
    ASSERT_TRUE(reader) << reader.error().message;
    // A negative value is a size in KiB. A cache of about 1 MiB is too small for the sort, which
    // has to spill to temporary files.
    ASSERT_TRUE(reader->exec("PRAGMA cache_size = -1024"));
    auto sort = reader->prepare("SELECT name FROM t ORDER BY name");
    ASSERT_TRUE(sort);
    int rows = 0;
    // Declared outside the loop so that the last result remains for the checks: false for a normal
    // end, an error for a refused write.
    sq::Result<bool> stepped;
    while ((stepped = sort->step()) && *stepped) ++rows;
    if (c.sorted) {
      EXPECT_TRUE(stepped) << stepped.error().message;
      EXPECT_EQ(rows, 20000);
    } else {
      ASSERT_FALSE(stepped);
      EXPECT_EQ(stepped.error().message, "past the temporary file limit");
      // A sort reads all its input before it returns the first row, so a refusal while spilling
      // leaves none delivered.
      EXPECT_EQ(rows, 0);
    }
    auto counted = reader->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(counted && counted->step().value_or(false));
    EXPECT_EQ(counted->column_int64(0), 20000);
  }
}
