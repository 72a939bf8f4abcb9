/*
 * Exercises, on real files in a scratch folder, how a plugin folder or a zip package becomes a
 * candidate with an id, an optional name and a library path, or is refused. The manifest table and
 * the folder tests call inspect_plugin_dir directly. The package tests go through
 * prepare_zip_plugin, which extracts into a folder under .cache named after the package and takes
 * the candidate from there. Several tests also look at the disk afterwards, because both functions
 * can change it: one deletes marked folders, the other fills and renews the cache.
 */
#include "plx/core/plugin_dir.hpp"

#include <gtest/gtest.h>

#include "plx/fixtures/scratch.hpp"
#include "plx/fixtures/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using plx::core::inspect_plugin_dir;
using plx::core::prepare_zip_plugin;
using plx::fixtures::read_file;
using plx::fixtures::ScratchDir;
using plx::fixtures::write_file;

struct ManifestCase {
  const char* name;
  std::string manifest;
  // Expected candidate: id, name ("" = none), library relative to the folder; no id = refused.
  std::optional<const char*> id;
  // The test reads an absent name as "", so this default cannot tell a missing name from an empty
  // one.
  const char* display_name = "";
  const char* dll = "lib.so";
};
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class PluginManifestRules : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(PluginManifestRules, DecideTheCandidate) {
  const auto& c = GetParam();
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "folder-id";
  // Both libraries exist, so a row such as "sub/../lib.so" is refused for the form of its path and
  // not for a missing file.
  write_file(dir / "lib.so", "");
  write_file(dir / "sub/lib.so", "");
  write_file(dir / "plugin.json", c.manifest);

  auto candidate = inspect_plugin_dir(fs::directory_entry(dir));

  ASSERT_EQ(candidate.has_value(), c.id.has_value());
  if (!candidate) return;
  EXPECT_EQ(candidate->id, *c.id);
  EXPECT_EQ(candidate->name.value_or(""), c.display_name);
  // Both sides are normalised, so that "./sub/lib.so" in the manifest matches "sub/lib.so" in the
  // table.
  EXPECT_EQ(fs::weakly_canonical(candidate->dll_path), fs::weakly_canonical(dir / c.dll));
}

// Accepted rows without an id in the manifest, or with an empty or null one, expect the folder's
// name, "folder-id". The array form gives id, path and name by position. Giving both "path" and
// "entry" is refused even when they agree, and ".." is refused even where the path would stay
// inside the folder.
INSTANTIATE_TEST_SUITE_P(
    Manifests, PluginManifestRules,
    ::testing::Values(
        ManifestCase{"full", R"({"id":"reader","path":"lib.so","name":"Reader"})", "reader", "Reader"},
        ManifestCase{"byte_order_mark", "\xEF\xBB\xBF{\"id\":\"reader\",\"path\":\"lib.so\"}", "reader"},
        ManifestCase{"entry_alias", R"({"entry":"lib.so"})", "folder-id"},
        ManifestCase{"path_and_entry", R"({"path":"lib.so","entry":"lib.so"})", std::nullopt},
        ManifestCase{"missing_path", R"({"id":"reader"})", std::nullopt},
        ManifestCase{"empty_id_and_name", R"({"id":"","path":"lib.so","name":""})", "folder-id"},
        ManifestCase{"null_id", R"({"id":null,"path":"lib.so","version":"1.0"})", "folder-id"},
        ManifestCase{"array_form", R"(["reader","lib.so","Reader"])", "reader", "Reader"},
        ManifestCase{"duplicate_key", R"({"id":"a","id":"b","path":"lib.so"})", std::nullopt},
        ManifestCase{"trailing_text", R"({"path":"lib.so"} x)", std::nullopt},
        ManifestCase{"absolute", R"({"path":"/usr/lib/lib.so"})", std::nullopt},
        ManifestCase{"backslash_root", R"({"path":"\\lib.so"})", std::nullopt},
        ManifestCase{"drive_letter", R"({"path":"C:lib.so"})", std::nullopt},
        ManifestCase{"traversal_inside", R"({"path":"sub/../lib.so"})", std::nullopt},
        ManifestCase{"dot_prefix", R"({"path":"./sub/lib.so"})", "folder-id", "", "sub/lib.so"},
        ManifestCase{"id_with_slash", R"({"id":"a/b","path":"lib.so"})", std::nullopt},
        ManifestCase{"id_climbing", R"({"id":"..","path":"lib.so"})", std::nullopt},
        ManifestCase{"id_with_control", "{\"id\":\"a\\u0001\",\"path\":\"lib.so\"}", std::nullopt},
        ManifestCase{"missing_library", R"({"path":"absent.so"})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginFolder, FoldersThatAreNeverInspected) {
  ScratchDir scratch;
  const std::string manifest = R"({"path":"lib.so"})";
  for (const char* name : {".cache", ".uninstall-old", "real"}) {
    write_file(scratch.path() / name / "plugin.json", manifest);
    write_file(scratch.path() / name / "lib.so", "");
  }
  // The link points to a folder that is accepted under its own name, so its refusal is due to the
  // link alone.
  fs::create_directory_symlink(scratch.path() / "real", scratch.path() / "linked");
  write_file(scratch.path() / "file.txt", "");

  for (const char* name : {".cache", ".uninstall-old", "linked", "file.txt"}) {
    EXPECT_FALSE(inspect_plugin_dir(fs::directory_entry(scratch.path() / name))) << name;
  }
  EXPECT_TRUE(inspect_plugin_dir(fs::directory_entry(scratch.path() / "real")));
}

TEST(PluginFolder, ManifestThatIsAFolderIsRefused) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "odd";
  fs::create_directories(dir / "plugin.json");
  write_file(dir / "lib.so", "");
  EXPECT_FALSE(inspect_plugin_dir(fs::directory_entry(dir)));
}

// The folder holds a valid manifest and a library, so it is the marker that decides. Inspecting
// has a side effect here: the whole folder is gone afterwards.
TEST(PluginFolder, DeletedMarkerRemovesTheFolder) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "old";
  write_file(dir / "plugin.json", R"({"path":"lib.so"})");
  write_file(dir / ".deleted.plugin.json", "{}");
  write_file(dir / "lib.so", "");
  EXPECT_FALSE(inspect_plugin_dir(fs::directory_entry(dir)));
  EXPECT_FALSE(fs::exists(dir));
}

class PluginPackage : public ::testing::Test {
 protected:
  fs::path plugins() const { return scratch_.path() / "plugins"; }
  fs::path cache(const char* stem) const { return plugins() / ".cache" / stem; }
  std::optional<plx::core::PluginCandidate> prepare(const char* file) const {
    return prepare_zip_plugin(fs::directory_entry(plugins() / file));
  }
  // The library is plain text, which is enough because a candidate is accepted without loading it;
  // the text tells one package version from the next. A second call with the same file name
  // replaces the archive.
  void package(const char* file, std::string manifest, std::string library = "v1") const {
    fs::create_directories(plugins());
    plx::fixtures::write_stored_zip(plugins() / file,
                                    {{"plugin.json", std::move(manifest)}, {"lib.so", std::move(library)}});
  }

  ScratchDir scratch_;
};

// Prepares one package three times in a row, each time on the cache the last one left: first
// extraction, reuse, renewal.
TEST_F(PluginPackage, ExtractsOnceAndAgainOnlyWhenMarked) {
  package("reader.zip", R"({"path":"lib.so","name":"Reader"})", "v1");
  auto first = prepare("reader.zip");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "reader");
  EXPECT_EQ(first->name, "Reader");
  EXPECT_EQ(first->dll_path, cache("reader") / "lib.so");
  EXPECT_EQ(read_file(cache("reader") / "lib.so"), "v1");

  // A new package without a marker: the cache is used as it is.
  package("reader.zip", R"({"path":"lib.so"})", "v2");
  ASSERT_TRUE(prepare("reader.zip"));
  EXPECT_EQ(read_file(cache("reader") / "lib.so"), "v1");

  // With the marker the cache is renewed and the marker removed; stale files go with it.
  write_file(cache("reader") / "stale.txt", "");
  // The marker's name ends in the package's stem, and it lies beside the package, not in the
  // cache.
  write_file(plugins() / ".force-update-reader", "");
  ASSERT_TRUE(prepare("reader.zip"));
  EXPECT_EQ(read_file(cache("reader") / "lib.so"), "v2");
  EXPECT_FALSE(fs::exists(cache("reader") / "stale.txt"));
  EXPECT_FALSE(fs::exists(plugins() / ".force-update-reader"));
}

TEST_F(PluginPackage, WhichFilesArePackages) {
  package("UPPER.ZIP", R"({"path":"lib.so"})");
  package(".hidden.zip", R"({"path":"lib.so"})");
  package("..zip", R"({"path":"lib.so"})");
  fs::create_directories(plugins() / "folder.zip");

  auto upper = prepare("UPPER.ZIP");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->id, "UPPER");
  EXPECT_FALSE(prepare(".hidden.zip"));
  // The stem here is ".", which would make the cache folder .cache itself.
  EXPECT_FALSE(prepare("..zip"));
  EXPECT_FALSE(prepare("folder.zip"));
  EXPECT_FALSE(fs::exists(plugins() / ".cache/.hidden"));
}

// The manifest is looked for among the extracted files, so this refusal leaves the cache folder
// behind, unlike that of an archive which cannot be read.
TEST_F(PluginPackage, ArchiveWithoutManifestIsExtractedThenRefused) {
  fs::create_directories(plugins());
  plx::fixtures::write_stored_zip(plugins() / "bare.zip", {{"lib.so", "x"}});
  EXPECT_FALSE(prepare("bare.zip"));
  EXPECT_EQ(read_file(cache("bare") / "lib.so"), "x");
}

TEST_F(PluginPackage, ManifestThatIsAFolderIsRefused) {
  fs::create_directories(plugins());
  // An entry name that ends in a slash is a folder in a zip, so plugin.json comes out as a
  // directory.
  plx::fixtures::write_stored_zip(plugins() / "odd.zip",
                                  {{"plugin.json/", ""}, {"plugin.json/inner.txt", "x"}, {"lib.so", "x"}});
  EXPECT_FALSE(prepare("odd.zip"));
  EXPECT_TRUE(fs::is_directory(cache("odd") / "plugin.json"));
}

TEST_F(PluginPackage, UnreadableArchiveLeavesNoCache) {
  write_file(plugins() / "junk.zip", "not a zip");
  EXPECT_FALSE(prepare("junk.zip"));
  EXPECT_FALSE(fs::exists(cache("junk")));
}

// The marker asks for a renewal, so the existing cache path is not simply reused. The result of
// the call is left open; what counts is that nothing lands in the link's target.
TEST_F(PluginPackage, CacheThatIsALinkIsNotWrittenThrough) {
  package("reader.zip", R"({"path":"lib.so"})");
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(plugins() / ".cache");
  fs::create_directory_symlink(elsewhere, cache("reader"));
  write_file(plugins() / ".force-update-reader", "");

  prepare("reader.zip");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(PluginPackage, CacheRootThatIsALinkIsNeitherClearedNorWritten) {
  package("reader.zip", R"({"path":"lib.so"})");
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  // This file lies where the cache of "reader" would be: clearing through the link would delete
  // it, and extracting would put lib.so beside it.
  write_file(elsewhere / "reader" / "keep.txt", "kept");
  fs::create_directory_symlink(elsewhere, plugins() / ".cache");
  write_file(plugins() / ".force-update-reader", "");

  EXPECT_FALSE(prepare("reader.zip"));
  EXPECT_EQ(read_file(elsewhere / "reader" / "keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(elsewhere / "reader" / "lib.so"));
}

}  // namespace
