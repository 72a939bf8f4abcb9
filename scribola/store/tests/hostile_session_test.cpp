// Session files from elsewhere, made to hold up whoever reads them, lying
// beside a good one: the list, the summary, the viewer's queries, each
// export, the search and a rename each end on the hostile file by its
// refusal or its read limit (a file of another build of the recorder is read
// as it is), and the good file is still listed, searched and renamed.
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hostile_files.hpp"
#include "plx/scribola/store/export.hpp"
#include "plx/scribola/store/summary.hpp"
#include "plx/scribola/store/viewer.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::vector<std::string> found_names(const std::vector<SessionSearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.name);
  return out;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

template <class T>
std::string error_of(const StoreResult<T>& result) {
  return result ? std::string() : result.error().message;
}

class HostileSessionFiles : public ::testing::TestWithParam<HostileCase> {};

// Every read has the program's own limits, the good file's as the hostile
// one's: the reads of one case run side by side, so a case whose reads run
// until their limit takes that limit once.
TEST_P(HostileSessionFiles, EachReadEndsByItsRefusalOrLimitAndTheGoodFileIsStillServed) {
  const HostileCase& c = GetParam();
  TempFolder logs;
  const fs::path good = logs / "2025-01-01_10-00-00_good.plxsession";
  make_session(good, {"1, 'yt', 'u', 'n', 'hello', 'Chat'"});
  execute(good, "INSERT INTO session_info VALUES ('label', 'good')");
  const fs::path hostile = logs / "2025-02-01_10-00-00_hostile.plxsession";
  c.make(hostile);
  const std::string bytes_before = file_bytes(hostile);
  const bool unreadable = !c.end.open.empty() || !c.end.summary.empty();
  const fs::path folder = logs.path();

  auto listed = started([=] { return list_session_summaries(folder); });
  auto summary = started([=] { return read_session_summary(hostile); });
  auto found = started([=] { return search_all_sessions(folder, "hello", 5, 0); });
  // Each viewer query on a connection of its own, as each command opens,
  // and each export.
  const std::function<std::string(SessionDb&)> queries[] = {
      [](SessionDb& db) { return error_of(comment_page(db, {}, 0, 10)); },
      [](SessionDb& db) { return error_of(session_facets(db)); },
      [](SessionDb& db) { return error_of(session_stats(db)); },
      [](SessionDb& db) { return error_of(comment_histogram(db, 1000)); },
  };
  std::vector<std::shared_future<std::string>> viewed;
  for (const auto& query : queries) {
    viewed.push_back(started([=] {
      auto db = open_session_readonly(hostile, kSessionReadLimit);
      return db ? query(*db) : "DB オープン失敗: " + db.error().message;
    }));
  }
  std::vector<std::shared_future<std::string>> exported;
  for (const std::string format : {"csv", "json", "srt", "ass", "html"}) {
    exported.push_back(started([=] {
      auto written = export_session_file(hostile, format);
      return written ? std::string() : written.error();
    }));
  }

  auto list = ended("the list", listed);
  ASSERT_TRUE(list);
  ASSERT_TRUE(*list) << list->error();
  ASSERT_EQ((*list)->size(), 2u);
  EXPECT_EQ((**list)[0].label, unreadable ? std::nullopt : std::optional<std::string>("recorded"));
  EXPECT_EQ((**list)[1].label, "good");
  EXPECT_EQ((**list)[1].comment_count, 1);

  auto read = ended("the summary", summary);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read ? "" : read->error(), c.end.open.empty() ? c.end.summary : c.end.open);

  auto search = ended("the search", found);
  ASSERT_TRUE(search);
  ASSERT_TRUE(*search) << search->error();
  EXPECT_THAT(found_names(**search), ::testing::ElementsAre(good.filename().string()));

  for (std::size_t i = 0; i < viewed.size(); ++i) {
    auto answer = ended("a viewer query", viewed[i]);
    ASSERT_TRUE(answer);
    EXPECT_THAT(*answer, c.end.open.empty() ? EndsAsOneOf(c.end.viewer[i])
                                            : ::testing::Matcher<std::string>(EndsAs("DB オープン失敗: " + c.end.open)))
        << "viewer query " << i;
  }
  for (auto& e : exported) {
    auto answer = ended("an export", e);
    ASSERT_TRUE(answer);
    EXPECT_THAT(*answer, c.end.open.empty() ? EndsAsOneOf(c.end.exported)
                                            : ::testing::Matcher<std::string>(EndsAs("DB オープン失敗: " + c.end.open)));
  }

  auto renamed = ends("the rename", [=] { return relabel_session_file(hostile, "renamed"); });
  ASSERT_TRUE(renamed);
  if (c.end.open.empty()) {
    EXPECT_TRUE(*renamed) << renamed->error();
  } else {
    EXPECT_EQ(*renamed ? "renamed" : renamed->error(), "DB オープン失敗: " + c.end.open);
    EXPECT_TRUE(file_bytes(hostile) == bytes_before) << "the refused file is left byte for byte";
  }
  ASSERT_TRUE(relabel_session_file(good, "renamed"));
  EXPECT_EQ(query(good, "SELECT value FROM session_info WHERE key = 'label'"), (Rows{{"renamed"}}));
}

// Statistics that SQLite reads with the schema, damaged into a page graph:
// SQLite's read of them ends at the open's limit as if it had read them
// all. Both connections of an export open within that one limit, and the
// export ends by it as any open past its limit does. The open limit is
// short, since the case is to reach it; the export's reads keep theirs.
TEST(HostileExport, StatisticsThatAreAPageGraphEndTheExportByItsOneOpenLimit) {
  constexpr std::chrono::milliseconds kOpenLimit{500};
  TempFolder folder;
  const fs::path file = folder / "s.plxsession";
  make_with_page_graph_statistics(file);
  for (const std::string format : {"csv", "json", "srt", "ass", "html"}) {
    auto written = ends("the export", [=] { return export_session_file(file, format, kExportReadLimit, kOpenLimit); });
    ASSERT_TRUE(written);
    EXPECT_EQ(*written ? std::string() : written->error(), "DB オープン失敗: interrupted") << format;
  }
}

INSTANTIATE_TEST_SUITE_P(EachKind, HostileSessionFiles, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return case_name(info.param); });

}  // namespace
}  // namespace plx::scribola
