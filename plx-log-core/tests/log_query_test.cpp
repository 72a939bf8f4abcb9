/*
 * Checks which rows query_logs returns, and in what order, for each filter alone and for several
 * together. The fixture fills a new store with five rows of known ids, times, levels and messages;
 * the test then runs a table of queries and compares only the ids that come back.
 */
#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "plx/log_core/log_query.hpp"

namespace plx::log_core {
namespace {

using testing::sample_entry;
using testing::TempDir;
using log_schema::LogLevel;

class LogQueryTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here keeps the test body from running, so the body can use `storage`
  // unchecked.
  void SetUp() override {
    auto opened = LogStorage::open(dir.path() / "logs.db");
    ASSERT_TRUE(opened.has_value());
    storage.emplace(std::move(*opened));
    // Timestamps 1 to 5; ids name them.
    const std::vector<std::pair<LogLevel, std::string>> rows = {
        {LogLevel::info, "alpha"}, {LogLevel::error, "50% done"}, {LogLevel::warn, "beta"},
        {LogLevel::error, "gamma_x"}, {LogLevel::debug, "delta"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Ids and timestamps rise together from r1 at time 1 to r5 at time 5, so newest first reads
      // r5 down to r1.
      auto e = sample_entry("r" + std::to_string(i + 1), static_cast<std::int64_t>(i + 1), rows[i].second);
      e.level = rows[i].first;
      ASSERT_TRUE(storage->insert_log(e).has_value());
    }
  }
  // A failed query is recorded as a test failure before the empty list is returned, so it cannot
  // pass for a query that matched nothing.
  std::vector<std::string> ids(const LogQuery& q) {
    auto found = query_logs(*storage, q);
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().message);
    std::vector<std::string> out;
    if (found)
      for (const auto& e : *found) out.push_back(e.id);
    return out;
  }
  // Declared before `storage` so that it is destroyed after it: the database is closed before the
  // directory object goes.
  TempDir dir;
  std::optional<LogStorage> storage;
};

TEST_F(LogQueryTest, FiltersOrderAndPaging) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    LogQuery query;
    V expected;
  };
  auto q = [](auto&& fill) {
    LogQuery query;
    fill(query);
    return query;
  };
  // An empty level list filters nothing, unlike a limit of 0, which returns nothing. Limit 2 with
  // offset 1 skips r5 and gives r4 and r3. The search text acts as a LIKE pattern: "_" matches any
  // one character and so every row, and "g%x" finds "gamma_x". In the last case r2 is an error
  // too, but its time 2 lies before `from`.
  const std::vector<Case> cases = {
      {"everything, newest first", {}, V{"r5", "r4", "r3", "r2", "r1"}},
      {"empty level list", q([](LogQuery& x) { x.levels.emplace(); }), V{"r5", "r4", "r3", "r2", "r1"}},
      {"levels", q([](LogQuery& x) { x.levels = {{LogLevel::error, LogLevel::warn}}; }), V{"r4", "r3", "r2"}},
      {"range inclusive", q([](LogQuery& x) { x.from = 2; x.to = 4; }), V{"r4", "r3", "r2"}},
      {"from after to", q([](LogQuery& x) { x.from = 4; x.to = 2; }), V{}},
      {"limit 0", q([](LogQuery& x) { x.limit = 0; }), V{}},
      {"limit with offset", q([](LogQuery& x) { x.limit = 2; x.offset = 1; }), V{"r4", "r3"}},
      {"offset alone is ignored", q([](LogQuery& x) { x.offset = 3; }), V{"r5", "r4", "r3", "r2", "r1"}},
      {"search without case", q([](LogQuery& x) { x.search = "ALPHA"; }), V{"r1"}},
      {"empty search", q([](LogQuery& x) { x.search = ""; }), V{"r5", "r4", "r3", "r2", "r1"}},
      {"search in module path", q([](LogQuery& x) { x.search = "plx::test"; }), V{"r5", "r4", "r3", "r2", "r1"}},
      {"underscore is a wildcard", q([](LogQuery& x) { x.search = "_"; }), V{"r5", "r4", "r3", "r2", "r1"}},
      {"percent is a wildcard", q([](LogQuery& x) { x.search = "g%x"; }), V{"r4"}},
      {"all together", q([](LogQuery& x) { x.levels = {{LogLevel::error}}; x.from = 3; x.search = "gamma"; }),
       V{"r4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.name;
}

}  // namespace
}  // namespace plx::log_core
