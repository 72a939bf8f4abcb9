// Reading and replacing the program's own files: what reads as missing or
// unreadable, and the modes the files get.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/platform/os/read_file.hpp"
#include "plx/platform/os/replace_file.hpp"
#include "temp_dir.hpp"

namespace plx::platform::os {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Unlike a plain 0777 mask, 07777 also shows the set-id and sticky bits, so an unexpected one
// fails the comparison.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReadFile, APlainFileReadsWholeAndAnythingElseIsMissingOrUnreadable) {
  TempDir dir;
  // Large enough that a reader which stops after one small buffer would return too little.
  const std::string big(300'000, 'x');
  std::ofstream(dir / "big", std::ios::binary) << big;
  std::ofstream(dir / "empty", std::ios::binary);
  fs::create_directory(dir / "folder");
  // Opening a pipe for reading normally blocks until a writer comes, so a reader that does not
  // guard against this would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The link names itself, so resolving it can only end in the loop error.
  fs::create_symlink("loop", dir / "loop");
  std::ofstream(dir / "sparse", std::ios::binary);
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), off_t{1} << 40), 0);  // 1 TiB stated, almost none on disk

  EXPECT_EQ(read_file(dir / "big"), big);
  // An empty file is a successful read of nothing, distinct from a missing one.
  EXPECT_EQ(read_file(dir / "empty"), "");
  using Kind = FileReadError::Kind;
  const struct {
    const char* name;
    Kind kind;
    const char* cause;
  } refused[] = {
      {"none", Kind::missing, "No such file or directory"},
      {"folder/none", Kind::missing, "No such file or directory"},
      // Only an absent name is missing: what lies behind a loop of links or
      // a file on the way was not reached, and must not be started afresh.
      {"big/below", Kind::unreadable, "Not a directory"},
      {"loop", Kind::unreadable, "Too many levels of symbolic links"},
      {"loop/below", Kind::unreadable, "Too many levels of symbolic links"},
      {"folder", Kind::unreadable, "Is a directory"},
      {"pipe", Kind::unreadable, ""},  // refused without waiting for a writer
      {"sparse", Kind::unreadable, "File too large"},  // not read into memory
  };
  // Each error must carry the full path and the system's reason. The pipe has an empty cause,
  // which any text contains, so there only the kind and the path are checked.
  for (const auto& r : refused) {
    auto read = read_file(dir / r.name);
    ASSERT_FALSE(read) << r.name;
    EXPECT_EQ(read.error().kind, r.kind) << r.name;
    EXPECT_THAT(read.error().text, HasSubstr((dir / r.name).string())) << r.name;
    EXPECT_THAT(read.error().text, HasSubstr(r.cause)) << r.name;
  }
}

TEST(ReplaceFile, ANewFileIsTheUsersOnlyAndAReplacedOneKeepsItsModeButTheOldDefault) {
  TempDir dir;
  const mode_t umask_before = ::umask(0);  // the mode must not depend on the umask
  // `before` is the mode of the existing file, or nullopt for none. Only 0644 is narrowed; 0666 is
  // wider and still kept, because the rule looks for that exact mode.
  const struct {
    const char* what;
    std::optional<mode_t> before;
    mode_t after;
  } cases[] = {
      {"new", std::nullopt, 0600},
      {"made by an earlier build", 0644, 0600},
      {"narrowed by the user", 0400, 0400},
      {"shared with the group on purpose", 0640, 0640},
      {"widened by the user", 0666, 0666},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.what;
    if (c.before) {
      std::ofstream(file) << "old";
      // Set by chmod, because with the umask at 0 the stream creates the file as 0666.
      ASSERT_EQ(::chmod(file.c_str(), *c.before), 0);
    }
    // Works for the 0400 file too: the rename needs write permission on the folder, not on the
    // file being replaced.
    ASSERT_TRUE(replace_file(file, "new")) << c.what;
    EXPECT_EQ(mode_of(file), c.after) << c.what;
    // The second replace starts from the mode the first one left, so 0644 became 0600 and must now
    // stay 0600.
    ASSERT_TRUE(replace_file(file, "newer")) << c.what;
    EXPECT_EQ(mode_of(file), c.after) << c.what << ": kept from then on";
    EXPECT_EQ(read_file(file), "newer");
  }
  ::umask(umask_before);
}

TEST(ReplaceFile, AStreamedReplaceWritesEveryPieceOrLeavesTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "export.csv";
  std::ofstream(file) << "old";

  // Three pieces in one run must join without gaps into "a,b\nc".
  ASSERT_TRUE(replace_file_streamed(file, [](const ReplaceWriter& write) -> std::expected<void, std::string> {
    for (const char* piece : {"a,", "b\n", "c"}) {
      if (auto written = write(piece); !written) return written;
    }
    return {};
  }));
  EXPECT_EQ(read_file(file), "a,b\nc");

  // Fails after a piece has already been written, so a temporary file with partial content exists
  // at that moment. The producer's own error must come back unchanged.
  auto failed = replace_file_streamed(file, [](const ReplaceWriter& write) -> std::expected<void, std::string> {
    (void)write("half of it");
    return std::unexpected(std::string("the rows ran out"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the rows ran out");
  // Still the content of the successful replace: the half-written piece never touched the target.
  EXPECT_EQ(read_file(file), "a,b\nc");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  // The folder may hold nothing but the target, which shows that both the finished and the failed
  // replace cleaned up.
  EXPECT_THAT(names, ::testing::ElementsAre("export.csv")) << "no temporary file left";
}

}  // namespace
}  // namespace plx::platform::os
