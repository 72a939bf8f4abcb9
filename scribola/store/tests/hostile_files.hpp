#pragma once
// Session files from elsewhere that would hold up whoever reads them, each
// made from a real recording of the store's Recorder and then changed: its
// b-trees damaged into page graphs, or its tables given code of the file's
// author. The store's tests and the replay's share them.

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/fixtures/arrival_wait.hpp"
#include "store_fixture.hpp"

namespace plx::scribola::testing {

// An expression that takes a good part of a second per row.
inline constexpr const char* kCostly = "hex(zeroblob(40000000))";

inline const std::string kRecordedConnection = "0b1c2d3e-0000-4000-8000-00000000c0de";

// A recording of 8,000 batches whose first `comment_batches` bring 5
// comments each: enough rows that the b-trees of events and, with every batch
// bringing comments, of comments have several interior pages. Each kind is
// written once and copied; its comments never say "hello". Only the file
// whose damage lies in comments keeps them all: the others' sound reads must
// end well within the short limit however loaded the machine is.
inline constexpr int kBatches = 8000;
inline constexpr int kFewCommentBatches = 20;

inline void make_big_recording(const std::filesystem::path& file, int comment_batches) {
  static std::map<int, std::filesystem::path> made;
  static TempFolder folder;
  auto& recording = made[comment_batches];
  if (recording.empty()) {
    FakeClock clock;
    Recorder recorder(RecordMode::manual, clock.clock());
    auto path = recorder.start_session(folder.path(), std::string("recorded"));
    EXPECT_TRUE(path) << path.error();
    const std::string pad(1000, 'p');
    int n = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
      std::vector<PendingComment> rows;
      for (int i = 0; batch < comment_batches && i < 5; ++i, ++n) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
        rows.push_back(PendingComment{std::nullopt, id, kRecordedConnection, "youtube", "viewer", "name",
                                      "comment " + std::to_string(n) + " " + std::string(100, 'b'), "Chat",
                                      1700000000, 0});
      }
      recorder.push_comment_rows(kRecordedConnection,
                                 R"({"connection_id":")" + kRecordedConnection + R"(","pad":")" + pad + R"("})",
                                 std::move(rows));
      clock.now += 1;
    }
    EXPECT_TRUE(recorder.flush_batch());
    EXPECT_TRUE(recorder.stop_session());
    if (path) recording = *path;
  }
  std::filesystem::copy_file(recording, file, std::filesystem::copy_options::overwrite_existing);
}

inline std::uint32_t be(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

inline void put_be32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) bytes.at(at + static_cast<std::size_t>(i)) = value & 0xff;
}

// Rewrites the child page numbers of the interior pages of the b-trees at
// `roots` so that each interior page points at the next one many times, the
// last at one leaf: a page graph instead of a tree, as a disk fault can
// leave. Every read of such a b-tree then walks the same pages again and
// again, through a count without end.
inline void damage_roots_into_page_graph(const std::filesystem::path& file, const std::vector<std::uint32_t>& roots) {
  ASSERT_FALSE(roots.empty());
  std::vector<unsigned char> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::uint32_t page_size = be(bytes, 16, 2) == 1 ? 65536 : be(bytes, 16, 2);
  const auto header = [&](std::uint32_t page) { return (page - 1) * std::size_t{page_size} + (page == 1 ? 100 : 0); };
  const auto interior = [&](std::uint32_t page) {
    const auto type = bytes.at(header(page));
    return type == 0x05 || type == 0x02;
  };
  // Where the page's child numbers stand: each cell's first four bytes and the right-most pointer.
  const auto child_slots = [&](std::uint32_t page) {
    const std::size_t h = header(page);
    const std::size_t base = (page - 1) * std::size_t{page_size};
    std::vector<std::size_t> slots;
    for (std::uint32_t i = 0; i < be(bytes, h + 3, 2); ++i) slots.push_back(base + be(bytes, h + 12 + 2 * i, 2));
    slots.push_back(h + 8);
    return slots;
  };
  double walks = 1;
  for (const std::uint32_t root : roots) {
    if (!interior(root)) continue;
    // The interior pages level by level; SQLite goes no deeper than 20.
    std::vector<std::uint32_t> chain;
    std::deque<std::uint32_t> next{root};
    while (!next.empty() && chain.size() < 16) {
      const std::uint32_t page = next.front();
      next.pop_front();
      if (!interior(page)) continue;
      chain.push_back(page);
      for (const std::size_t slot : child_slots(page)) next.push_back(be(bytes, slot, 4));
    }
    const std::uint32_t leaf = be(bytes, child_slots(chain.back()).front(), 4);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const auto slots = child_slots(chain[i]);
      walks *= static_cast<double>(slots.size());
      for (const std::size_t slot : slots) put_be32(bytes, slot, i + 1 < chain.size() ? chain[i + 1] : leaf);
    }
  }
  ASSERT_GT(walks, 1e12) << "the recording is too small for a page graph without end";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
}

// The same for the table's b-trees: its rows and its indexes.
inline void damage_into_page_graph(const std::filesystem::path& file, const std::string& table) {
  std::vector<std::uint32_t> roots;
  for (const auto& row : query(file, "SELECT rootpage FROM sqlite_schema WHERE tbl_name = '" + table + "'"))
    roots.push_back(static_cast<std::uint32_t>(std::stoul(row.at(0))));
  damage_roots_into_page_graph(file, roots);
}

// A session file whose schema itself, the b-tree at page 1 that every open
// reads first, is a page graph: small pages and thousands of other tables
// give it the interior pages for one. No read gets past its open.
inline void make_with_page_graph_schema(const std::filesystem::path& file) {
  {
    auto db = platform::sqlite::Database::open(file);
    ASSERT_TRUE(db) << db.error().message;
    std::string tables = "PRAGMA page_size = 512; BEGIN;";
    for (int i = 0; i < 6000; ++i) tables += "CREATE TABLE other_" + std::to_string(i) + " (a);";
    auto made = db->exec(tables + "COMMIT;");
    ASSERT_TRUE(made) << made.error().message;
  }
  make_session(file);
  damage_roots_into_page_graph(file, {1});
}

// A session file whose statistics (sqlite_stat1), which SQLite reads with
// the schema at every open, are a page graph: small pages and many rows
// give their b-tree the interior pages for one.
inline void make_with_page_graph_statistics(const std::filesystem::path& file) {
  {
    auto db = platform::sqlite::Database::open(file);
    ASSERT_TRUE(db) << db.error().message;
    auto made = db->exec("PRAGMA page_size = 512; ANALYZE");
    ASSERT_TRUE(made) << made.error().message;
  }
  make_session(file);
  execute(file, "ANALYZE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                "INSERT INTO sqlite_stat1 SELECT 'comments', 'idx_' || i, hex(zeroblob(100)) FROM n");
  damage_into_page_graph(file, "sqlite_stat1");
}

inline void make_with_page_graph_comments(const std::filesystem::path& file) {
  make_big_recording(file, kBatches);
  damage_into_page_graph(file, "comments");
}

inline void make_with_page_graph_events(const std::filesystem::path& file) {
  make_big_recording(file, kFewCommentBatches);
  damage_into_page_graph(file, "events");
}

// session_info made again as the file's author likes it, its rows kept
// (copied without running the author's code, which a write then runs).
inline void remake_session_info(const std::filesystem::path& file, const std::string& definition,
                                const std::string& copied = "key, value") {
  make_big_recording(file, kFewCommentBatches);
  execute(file, "PRAGMA ignore_check_constraints = ON; ALTER TABLE session_info RENAME TO old_info; " + definition +
                    "; INSERT INTO session_info SELECT " + copied + " FROM old_info; DROP TABLE old_info");
}

inline void make_with_checked_session_info(const std::filesystem::path& file) {
  remake_session_info(file, std::string("CREATE TABLE session_info (key TEXT PRIMARY KEY, value TEXT NOT NULL CHECK (") +
                                kCostly + " != '' AND " + kCostly + " != '' AND " + kCostly + " != ''))");
}

inline void make_with_defaulted_session_info(const std::filesystem::path& file) {
  remake_session_info(file,
                      std::string("CREATE TABLE session_info (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
                                  "note TEXT DEFAULT (") +
                          kCostly + "))",
                      "key, value, NULL AS note");
}

inline void make_with_session_info_trigger(const std::filesystem::path& file) {
  make_big_recording(file, kFewCommentBatches);
  execute(file, std::string("CREATE TRIGGER take BEFORE INSERT ON session_info BEGIN SELECT ") + kCostly + ", " +
                    kCostly + ", " + kCostly + "; END");
}

inline void make_with_generated_comment_bodies(const std::filesystem::path& file) {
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

inline void make_with_generated_connection_names(const std::filesystem::path& file) {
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
inline void make_with_endless_session_info_taking_inserts(const std::filesystem::path& file) {
  auto db = platform::sqlite::Database::open(file);
  ASSERT_TRUE(db) << db.error().message;
  auto done = db->exec(
      "CREATE VIEW session_info AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
      "SELECT 'k' || i AS key, 'v' AS value FROM n;"
      "CREATE TRIGGER take INSTEAD OF INSERT ON session_info BEGIN SELECT 1; END");
  ASSERT_TRUE(done) << done.error().message;
}

inline void make_with_virtual_comments(const std::filesystem::path& file) {
  make_session(file);
  execute(file, "DROP TABLE comments; CREATE VIRTUAL TABLE comments USING fts5(body);"
                "INSERT INTO session_info VALUES ('label', 'hostile')");
}

inline void make_with_expression_index(const std::filesystem::path& file) {
  make_big_recording(file, kFewCommentBatches);
  execute(file, "CREATE INDEX idx_costly ON session_info (length(key || value))");
}

// The recorder's schema as another build may have written it (other
// spacing, letter case, quoting and comments) in an older file that lacks
// the images table and the events index: read as any file of the recorder's.
inline void make_with_schema_of_another_build(const std::filesystem::path& file) {
  make_big_recording(file, kFewCommentBatches);
  execute(file,
          "DROP TABLE images; DROP INDEX idx_events_offset; PRAGMA writable_schema = ON;"
          "UPDATE sqlite_schema SET sql = 'create table \"Comments\" ( -- one row a message\n"
          "  [id] integer primary key autoincrement, event_seq integer, `message_id` text unique,"
          " connection_id text, service text, sender_id text, sender_name text, body text, kind text,"
          " platform_ts integer, offset_ms integer not null /* ms */ )' WHERE name = 'comments';"
          "UPDATE sqlite_schema SET sql = 'CREATE INDEX IF NOT EXISTS \"idx_comments_conn\" ON comments (connection_id);'"
          " WHERE name = 'idx_comments_conn'");
}

// A key or a constraint spelled as a quoted name, which SQL takes for a type
// name: the table lacks what the recorder's has.
inline void make_with_quoted_keywords(const std::filesystem::path& file, const std::string& table,
                                      const std::string& definition, const std::string& copied) {
  make_big_recording(file, kFewCommentBatches);
  execute(file, "ALTER TABLE " + table + " RENAME TO old_rows; " + definition + "; INSERT INTO " + table +
                    " SELECT " + copied + " FROM old_rows; DROP TABLE old_rows");
}

inline void make_with_quoted_primary_key(const std::filesystem::path& file) {
  make_with_quoted_keywords(file, "session_info",
                            "CREATE TABLE session_info (key TEXT \"PRIMARY\" KEY, value TEXT NOT NULL)", "*");
}

inline void make_with_quoted_not_null(const std::filesystem::path& file) {
  make_with_quoted_keywords(file, "events",
                            "CREATE TABLE events (seq INTEGER PRIMARY KEY AUTOINCREMENT, offset_ms INTEGER \"NOT\" "
                            "NULL, event_type TEXT NOT NULL, connection_id TEXT, raw_payload TEXT NOT NULL)",
                            "*");
}

// What each read of a hostile file ends with; "" where it succeeds, and
// kDamaged for the refusal of a damaged file followed by what was found.
// Every read has the program's own limits; "interrupted" is a read that ran
// until its limit.
inline constexpr const char* kDamaged = "the file is damaged and refused: ";
inline constexpr const char* kDamagedExport = "DB オープン失敗: the file is damaged and refused: ";

struct HostileEnd {
  std::string open;     // the refusal of every open
  std::string summary;  // a summary read without a refusal
  // Without a refusal: a page of comments, the facets, the statistics, the
  // histogram; each the ends that may come (none: it succeeds). A sort or a
  // grouping over a page graph ends at the temporary file cap or at the
  // read limit, whichever the machine reaches first.
  std::array<std::vector<std::string>, 4> viewer;
  // Each export without a refusal, the ends that may come as above: the
  // page check's refusal, or the export's own sort reaching the cap first.
  std::vector<std::string> exported;
  std::string replay;    // the replay's end ("" when it plays)
};

struct HostileCase {
  const char* what;
  std::function<void(const std::filesystem::path&)> make;
  HostileEnd end;
};

inline std::vector<HostileCase> hostile_cases() {
  const auto refused = [](std::string text) { return HostileEnd{text, "", {}, {}, text}; };
  const std::string interrupted = "interrupted";
  return {
      // A count walks without end until its limit; a sort or a grouping
      // spills into temporary files until their cap.
      {"a page graph in comments", make_with_page_graph_comments,
       {"",
        interrupted,
        {{{interrupted}, {kDamaged, interrupted}, {interrupted}, {kDamaged, interrupted}}},
        {kDamagedExport, kDamaged},
        kDamaged}},
      {"a page graph in events", make_with_page_graph_events, {"", "", {}, {kDamagedExport}, kDamaged}},
      {"a page graph in the schema", make_with_page_graph_schema, refused(interrupted)},
      {"the recorder's schema as another build wrote it", make_with_schema_of_another_build, {}},
      {"a quoted PRIMARY in session_info", make_with_quoted_primary_key,
       refused("session_info is not the table the recorder writes")},
      {"a quoted NOT in events", make_with_quoted_not_null, refused("events is not the table the recorder writes")},
      {"a costly CHECK in session_info", make_with_checked_session_info,
       refused("session_info is not the table the recorder writes")},
      {"a costly DEFAULT in session_info", make_with_defaulted_session_info,
       refused("session_info is not the table the recorder writes")},
      {"a costly BEFORE INSERT trigger on session_info", make_with_session_info_trigger,
       refused("session_info holds a trigger the recorder does not make (take)")},
      {"an expression index on session_info", make_with_expression_index,
       refused("session_info holds an index the recorder does not make (idx_costly)")},
      {"comment bodies that are a costly generated column", make_with_generated_comment_bodies,
       refused("comments is not the table the recorder writes")},
      {"connection names that are a costly generated column", make_with_generated_connection_names,
       refused("connections is not the table the recorder writes")},
      {"a session_info view without end that takes inserts", make_with_endless_session_info_taking_inserts,
       refused("session_info is not the table the recorder writes")},
      {"a virtual comments table", make_with_virtual_comments, refused("comments is not the table the recorder writes")},
  };
}

// A case's name as a test's: its words joined by "_".
inline std::string case_name(const HostileCase& c) {
  std::string out;
  for (const char ch : std::string_view(c.what)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) out += ch;
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Matches what a read ended with against the case's text: a text that ends
// in ": " (kDamaged) as the beginning of the refusal and what was found,
// every other text as it stands.
MATCHER_P(EndsAs, expected, "") {
  const std::string text(expected);
  if (text.ends_with(": ")) return std::string_view(arg).starts_with(text) && arg.size() > text.size();
  return arg == text;
}

// Matches any one of the ends that may come as EndsAs does; none: success.
inline ::testing::Matcher<std::string> EndsAsOneOf(const std::vector<std::string>& ends) {
  if (ends.empty()) return ::testing::Eq(std::string());
  std::vector<::testing::Matcher<std::string>> each;
  for (const auto& end : ends) each.push_back(EndsAs(end));
  return ::testing::AnyOfArray(each);
}

// Runs `call` on a thread of its own, whose end `ended` waits for.
template <class Call>
auto started(Call call) -> std::shared_future<decltype(call())> {
  using Result = decltype(call());
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(call));
  std::shared_future<Result> result = task->get_future().share();
  std::thread([task] { (*task)(); }).detach();
  return result;
}

// The result, or nothing (a failure of the test) when the call has not
// ended within the arrival wait: a read that never ends fails the test
// instead of holding the suite, its thread left behind.
template <class Result>
std::optional<Result> ended(const char* what, const std::shared_future<Result>& result) {
  if (result.wait_for(plx::fixtures::kArrivalWait) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not end";
    return std::nullopt;
  }
  return result.get();
}

template <class Call>
auto ends(const char* what, Call call) -> std::optional<decltype(call())> {
  return ended(what, started(std::move(call)));
}

}  // namespace plx::scribola::testing
