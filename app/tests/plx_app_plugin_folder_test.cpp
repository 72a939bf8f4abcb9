// The plugins folder: what the scan lists, the cache lookup, the start-up
// clean-up of pending uninstalls and the plain-name rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core_harness.hpp"
#include "plugin_folder_support.hpp"
#include "plx/app/updates/plugin_folder.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
using fixtures::write_file;
using testing::FailingOps;
using testing::make_extracted_package;
using testing::make_folder_plugin;
using testing::manifest_json;
using testing::tree;

// Indexes a scan result by id. emplace keeps the first plugin of an id and drops later ones
// silently, so a caller that must rule out duplicates has to compare the sizes.
std::map<std::string, InstalledPlugin> by_id(const std::vector<InstalledPlugin>& plugins) {
  std::map<std::string, InstalledPlugin> out;
  for (const auto& p : plugins) out.emplace(p.id, p);
  return out;
}

// Checks the scan against a folder holding every case at once, so one bad or hidden entry must not
// stop the rest from being listed.
TEST(PluginFolderScan, ListsWhatTheLoaderWouldLoadAndNothingPending) {
  fixtures::ScratchDir scratch;
  const fs::path p = scratch.path() / "plugins";
  auto& logs = core::testing::logs();
  // Folder and package of one id: the folder wins whichever is listed first.
  make_folder_plugin(p, "a-folder", manifest_json("a", "A folder", "1.0.0", "beta"));
  // The package has the higher version, 2.0.0 against 1.0.0, and still loses: the kind of plugin
  // decides, not the version.
  make_extracted_package(p, "a", manifest_json("a", "A package", "2.0.0"));
  // The file name and the id differ here; the plugin is listed under "z", the id in its manifest.
  make_extracted_package(p, "zipped", manifest_json("z", "Zipped"));
  // The extension counts in upper case too, and the cache folder is looked up under the file name
  // without it.
  write_file(p / "UPPER.ZIP", "package");
  write_file(p / ".cache" / "UPPER" / "plugin.json", manifest_json("upper", "Upper"));
  write_file(p / "bom" / "plugin.json", "\xEF\xBB\xBF" + manifest_json("bom", "Bom"));
  write_file(p / "nulls" / "plugin.json",
             R"({"id":"nulls","name":"Nulls","version":null,"channel":null})");
  // Not listed:
  write_file(p / "no-name" / "plugin.json", R"({"id":"no-name"})");
  write_file(p / "no-id" / "plugin.json", R"({"name":"No id"})");
  // A version may be missing or null but not a number; a wrong type drops the whole plugin.
  write_file(p / "number" / "plugin.json", R"({"id":"number","name":"N","version":1})");
  write_file(p / "trailing" / "plugin.json", manifest_json("trailing", "T") + " x");
  // The array holds values in the order of the plugin's fields, which a reader that fills fields
  // by position would accept.
  write_file(p / "array" / "plugin.json", R"(["array","Array",null,null])");
  write_file(p / ".hidden" / "plugin.json", manifest_json("hidden", "Hidden"));
  write_file(p / "retired" / ".deleted.plugin.json", manifest_json("retired", "Retired"));
  // A package with no cache folder has no manifest the scan could read, so it cannot be listed
  // until it has been extracted.
  write_file(p / "unextracted.zip", "package");
  make_folder_plugin(p, "pending", manifest_json("pending", "Pending"));
  // A pending uninstall is a name made of ".uninstall-" and the plugin's. It hides the plugin both
  // as an empty marker file, as here, and as a folder, as for "moved" below.
  write_file(p / ".uninstall-pending", "");
  make_extracted_package(p, "moved", manifest_json("moved", "Moved"));
  fs::create_directories(p / ".uninstall-moved");

  auto scanned = scan_plugin_dir(p);
  ASSERT_TRUE(scanned.has_value()) << scanned.error();
  const auto plugins = by_id(*scanned);
  // Equal sizes show that by_id dropped nothing, so the scan itself gave each id once.
  EXPECT_EQ(scanned->size(), plugins.size());
  std::vector<std::string> ids;
  for (const auto& [id, _] : plugins) ids.push_back(id);
  // A std::map runs in key order, so this comparison does not depend on the order in which the
  // system lists the folder.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "bom", "nulls", "upper", "z"}));
  EXPECT_EQ(plugins.at("a"), (InstalledPlugin{"a", "A folder", "1.0.0", "beta"}));
  EXPECT_EQ(plugins.at("nulls"), (InstalledPlugin{"nulls", "Nulls", std::nullopt, std::nullopt}));
  EXPECT_EQ(plugins.at("z").name, "Zipped");

  const auto warnings =
      logs.with_message("plugin.json に name フィールドがないためプラグインをスキップします");
  // Of all the entries left out, only the one with an id but no name gives this warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].text_field("id"), "no-name");
  EXPECT_EQ(warnings[0].text_field("path"), (p / "no-name" / "plugin.json").string());
}

// No plugins folder means no plugins installed and is a success. Something that is there but
// cannot be listed is an error, so that it is not mistaken for an empty folder.
TEST(PluginFolderScan, MissingFolderIsEmptyAndUnlistableFolderIsAnError) {
  fixtures::ScratchDir scratch;
  auto missing = scan_plugin_dir(scratch.path() / "plugins");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  write_file(scratch.path() / "file", "not a folder");
  auto unlistable = scan_plugin_dir(scratch.path() / "file");
  ASSERT_FALSE(unlistable.has_value());
  EXPECT_TRUE(unlistable.error().starts_with("Failed to read plugin directory: "))
      << unlistable.error();
}

// The lookup reads the manifests instead of trusting folder names, and returns the bare name of
// the cache folder, not its path.
TEST(PluginFolderCache, FindsTheCacheFolderByTheIdInside) {
  fixtures::ScratchDir scratch;
  const fs::path p = scratch.path();
  make_extracted_package(p, "old-name", manifest_json("a", "A"));
  // Holds the same id under a pending-uninstall name. It must be passed over whichever of the two
  // folders is listed first.
  write_file(p / ".cache" / ".uninstall-a" / "plugin.json", manifest_json("a", "A"));
  EXPECT_EQ(find_cache_dir_for_id(p, "a"), "old-name");
  EXPECT_EQ(find_cache_dir_for_id(p, "b"), std::nullopt);
  EXPECT_EQ(find_cache_dir_for_id(scratch.path() / "none", "a"), std::nullopt);
}

// Three things are finished here: folders moved aside, folders named by a marker file, and cache
// folders with the pending prefix. All else, including ordinary cache folders, has to survive.
TEST(PluginFolderCleanup, FinishesPendingUninstallsAndTouchesNothingElse) {
  fixtures::ScratchDir scratch;
  const fs::path p = scratch.path() / "plugins";
  auto& logs = core::testing::logs();
  make_folder_plugin(p, ".uninstall-moved", manifest_json("moved", "Moved"));
  make_folder_plugin(p, "marked", manifest_json("marked", "Marked"));
  write_file(p / ".uninstall-marked", "");
  write_file(p / ".uninstall-gone", "");  // its folder is gone already
  // With nothing after the prefix, the folder it names would be the plugins folder itself, so
  // acting on this marker would remove every plugin.
  write_file(p / ".uninstall-", "");      // names nothing
  make_folder_plugin(p, "kept", manifest_json("kept", "Kept"));
  write_file(p / ".cache" / ".uninstall-cached" / "plugin.json", "{}");
  write_file(p / ".cache" / "kept-cache" / "plugin.json", "{}");

  cleanup_pending_uninstalls(p);

  // The whole tree is compared, so both a leftover and a wrongly removed file fail the test.
  // Folders appear with a trailing slash.
  EXPECT_EQ(tree(p),
            (std::set<std::string>{".cache/", ".cache/kept-cache/", ".cache/kept-cache/plugin.json",
                                   ".uninstall-", "kept/", "kept/lib.so", "kept/plugin.json"}));
  EXPECT_EQ(logs.with_message("Cleaning up pending uninstall directory").size(), 1u);
  const auto marker_logs = logs.with_message("Cleaning up plugin directory from uninstall marker");
  // One entry for "marked" and one for "gone", whose marker is cleared although there was no
  // folder left to remove; the nameless marker logs none.
  ASSERT_EQ(marker_logs.size(), 2u);
  EXPECT_EQ(logs.with_message("Cleaning up pending uninstall cache directory").size(), 1u);
}

// A folder that is still in use must stay pending, not be forgotten.
TEST(PluginFolderCleanup, WhatCannotBeRemovedWaitsForTheNextStart) {
  fixtures::ScratchDir scratch;
  const fs::path p = scratch.path() / "plugins";
  make_folder_plugin(p, "marked", manifest_json("marked", "Marked"));
  write_file(p / ".uninstall-marked", "");
  make_folder_plugin(p, ".uninstall-moved", manifest_json("moved", "Moved"));

  FailingOps ops;
  ops.remove_fails = {p / "marked", p / ".uninstall-moved"};
  cleanup_pending_uninstalls(p, ops);
  // The marker is the only record that "marked" is to go. Removing it while the folder remains
  // would bring the plugin back at the next scan.
  EXPECT_TRUE(fs::exists(p / ".uninstall-marked"));
  EXPECT_TRUE(fs::exists(p / "marked" / "lib.so"));
  EXPECT_TRUE(fs::exists(p / ".uninstall-moved" / "lib.so"));

  // Called without the failing operations, so the removals now go through.
  cleanup_pending_uninstalls(p);  // the next start
  EXPECT_EQ(tree(p), std::set<std::string>{});
}

// Three links lead outside: one inside a folder to be removed, one in place of the cache folder,
// and one named by a marker. Removal may take away links but must not pass through them.
TEST(PluginFolderCleanup, FollowsNoLinkOutOfThePluginsFolder) {
  fixtures::ScratchDir scratch;
  const fs::path p = scratch.path() / "plugins";
  const fs::path outside = scratch.path() / "outside";
  write_file(outside / "precious", "keep");
  // Has the pending prefix, so a clean-up that listed .cache through the link would find this
  // folder and delete it.
  write_file(outside / ".uninstall-x" / "precious", "keep");
  fs::create_directories(p / ".uninstall-linked");
  fs::create_directory_symlink(outside, p / ".uninstall-linked" / "link");
  fs::create_directory_symlink(outside, p / ".cache");  // the whole cache folder is a link
  fs::create_directory_symlink(outside, p / "elsewhere");
  write_file(p / ".uninstall-elsewhere", "");

  cleanup_pending_uninstalls(p);

  EXPECT_FALSE(fs::exists(p / ".uninstall-linked"));
  EXPECT_EQ(fixtures::read_file(outside / "precious"), "keep");
  EXPECT_EQ(fixtures::read_file(outside / ".uninstall-x" / "precious"), "keep");
  // The link P/elsewhere is removed as a name; its target stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p / "elsewhere")));
  // The marker has done its work once the link is gone, so it goes as well.
  EXPECT_FALSE(fs::exists(p / ".uninstall-elsewhere"));
}

// A plain name can be joined to a folder and still name something directly inside it. Non-ASCII
// letters and inner spaces are allowed; separators, control characters, the empty name and a
// leading dot are not. The dot rule also keeps out names such as .cache and the .uninstall-
// markers.
TEST(PluginFolderNames, PlainNames) {
  struct Case {
    std::string text;
    bool plain;
  };
  // The strings with a zero byte give their length, since the constructor would otherwise stop at
  // that byte. To a system call "..\0" is just "..", which is why comparing with ".." alone is not
  // enough.
  const std::vector<Case> cases = {
      {"sitereader", true},
      {"1.2.0-beta.1", true},
      {"名前", true},
      {"a b", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b", false},
      {"a\\b", false},
      {"/abs", false},
      {std::string("..\0", 3), false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\x7f", false},
      {"tab\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_name(c.text), c.plain) << '"' << c.text << '"';
}

}  // namespace
}  // namespace plx::app
