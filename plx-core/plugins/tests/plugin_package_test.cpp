#include "plx/core/plugin_package.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include <zstd.h>

#include "plx/fixtures/fixture_probe.hpp"
#include "plx/fixtures/scratch.hpp"
#include "plx/fixtures/zip_writer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using plx::core::extract_plugin_zip;
using plx::core::PackageFailure;
using plx::core::safe_entry_path;
using plx::fixtures::read_file;
using plx::fixtures::ScratchDir;
using plx::fixtures::write_file;

// Runs an archive tool without a shell; false when it is missing or fails.
bool run_tool(const fs::path& cwd, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct SafePathCase {
  const char* stored;
  std::optional<const char*> expected;
};
void PrintTo(const SafePathCase& c, std::ostream* os) { *os << c.stored; }

class SafeEntryPath : public ::testing::TestWithParam<SafePathCase> {};

TEST_P(SafeEntryPath, StaysBelowTheTop) {
  auto path = safe_entry_path(GetParam().stored);
  ASSERT_EQ(path.has_value(), GetParam().expected.has_value());
  if (path) {
    EXPECT_EQ(path->string(), *GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeEntryPath,
    ::testing::Values(SafePathCase{"lib/plugin.so", "lib/plugin.so"},
                      SafePathCase{"lib\\win\\plugin.so", "lib/win/plugin.so"},
                      SafePathCase{"./a/./b", "a/b"},
                      SafePathCase{"a/x/../b", "a/b"},
                      SafePathCase{"/etc/passwd", "etc/passwd"},
                      SafePathCase{"C:\\evil.so", "evil.so"},
                      SafePathCase{"C:evil.so", "C:evil.so"},
                      SafePathCase{"../evil.so", std::nullopt},
                      SafePathCase{"a/../../evil.so", std::nullopt},
                      SafePathCase{"bad\x01name", std::nullopt}));

TEST(PluginZipSafety, ClimbingNamesAndLinksAreNotExtracted) {
  ScratchDir scratch;
  const fs::path zip = scratch.path() / "evil.zip";
  const fs::path cache = scratch.path() / "plugins/.cache/evil";
  fs::create_directories(cache);
  plx::fixtures::write_stored_zip(zip, {{"../../outside.txt", "x"},
                                        {"sub/../../outside2.txt", "x"},
                                        {"/rooted.txt", "rooted"},
                                        {"link", "/etc/passwd", true},
                                        {"plugin.json", "{}"}});
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_FALSE(fs::exists(scratch.path() / "plugins/outside.txt"));
  EXPECT_FALSE(fs::exists(scratch.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(scratch.path() / "plugins/.cache/outside2.txt"));
  EXPECT_EQ(read_file(cache / "rooted.txt"), "rooted");
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "link")));
  EXPECT_EQ(read_file(cache / "plugin.json"), "{}");
}

TEST(PluginZipSafety, NeverWritesThroughALinkInTheCache) {
  ScratchDir scratch;
  const fs::path cache = scratch.path() / "cache";
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(cache);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, cache / "sub");
  fs::create_symlink(elsewhere / "target.txt", cache / "file.txt");
  const fs::path zip = scratch.path() / "p.zip";
  plx::fixtures::write_stored_zip(zip, {{"sub/inside.txt", "a"}, {"file.txt", "b"}});
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(PluginZipFailure, OpenAndReadFailuresAreTold) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "cache");
  auto missing = extract_plugin_zip(scratch.path() / "none.zip", scratch.path() / "cache");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, PackageFailure::Open);

  write_file(scratch.path() / "junk.zip", "this is not an archive");
  auto junk = extract_plugin_zip(scratch.path() / "junk.zip", scratch.path() / "cache");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().failure, PackageFailure::Read);
}

// A package with a real library, a manifest, a nested file and enough text to compress.
fs::path make_package_source(const fs::path& root) {
  const fs::path src = root / "src";
  fs::create_directories(src / "assets/deep");
  fs::copy_file(plx::fixtures::fixture_path("plx_fixture_echo_v2"), src / "echo.so");
  write_file(src / "plugin.json", R"({"id":"echo","path":"echo.so"})");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  write_file(src / "assets/deep/words.txt", text);
  return src;
}

class PluginZipMethod : public ::testing::TestWithParam<const char*> {};

TEST_P(PluginZipMethod, ExtractsEveryFileByteForByte) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  const fs::path zip = scratch.path() / "echo.zip";
  if (!run_tool(src, {"7zz", "a", "-tzip", std::string("-mm=") + GetParam(), zip.string(), "."})) {
    GTEST_SKIP() << "7zz cannot write " << GetParam();
  }
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  for (const char* file : {"echo.so", "plugin.json", "assets/deep/words.txt"}) {
    EXPECT_EQ(read_file(cache / file), read_file(src / file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PluginZipMethod,
                         ::testing::Values("Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd",
                                           "XZ"));

// No archive tool in Debian writes zstd ZIP entries (method 93), so the test compresses one itself.
TEST(PluginZipEntries, ZstdEntryExtractsByteForByte) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  const std::string library = read_file(src / "echo.so");
  std::string packed(ZSTD_compressBound(library.size()), '\0');
  const std::size_t n = ZSTD_compress(packed.data(), packed.size(), library.data(), library.size(), 3);
  ASSERT_FALSE(ZSTD_isError(n));
  packed.resize(n);
  const fs::path zip = scratch.path() / "echo.zip";
  plx::fixtures::write_stored_zip(
      zip, {{.name = "plugin.json", .data = read_file(src / "plugin.json")},
            {.name = "echo.so", .data = library, .method = 93, .compressed = packed}});
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_EQ(read_file(cache / "echo.so"), library);
  EXPECT_EQ(read_file(cache / "plugin.json"), read_file(src / "plugin.json"));
}

TEST(PluginZipEntries, EncryptedEntryIsSkippedAndTheRestExtracted) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  const fs::path zip = scratch.path() / "mixed.zip";
  ASSERT_TRUE(run_tool(src, {"7zz", "a", "-tzip", zip.string(), "plugin.json"}));
  ASSERT_TRUE(run_tool(src, {"7zz", "a", "-tzip", "-psecret", zip.string(), "echo.so"}));
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_EQ(read_file(cache / "plugin.json"), read_file(src / "plugin.json"));
  EXPECT_FALSE(fs::exists(cache / "echo.so"));
}

TEST(PluginZipEntries, FolderEntriesOfZipAreCreated) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  fs::create_directories(src / "empty");
  const fs::path zip = scratch.path() / "folders.zip";
  ASSERT_TRUE(run_tool(src, {"zip", "-r", zip.string(), "."}));
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_TRUE(fs::is_directory(cache / "empty"));
  EXPECT_EQ(read_file(cache / "assets/deep/words.txt"), read_file(src / "assets/deep/words.txt"));
}

}  // namespace
