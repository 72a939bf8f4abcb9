// The viewer and search commands through the dispatcher, on real session
// files in a temporary logs folder.
#include <fstream>
#include <map>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/blocking_tasks.hpp"
#include "command_call.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandBench;
using testing::execute;
using testing::make_session;
using testing::TempFolder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Calls the viewer and search commands by name through a command bench and checks the JSON text or
// the error text that comes back. The fixture writes one session file with four comments into a
// temporary folder and names that folder as the host's logs folder, which the commands check paths
// against and search in. Tests add further files, or change or clear that folder setting, to reach
// the refusals. The last test needs none of this and checks how a failing blocking task is
// answered.
class ViewerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rows are near misses of each other. As wildcards, the % in "50%" would also match "price
    // 500" and the _ in "a_b" would also match "axb". Offsets 89999 and 90000 lie on either side
    // of a 90000 ms bucket edge.
    make_session(session, {"0, 'yt', 'u1', 'Ann', 'price 50% off', 'Chat'",
                           "89999, 'yt', 'u1', 'Ann', 'price 500', 'Chat'",
                           "90000, 'tw', 'u2', 'Bob', 'a_b literal', 'Chat'",
                           "95000, 'tw', 'u2', 'Bob', 'axb not literal', 'Chat'"});
    bench.state().host_logs_dir.set(logs.path());
  }

  std::string path_of(const fs::path& p) const { return p.string(); }

  TempFolder logs;
  // Built from logs, so it must stay declared after it; members are initialised in declaration
  // order.
  fs::path session = logs / "2025-03-01_20-15-09.plxsession";
  CommandBench bench;
};

// Keeps the order of the rows, so comparisons check sorting too. The page must hold "rows":
// operator[] on a const json does not add a missing key, so check the reply first.
std::vector<std::string> bodies(const json& page) {
  std::vector<std::string> out;
  for (const auto& row : page["rows"]) out.push_back(row["body"].get<std::string>());
  return out;
}

TEST_F(ViewerCommandsTest, CommentPagesFilterWithLiteralPatternsAndClampTheLimit) {
  struct Case {
    const char* name;
    json args;
    std::int64_t total;
    std::vector<std::string> bodies;
  };
  const std::string p = path_of(session);
  // The total counts all matches and the bodies are the page itself; with a limit of 100 both
  // cover the same rows. The query " a_b " has spaces around it and still finds its row, so it is
  // trimmed before matching.
  const Case cases[] = {
      {"no filters, given as null", {{"query", nullptr}, {"service", nullptr}, {"senderId", nullptr}}, 4,
       {"price 50% off", "price 500", "a_b literal", "axb not literal"}},
      {"no filters, left out", json::object(), 4, {"price 50% off", "price 500", "a_b literal", "axb not literal"}},
      {"% is literal", {{"query", "50%"}}, 1, {"price 50% off"}},
      {"_ is literal", {{"query", " a_b "}}, 1, {"a_b literal"}},
      {"service", {{"service", "tw"}}, 2, {"a_b literal", "axb not literal"}},
      {"sender", {{"senderId", "u1"}, {"query", "price"}}, 2, {"price 50% off", "price 500"}},
  };
  for (const auto& c : cases) {
    // The case is const, so the arguments common to all cases go into a copy.
    json args = c.args;
    args["path"] = p;
    args["offset"] = 0;
    args["limit"] = 100;
    auto reply = bench.call("get_session_comments", args);
    ASSERT_TRUE(reply.ok) << c.name << ": " << reply.error.value_or("");
    EXPECT_EQ(reply.value()["total"], c.total) << c.name;
    EXPECT_EQ(bodies(reply.value()), c.bodies) << c.name;
  }

  auto zero = bench.call("get_session_comments", {{"path", p}, {"offset", 0}, {"limit", 0}});
  ASSERT_TRUE(zero.ok) << zero.error.value_or("");
  EXPECT_EQ(zero.value()["rows"].size(), 1u) << "limit 0 gives one row";
  // Compares the raw reply, which fixes the order of the fields as well as their values. The total
  // stays 4 although the page has one row.
  EXPECT_EQ(*zero.ok, R"({"total":4,"rows":[{"id":1,"offset_ms":0,"connection_id":"c1","service":"yt",)"
                      R"("sender_id":"u1","sender_name":"Ann","body":"price 50% off","kind":"Chat",)"
                      R"("platform_ts":1700000000}]})");

  // The recursion yields 1 to 1100, which makes 1104 rows with the four of the fixture, more than
  // the largest page. Their offsets start at 100001, after the existing rows.
  execute(session,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
          "INSERT INTO comments (message_id, connection_id, platform_ts, offset_ms, service, sender_id, sender_name, "
          "body, kind) SELECT 'x' || i, 'c1', 1700000000, 100000 + i, 'yt', 'u3', 'Cy', 'bulk', 'Chat' FROM n");
  // The negative offset is accepted and still gives a full page.
  auto big = bench.call("get_session_comments", {{"path", p}, {"offset", -5}, {"limit", 5000}});
  ASSERT_TRUE(big.ok) << big.error.value_or("");
  EXPECT_EQ(big.value()["total"], 1104);
  EXPECT_EQ(big.value()["rows"].size(), 1000u) << "5000 gives at most 1000 rows";
}

TEST_F(ViewerCommandsTest, FacetsStatsAndHistogram) {
  const std::string p = path_of(session);
  auto facets = bench.call("get_session_facets", {{"path", p}});
  ASSERT_TRUE(facets.ok) << facets.error.value_or("");
  std::map<std::string, std::int64_t> services;
  // Held in a local so that the loop below runs over an object that outlives it.
  const json facet_record = facets.value();
  for (const auto& entry : facet_record["services"]) services[entry["service"]] = entry["count"];
  // The map sorts by service, so the order of the reply's entries does not matter here.
  EXPECT_EQ(services, (std::map<std::string, std::int64_t>{{"tw", 2}, {"yt", 2}})) << *facets.ok;
  EXPECT_EQ(facet_record["senders"].size(), 2u) << *facets.ok;

  auto stats = bench.call("get_session_stats", {{"path", p}});
  ASSERT_TRUE(stats.ok) << stats.error.value_or("");
  EXPECT_EQ(stats.value()["total_comments"], 4);
  EXPECT_EQ(stats.value()["unique_senders"], 2);
  EXPECT_EQ(stats.value()["duration_ms"], 95000);

  // Buckets start at multiples of the width: 0 and 89999 fall in the one at 0, 90000 and 95000 in
  // the one at 90000.
  auto histogram = bench.call("get_session_histogram", {{"path", p}, {"bucketMs", 90000}});
  ASSERT_TRUE(histogram.ok) << histogram.error.value_or("");
  EXPECT_EQ(*histogram.ok, R"([{"start_ms":0,"count":2},{"start_ms":90000,"count":2}])");

  auto narrow = bench.call("get_session_histogram", {{"path", p}, {"bucketMs", 10}});
  ASSERT_TRUE(narrow.ok) << narrow.error.value_or("");
  // With a width of 1000, 89999 falls in the bucket at 89000. Buckets without comments are left
  // out, so nothing stands between 0 and 89000.
  EXPECT_EQ(*narrow.ok, R"([{"start_ms":0,"count":1},{"start_ms":89000,"count":1},)"
                        R"({"start_ms":90000,"count":1},{"start_ms":95000,"count":1}])")
      << "a width under 1000 ms counts per 1000 ms";

  const fs::path empty = logs / "2025-03-02_00-00-00.plxsession";
  make_session(empty);
  auto none = bench.call("get_session_stats", {{"path", path_of(empty)}});
  ASSERT_TRUE(none.ok) << none.error.value_or("");
  // With no comments the counts are 0, but the first and last offsets and the peak are null, so a
  // reader can tell "none" from an offset of 0.
  EXPECT_EQ(*none.ok, R"({"total_comments":0,"unique_senders":0,"duration_ms":0,"first_comment_ms":null,)"
                      R"("last_comment_ms":null,"services":[],"top_senders":[],"kinds":[],"peak":null})");
}

TEST_F(ViewerCommandsTest, BadArgumentsAreRefusedBeforeAnyFileIsOpened) {
  const fs::path missing = logs / "2025-09-09_00-00-00.plxsession";
  const std::string p = path_of(missing);
  struct Case {
    const char* command;
    json args;
    const char* refusal;
  };
  // Apart from the rows about the path itself, each viewer case names a file that does not exist,
  // so an argument error shows that the check came before the opening. 18446744073709551615 is
  // beyond a signed 64-bit integer and is refused, not clamped as 5000 is.
  const Case cases[] = {
      {"get_session_comments", {{"path", p}, {"offset", 1.5}, {"limit", 10}}, "invalid args `offset`"},
      {"get_session_comments", {{"path", p}, {"offset", 0}, {"limit", "10"}}, "invalid args `limit`"},
      {"get_session_comments", {{"path", p}, {"limit", 10}}, "invalid args `offset`"},
      {"get_session_comments", {{"path", p}, {"offset", 0}, {"limit", 18446744073709551615u}}, "invalid args `limit`"},
      {"get_session_comments", {{"path", p}, {"offset", 0}, {"limit", 1}, {"query", 5}}, "invalid args `query`"},
      {"get_session_comments", {{"path", p}, {"offset", 0}, {"limit", 1}, {"senderId", false}},
       "invalid args `senderId`"},
      {"get_session_comments", {{"offset", 0}, {"limit", 1}}, "invalid args `path`"},
      {"get_session_facets", {{"path", 7}}, "invalid args `path`"},
      {"get_session_stats", json::object(), "invalid args `path`"},
      {"get_session_histogram", {{"path", p}}, "invalid args `bucketMs`"},
      {"get_session_histogram", {{"path", p}, {"bucketMs", 1000.5}}, "invalid args `bucketMs`"},
      {"search_sessions", {{"query", nullptr}}, "invalid args `query`"},
  };
  for (const auto& c : cases) {
    auto reply = bench.call(c.command, c.args);
    ASSERT_TRUE(reply.error) << c.command << " " << c.args.dump();
    EXPECT_THAT(*reply.error, StartsWith(std::string(c.refusal) + " for command `" + c.command + "`"))
        << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(missing));
  // With good arguments the same path gets past the argument check and fails later, which shows
  // that the refusals above were not about the file.
  EXPECT_FALSE(bench.call("get_session_facets", {{"path", p}}).ok) << "the same file is refused as missing";
}

TEST_F(ViewerCommandsTest, PathsOutsideTheLogsFolderAreRefused) {
  TempFolder elsewhere;
  // A valid name and valid content, so only the folder can be the reason for refusal; notes.db
  // below is the reverse, in the right folder under the wrong kind of name.
  const fs::path outside = elsewhere / "2025-03-01_20-15-09.plxsession";
  make_session(outside, {"1, 'yt', 'u', 'n', 'secret', 'Chat'"});
  const fs::path foreign = logs / "notes.db";
  make_session(foreign, {"1, 'yt', 'u', 'n', 'secret', 'Chat'"});

  // The third path leads back to the fixture's own session file, but through "..", and is refused
  // all the same.
  const std::string refused_paths[] = {
      outside.string(), foreign.string(), (logs / ".." / logs.path().filename() / session.filename()).string(),
      "relative.plxsession"};
  // The other arguments are valid for each command, so only the path can cause the error.
  const std::pair<const char*, json> commands[] = {
      {"get_session_comments", {{"offset", 0}, {"limit", 10}}},
      {"get_session_facets", json::object()},
      {"get_session_stats", json::object()},
      {"get_session_histogram", {{"bucketMs", 1000}}},
  };
  for (const auto& [command, base] : commands) {
    for (const auto& path : refused_paths) {
      json args = base;
      args["path"] = path;
      auto reply = bench.call(command, args);
      EXPECT_EQ(reply.error, "セッションファイルではありません") << command << " " << path;
    }
  }

  // Without a logs folder even the fixture's own file is refused, with the error for a missing
  // link instead of the one for a bad path.
  bench.state().host_logs_dir.set(std::nullopt);
  auto unlinked = bench.call("get_session_stats", {{"path", session.string()}});
  EXPECT_EQ(unlinked.error, "PLX に未接続です");
}

TEST_F(ViewerCommandsTest, FilesThatCannotBeOpenedOrQueried) {
  const fs::path missing = logs / "2025-09-09_00-00-00.plxsession";
  // The path has the right folder and name, so it passes the path check and fails only on opening.
  auto gone = bench.call("get_session_facets", {{"path", missing.string()}});
  ASSERT_TRUE(gone.error);
  EXPECT_THAT(*gone.error, StartsWith("DB オープン失敗: "));
  EXPECT_FALSE(fs::exists(missing)) << "a viewer never creates a file";

  const fs::path foreign = logs / "2025-09-10_00-00-00.plxsession";
  std::ofstream(foreign).flush();  // an empty file is an empty database
  // Opening succeeds here, and the error comes from the first query instead.
  auto no_table = bench.call("get_session_stats", {{"path", foreign.string()}});
  ASSERT_TRUE(no_table.error);
  EXPECT_THAT(*no_table.error, HasSubstr("no such table"));
}

TEST_F(ViewerCommandsTest, SearchOverTheLogsFolder) {
  const fs::path newer = logs / "2025-04-01_00-00-00.plxsession";
  make_session(newer, {"5, 'yt', 'u', 'n', 'price 7', 'Chat'"});
  std::ofstream(logs / "2025-05-01_00-00-00.plxsession") << "no database";

  // The query is trimmed to "price", which matches one comment in the newer file and two in the
  // fixture's.
  auto found = bench.call("search_sessions", {{"query", "  price "}});
  ASSERT_TRUE(found.ok) << found.error.value_or("");
  const auto results = found.value();
  ASSERT_EQ(results.size(), 2u) << "the damaged file is left out: " << *found.ok;
  EXPECT_EQ(results[0]["name"], newer.filename().string()) << "newest first";
  EXPECT_EQ(results[1]["match_count"], 2);
  // A path the search answers passes the viewer's check.
  EXPECT_TRUE(bench.call("get_session_stats", {{"path", results[1]["path"]}}).ok);

  // Blank means empty after trimming, tabs included, and gives an empty list instead of every
  // comment.
  auto blank = bench.call("search_sessions", {{"query", " \t "}});
  EXPECT_EQ(blank.ok, "[]");

  // A folder that cannot be listed is an error, unlike a single damaged file, which is skipped.
  bench.state().host_logs_dir.set(logs / "no-such-folder");
  auto unlisted = bench.call("search_sessions", {{"query", "price"}});
  ASSERT_TRUE(unlisted.error);
  EXPECT_FALSE(unlisted.error->empty());

  bench.state().host_logs_dir.set(std::nullopt);
  EXPECT_EQ(bench.call("search_sessions", {{"query", "   "}}).ok, "[]") << "a blank search needs no link";
  EXPECT_EQ(bench.call("search_sessions", {{"query", "price"}}).error, "PLX に未接続です");
}

TEST(BlockingTaskTest, AnEscapingExceptionIsTheTasksFailure) {
  std::promise<std::string> envelope;
  // The lambda only throws, so its return type must be spelled out or it would be deduced as void.
  // The exception's text follows the prefix in the error envelope, and the get() below waits for
  // that envelope.
  reply_from_blocking_task(
      platform::shell::Responder::to_sink([&](std::string text) { envelope.set_value(std::move(text)); }),
      []() -> BlockingAnswer { throw std::runtime_error("boom"); });
  EXPECT_EQ(envelope.get_future().get(), R"({"error":"タスクエラー: boom"})");
}

}  // namespace
}  // namespace plx::scribola
