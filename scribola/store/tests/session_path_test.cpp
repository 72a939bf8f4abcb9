// The one check of a session path sent by the page.
#include <fstream>

#include <gtest/gtest.h>

#include "plx/scribola/store/session_path.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Checks which path strings are accepted as a session file of the logs folder, and in what form an
// accepted path is handed back. One tree of files, folders and links serves a table of cases, each
// either with the path to use or with nullopt for a refusal. A second test covers the state in
// which there is no logs folder at all.
TEST(SessionPath, OnlyAPlainSessionFileOfTheLogsFolderPasses) {
  TempFolder root;
  const fs::path logs = root / "logs";
  fs::create_directories(logs / "sub");
  fs::create_directories(logs / "folder.plxsession");
  std::ofstream(logs / "a.plxsession");
  std::ofstream(logs / "sub" / "b.plxsession");
  std::ofstream(root / "outside.plxsession");
  std::ofstream(logs / "upper.PLXSESSION");
  fs::create_symlink(logs / "a.plxsession", logs / "link.plxsession");
  fs::create_symlink(root / "outside.plxsession", logs / "out-link.plxsession");
  // A link to the folder itself is accepted, unlike a link in place of the file, because the
  // folder is resolved before it is compared.
  fs::create_directory_symlink(logs, root / "logs-link");

  // The file need not exist: gone.plxsession passes. A doubled slash or a "." is tolerated, but
  // ".." is refused even where it leads back to a.plxsession. The last case gives its length
  // explicitly because the zero byte would otherwise end the literal.
  const struct {
    std::string path;
    std::optional<fs::path> accepted;  // what the command then uses
  } cases[] = {
      {(logs / "a.plxsession").string(), logs / "a.plxsession"},
      {logs.string() + "//a.plxsession", logs / "a.plxsession"},
      {(logs / "." / "a.plxsession").string(), logs / "a.plxsession"},
      {(root / "logs-link" / "a.plxsession").string(), logs / "a.plxsession"},
      {(logs / "gone.plxsession").string(), logs / "gone.plxsession"},
      {(root / "outside.plxsession").string(), std::nullopt},
      {(logs / "sub" / "b.plxsession").string(), std::nullopt},
      {(logs / "sub" / ".." / "a.plxsession").string(), std::nullopt},
      {(logs / ".." / "logs" / "a.plxsession").string(), std::nullopt},
      {(logs / "link.plxsession").string(), std::nullopt},
      {(logs / "out-link.plxsession").string(), std::nullopt},
      {(logs / "folder.plxsession").string(), std::nullopt},
      {(logs / "upper.PLXSESSION").string(), std::nullopt},
      {(logs / "a.plxsession.bak").string(), std::nullopt},
      {(logs / "a.plxsession").string() + "/", std::nullopt},
      {"a.plxsession", std::nullopt},
      {"", std::nullopt},
      {(logs / "a.plxsession").string() + std::string("\0x", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = check_session_path(c.path, logs);
    if (c.accepted) {
      ASSERT_TRUE(checked) << c.path << ": " << checked.error();
      // The temporary folder may itself lie behind a link, so the expected path is built on the
      // canonical folder.
      EXPECT_EQ(*checked, fs::canonical(logs) / c.accepted->filename()) << c.path;
    } else {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error(), "セッションファイルではありません") << c.path;
    }
  }
}

TEST(SessionPath, WithoutALogsFolderEveryPathIsRefusedAsNotLinked) {
  TempFolder logs;
  std::ofstream(logs / "a.plxsession");
  // The first path would pass if the folder were given, the second never would. Both get the same
  // message, so the absent folder is reported whatever the path looks like.
  for (const std::string& path : {(logs / "a.plxsession").string(), std::string("nonsense")}) {
    auto checked = check_session_path(path, std::nullopt);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "PLX に未接続です");
  }
}

}  // namespace
}  // namespace plx::scribola
