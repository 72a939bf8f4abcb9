// The viewer's queries on a session file opened read-only.
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/scribola/store/viewer.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::execute;
using testing::make_session;
using testing::TempFolder;
using ::testing::ElementsAre;

// Keeps the page's order, so comparing the bodies checks sorting as well as matching.
std::vector<std::string> bodies(const CommentPage& page) {
  std::vector<std::string> out;
  for (const auto& row : page.rows) out.push_back(row.body);
  return out;
}

class ViewerTest : public ::testing::Test {
 protected:
  // make_session has closed its writing connection by the time the file is opened read-only. The
  // open is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
  SessionDb open(const std::vector<std::string>& comments) {
    make_session(file, comments);
    auto db = open_session_readonly(file);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }

  // Must stay declared before `file`, whose initializer uses it; members are initialized in the
  // order of declaration.
  TempFolder folder;
  fs::path file = folder / "s.plxsession";
};

TEST_F(ViewerTest, QueriesMatchBodiesAndNamesLiterally) {
  SessionDb db = open({
      "10, 'yt', 'u1', 'Alice', 'exactly 50% off', 'Chat'",
      "20, 'yt', 'u2', 'Bob', 'only 500 here', 'Chat'",
      "30, 'yt', 'u1', 'Alice', 'a_b', 'Chat'",
      "40, 'yt', 'u3', 'Carol', 'axb', 'Chat'",
      "50, 'tw', 'u4', 'back\\slash', 'c:\\dir', 'Chat'",
      "60, 'tw', 'u5', 'NameMatch', 'nothing', 'Chat'",
      "70, ' ', 'u5', 'NameMatch', 'spaced service', 'Chat'",
  });
  // The filter holds the query, the service and the sender id. Percent, underscore and backslash
  // match only themselves: '50%' must not find 'only 500 here', nor 'a_b' find 'axb'. The query
  // ignores case, is trimmed, and filters nothing if blank. The service is compared as given, so a
  // single space is a real service, while an empty service or sender means no filter. Filters
  // combine with AND, and the SQL in the last case is just text that matches nothing.
  const struct {
    CommentFilter filter;
    std::vector<std::string> bodies;
  } cases[] = {
      {{"50%", {}, {}}, {"exactly 50% off"}},
      {{"a_b", {}, {}}, {"a_b"}},
      {{"\\", {}, {}}, {"c:\\dir"}},
      {{"namematch", {}, {}}, {"nothing", "spaced service"}},
      {{"  \t ", {}, {}}, {"exactly 50% off", "only 500 here", "a_b", "axb", "c:\\dir", "nothing", "spaced service"}},
      {{" axb ", {}, {}}, {"axb"}},
      {{{}, "tw", {}}, {"c:\\dir", "nothing"}},
      {{{}, " ", {}}, {"spaced service"}},
      {{{}, "", ""}, {"exactly 50% off", "only 500 here", "a_b", "axb", "c:\\dir", "nothing", "spaced service"}},
      {{"a", "yt", "u1"}, {"exactly 50% off", "a_b"}},
      {{"'); DROP TABLE comments; --", {}, {}}, {}},
  };
  for (const auto& c : cases) {
    auto page = comment_page(db, c.filter, 0, 100);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(bodies(*page), c.bodies) << c.filter.query.value_or("-") << " / " << c.filter.service.value_or("-");
    // The limit of 100 exceeds the seven rows, so the total must equal the number of rows
    // returned.
    EXPECT_EQ(page->total, static_cast<std::int64_t>(c.bodies.size()));
  }
}

TEST_F(ViewerTest, PagesAreClampedAndOrderedByOffsetThenId) {
  std::vector<std::string> comments;
  for (int i = 0; i < 1200; ++i) {
    // Offsets fall as ids rise, and neighbours share one: i = 0 and 1 get 1200, i = 1198 and 1199
    // get 601. The first row by offset is therefore b1198, with b1199 behind it by id.
    comments.push_back(std::to_string(1200 - i / 2) + ", 'yt', 'u', 'n', 'b" + std::to_string(i) + "', 'Chat'");
  }
  SessionDb db = open(comments);
  // The limit is clamped to 1 through 1000 and a negative offset counts as 0. Without the lower
  // clamp, SQLite would take a limit of -5 as no limit at all.
  const struct {
    std::int64_t offset, limit;
    std::size_t rows;
    std::string first;
  } cases[] = {
      {0, 0, 1, "b1198"}, {0, -5, 1, "b1198"}, {0, 5000, 1000, "b1198"}, {-10, 2, 2, "b1198"},
      {1, 1, 1, "b1199"}, {1200, 10, 0, ""},
  };
  for (const auto& c : cases) {
    auto page = comment_page(db, {}, c.offset, c.limit);
    ASSERT_TRUE(page);
    // The total counts all matching rows whatever the page, even for the page past the end that
    // has none.
    EXPECT_EQ(page->total, 1200);
    ASSERT_EQ(page->rows.size(), c.rows) << c.offset << "/" << c.limit;
    if (c.rows > 0) {
      EXPECT_EQ(page->rows[0].body, c.first) << "equal offsets come in id order";
    }
  }
}

TEST_F(ViewerTest, APageRowWithoutAnIntegerFailsTheQuery) {
  SessionDb db = open({"10, 'yt', 'u', 'n', 'b', 'Chat'"});
  // Written through a second connection while db stays open; the next query on db sees the change.
  execute(file, "UPDATE comments SET platform_ts = 'soon'");
  auto page = comment_page(db, {}, 0, 10);
  ASSERT_FALSE(page);
  // The index counts from zero in the order of the page's columns, where id is 0 and platform_ts
  // is 8. One bad value fails the whole page instead of being skipped or read as 0.
  EXPECT_EQ(page.error().message, "Invalid column type Text at index: 8, name: platform_ts");
}

TEST_F(ViewerTest, HistogramBuckets) {
  SessionDb db = open({"0, 's', 'u', 'n', 'b', 'k'", "89999, 's', 'u', 'n', 'b', 'k'", "90000, 's', 'u', 'n', 'b', 'k'",
                       "1500, 's', 'u', 'n', 'b', 'k'"});
  // A bucket is named by its start, the offset rounded down to a multiple of the width: 89999
  // still falls in bucket 0, and 90000 opens the next one.
  EXPECT_THAT(comment_histogram(db, 90000).value(), ElementsAre(HistogramBucket{0, 3}, HistogramBucket{90000, 1}));
  // Widths below 1000 are raised to 1000, so these four give the same buckets: 1500 goes to 1000
  // and 89999 to 89000. Buckets without comments are left out rather than listed with 0.
  for (const std::int64_t width : {500, -1, 0, 10}) {
    EXPECT_THAT(comment_histogram(db, width).value(),
                ElementsAre(HistogramBucket{0, 1}, HistogramBucket{1000, 1}, HistogramBucket{89000, 1},
                            HistogramBucket{90000, 1}))
        << width;
  }
}

TEST_F(ViewerTest, TheStatisticsOfAnEmptySession) {
  SessionDb db = open({});
  auto stats = session_stats(db);
  ASSERT_TRUE(stats);
  // Without comments the counts and the duration are 0, but the first and last times and the peak
  // are null, since 0 would be a valid offset.
  EXPECT_EQ(to_json_text(*stats),
            R"({"total_comments":0,"unique_senders":0,"duration_ms":0,"first_comment_ms":null,)"
            R"("last_comment_ms":null,"services":[],"top_senders":[],"kinds":[],"peak":null})");
  EXPECT_EQ(to_json_text(session_facets(db).value()), R"({"services":[],"senders":[]})");
  EXPECT_EQ(to_json_text(comment_histogram(db, 60000).value()), "[]");
}

TEST_F(ViewerTest, StatisticsCountServicesSendersKindsAndTheLatestPeak) {
  SessionDb db = open({
      "1000, 'yt', 'u1', 'A', 'b', 'Chat'",
      "2000, 'yt', 'u1', 'Z', 'b', 'Chat'",
      "61000, 'tw', 'u2', 'B', 'b', 'System(Notice)'",
      "62000, 'yt', NULL, 'C', 'b', 'Chat'",
      "130000, 'yt', 'u3', 'D', 'b', 'Chat'",
  });
  auto stats = session_stats(db);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_comments, 5);
  EXPECT_EQ(stats->unique_senders, 3) << "NULL sender ids are not counted";
  EXPECT_EQ(stats->first_comment_ms, 1000);
  EXPECT_EQ(stats->last_comment_ms, 130000);
  EXPECT_EQ(stats->duration_ms, 130000) << "no ended_at: the last comment's offset";
  // Services come with the highest count first.
  EXPECT_THAT(stats->services, ElementsAre(ServiceCount{"yt", 4}, ServiceCount{"tw", 1}));
  EXPECT_EQ(stats->top_senders.front(), (SenderCount{"u1", "Z", 2})) << "listed once, under the greatest name";
  EXPECT_THAT(stats->kinds, ElementsAre(KindCount{"Chat", 4}, KindCount{"System(Notice)", 1}));
  // With a width of 60000, offsets 1000 and 2000 fall in bucket 0, 61000 and 62000 in bucket
  // 60000, and 130000 alone in 120000.
  EXPECT_EQ(stats->peak, (HistogramBucket{60000, 2})) << "two buckets of 2: the later one";
}

TEST_F(ViewerTest, DurationComesFromTheKeysOnlyWhenTheEndIsLater) {
  // The first case gives 61000 - 1000 = 60000. An end that is equal, earlier or missing, or a
  // start that is not a number, falls back to the last comment's offset, 5000. In the extreme
  // cases a plain subtraction would overflow, by just one for a start of -1; the last case gives
  // exactly the maximum and needs no clamping.
  const struct {
    const char* started;
    const char* ended;
    std::int64_t duration;
  } cases[] = {
      {"1000", "61000", 60000}, {"1000", "1000", 5000}, {"1000", "500", 5000}, {"x", "61000", 5000},
      {"1000", nullptr, 5000},
      // An end past the longest length that fits gives the longest.
      {"-9223372036854775808", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-1", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", "-1", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh file, or the keys of the previous one would still be there. The
    // earlier connection was closed at the end of its pass.
    fs::remove(file);
    SessionDb db = open({"5000, 's', 'u', 'n', 'b', 'k'"});
    execute(file, std::string("INSERT INTO session_info VALUES ('started_at', '") + c.started + "')");
    if (c.ended) execute(file, std::string("INSERT INTO session_info VALUES ('ended_at', '") + c.ended + "')");
    EXPECT_EQ(session_stats(db).value().duration_ms, c.duration) << c.started << " " << (c.ended ? c.ended : "-");
  }
}

TEST_F(ViewerTest, JsonTextsKeepTheirKeyOrder) {
  SessionDb db = open({"10, 'yt', 'u1', 'A\"', 'b', 'Chat'"});
  auto page = comment_page(db, {}, 0, 1).value();
  page.rows[0].connection_id = "c1";
  // Compared as text, because a parsed JSON object would not show the order of its keys. The quote
  // in the sender name must come out escaped.
  EXPECT_EQ(to_json_text(page), R"({"total":1,"rows":[{"id":1,"offset_ms":10,"connection_id":"c1","service":"yt",)"
                                R"("sender_id":"u1","sender_name":"A\"","body":"b","kind":"Chat","platform_ts":1700000000}]})");
}

// A sound file of the worst shape for SQLite's temporary storage: every
// comment just past what a cell of a temporary page holds, in descending
// order, which leaves that storage's leaves the emptiest. Each viewer read
// runs within the cap its size gives, with the rows in the file and with
// them still in its log (the recording goes on). The cap's allowance for
// small files is lowered, so that a small file shows what it needs per byte.
TEST(ViewerTempFiles, EveryReadOfASoundFileFitsTheCapOfItsSize) {
  constexpr std::int64_t kSmallAllowance = 1024 * 1024;
  for (const bool in_log : {false, true}) {
    SCOPED_TRACE(in_log ? "the rows in the log" : "the rows in the file");
    TempFolder folder;
    const fs::path file = folder / "s.plxsession";
    auto recording = open_session_db(file);
    ASSERT_TRUE(recording) << recording.error().message;
    // Automatic checkpoints are turned off so that the rows stay in the log, and `recording` stays
    // open because closing it could move them into the file. Each body is 4 + 2 * 493 = 990
    // characters, so 4000 rows come to nearly 4 MB, well above the lowered allowance.
    ASSERT_TRUE(recording->exec("PRAGMA wal_autocheckpoint = 0;"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                                "INSERT INTO comments (body, platform_ts, offset_ms) "
                                "SELECT printf('%04d', i) || hex(zeroblob(493)), 0, 4000 - i FROM n"));
    if (!in_log) {
      // Moves the rows into the main file and cuts the log to zero length, which gives the other
      // layout.
      ASSERT_TRUE(recording->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    // The cap is computed here, after the rows have reached their final place, so it reflects the
    // file as the reads below find it.
    auto db = platform::sqlite::Database::open(file, platform::sqlite::OpenMode::read_only,
                                               std::chrono::milliseconds{5000}, platform::sqlite::Links::refuse,
                                               session_temp_file_limit(file, kSmallAllowance));
    ASSERT_TRUE(db) << db.error().message;
    // A page near the end: 4000 rows less the offset of 3500 leaves 500, although 1000 were asked
    // for.
    const auto last_page = comment_page(*db, {}, 3500, 1000);
    ASSERT_TRUE(last_page) << last_page.error().message;
    EXPECT_EQ(last_page->rows.size(), 500u);
    const auto facets = session_facets(*db);
    // EXPECT from here on, so that one read going over the cap does not hide the result of the
    // others.
    EXPECT_TRUE(facets) << facets.error().message;
    const auto stats = session_stats(*db);
    EXPECT_TRUE(stats) << stats.error().message;
    const auto histogram = comment_histogram(*db, 1000);
    EXPECT_TRUE(histogram) << histogram.error().message;
  }
}

}  // namespace
}  // namespace plx::scribola
