// The logs-folder reads as the page commands answer them.
#include <gtest/gtest.h>

#include "plx/scribola/store/logs_folder.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

using testing::make_session;
using testing::TempFolder;

// Checks the folder reads with and without a logs folder: the list and a blank search succeed with
// no rows when there is none, while a search with text fails.
TEST(LogsFolder, ABlankSearchIsEmptyEvenWithoutAFolder) {
  // The last blank is a tab and an ideographic space (U+3000 in UTF-8), so trimming has to cover
  // more than ASCII spaces.
  for (const char* blank : {"", "   ", "\t\xE3\x80\x80"}) {
    auto results = search_logs_folder(blank, std::nullopt);
    ASSERT_TRUE(results) << blank;
    EXPECT_TRUE(results->empty());
  }
}

TEST(LogsFolder, ARealSearchNeedsTheFolderAndTrimsTheQuery) {
  auto unlinked = search_logs_folder("hello", std::nullopt);
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error(), "PLX に未接続です");

  TempFolder logs;
  std::vector<std::string> comments;
  for (int i = 0; i < 7; ++i) comments.push_back(std::to_string(i) + ", 'yt', 'u', 'n', 'say hello', 'Chat'");
  make_session(logs / "a.plxsession", comments);
  auto results = search_logs_folder("  hello  ", logs.path());
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].match_count, 7);
  // All seven rows match, but match_count alone gives that total: the matches returned stop at
  // five.
  EXPECT_EQ((*results)[0].matches.size(), 5u);
}

TEST(LogsFolder, TheListIsEmptyWithoutAFolder) {
  auto listed = list_logs_folder(std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace plx::scribola
