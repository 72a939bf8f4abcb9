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

// Long enough for the good file's reads on a loaded machine; the hostile
// files would run far past it.
constexpr std::chrono::milliseconds kLimit{2000};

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

TEST(HostileSessionFiles, EachReadEndsByItsRefusalOrLimitAndTheGoodFileIsStillServed) {
  for (const auto& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    TempFolder logs;
    const fs::path good = logs / "2025-01-01_10-00-00_good.plxsession";
    make_session(good, {"1, 'yt', 'u', 'n', 'hello', 'Chat'"});
    execute(good, "INSERT INTO session_info VALUES ('label', 'good')");
    const fs::path hostile = logs / "2025-02-01_10-00-00_hostile.plxsession";
    c.make(hostile);
    const std::string bytes_before = file_bytes(hostile);
    const bool unreadable = !c.end.open.empty() || !c.end.summary.empty();
    const fs::path folder = logs.path();

    auto listed = ends("the list", [=] { return list_session_summaries(folder, kLimit); });
    if (!listed) return;
    ASSERT_TRUE(*listed) << listed->error();
    ASSERT_EQ((*listed)->size(), 2u);
    EXPECT_EQ((**listed)[0].label, unreadable ? std::nullopt : std::optional<std::string>("recorded"));
    EXPECT_EQ((**listed)[1].label, "good");
    EXPECT_EQ((**listed)[1].comment_count, 1);

    auto summary = ends("the summary", [=] { return read_session_summary(hostile, kLimit); });
    if (!summary) return;
    EXPECT_EQ(*summary ? "" : summary->error(), c.end.open.empty() ? c.end.summary : c.end.open);

    auto found = ends("the search", [=] { return search_all_sessions(folder, "hello", 5, 0, kLimit); });
    if (!found) return;
    ASSERT_TRUE(*found) << found->error();
    EXPECT_THAT(found_names(**found), ::testing::ElementsAre(good.filename().string()));

    // Each viewer query on a connection of its own, as each command opens,
    // and each export, side by side.
    const std::function<std::string(SessionDb&)> queries[] = {
        [](SessionDb& db) { return error_of(comment_page(db, {}, 0, 10)); },
        [](SessionDb& db) { return error_of(session_facets(db)); },
        [](SessionDb& db) { return error_of(session_stats(db)); },
        [](SessionDb& db) { return error_of(comment_histogram(db, 1000)); },
    };
    std::vector<std::shared_future<std::string>> viewed;
    for (const auto& query : queries) {
      viewed.push_back(started([=] {
        auto db = open_session_readonly(hostile, kLimit);
        return db ? query(*db) : "DB オープン失敗: " + db.error().message;
      }));
    }
    for (const std::string format : {"csv", "json", "srt", "ass", "html"}) {
      viewed.push_back(started([=] {
        auto written = export_session_file(hostile, format, kLimit);
        return written ? std::string() : written.error();
      }));
    }
    const std::string read_end = c.end.open.empty() ? c.end.viewer : "DB オープン失敗: " + c.end.open;
    for (auto& v : viewed) {
      auto answer = ended("a viewer query or an export", v);
      if (!answer) return;
      EXPECT_EQ(*answer, read_end);
    }

    auto renamed = ends("the rename", [=] { return relabel_session_file(hostile, "renamed", kLimit); });
    if (!renamed) return;
    if (c.end.open.empty()) {
      EXPECT_TRUE(*renamed) << renamed->error();
    } else {
      EXPECT_EQ(*renamed ? "renamed" : renamed->error(), "DB オープン失敗: " + c.end.open);
      EXPECT_TRUE(file_bytes(hostile) == bytes_before) << "the refused file is left byte for byte";
    }
    ASSERT_TRUE(relabel_session_file(good, "renamed", kLimit));
    EXPECT_EQ(query(good, "SELECT value FROM session_info WHERE key = 'label'"), (Rows{{"renamed"}}));
  }
}

}  // namespace
}  // namespace plx::scribola
