// Uninstalling a plugin from a temporary plugins folder, in each installed
// form, and with the removals failing as they do while a library is in use.

#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "plugin_folder_support.hpp"
#include "plx/app/updates/plugin_folder.hpp"
#include "plx/app/updates/plugin_install.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
using fixtures::write_file;
using testing::FailingOps;
using testing::make_extracted_package;
using testing::make_folder_plugin;
using testing::manifest_json;
using testing::tree;

// Runs uninstall_plugin on a scratch plugins folder, with file operations that fail for the paths
// a test names. The tests then compare the folder tree, the log records and the scan's result, and
// call cleanup_pending_uninstalls to play the next start. gtest builds a new fixture for each
// test, so neither folders nor failures carry over from one to another.
class PluginUninstall : public ::testing::Test {
 protected:
  PluginChangeResult uninstall(const std::string& id) {
    // Each call gets a fresh PluginChanges but the same ops, so failures set between two calls
    // apply to the second.
    return uninstall_plugin({plugins, std::make_shared<PluginChanges>(), &ops}, id);
  }
  // Also false when the scan itself fails.
  bool listed(const std::string& id) {
    auto scanned = scan_plugin_dir(plugins);
    return scanned &&
           std::any_of(scanned->begin(), scanned->end(), [&](const auto& p) { return p.id == id; });
  }

  // Must stay declared before plugins, whose initializer reads its path; members are initialized
  // in the order of their declaration.
  fixtures::ScratchDir scratch;
  fs::path plugins = scratch.path() / "plugins";
  // Its lists hold the exact paths that refuse an operation. Assigning a list replaces the earlier
  // one, and a list left alone stays in force for later calls in the same test.
  FailingOps ops;
};

TEST_F(PluginUninstall, RemovesEachInstalledForm) {
  // An empty error means that the uninstall must succeed.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> install;
    std::optional<std::string> error;
  };
  // The package named "old" carries the id "a" in its manifest, so it has to be found by id. The
  // unextracted "a.zip" holds no real archive, so there only the file name can give the id.
  const std::vector<Case> cases = {
      {"package",
       [](const fs::path& p) { make_extracted_package(p, "a", manifest_json("a", "A")); },
       std::nullopt},
      {"older package name",
       [](const fs::path& p) { make_extracted_package(p, "old", manifest_json("a", "A")); },
       std::nullopt},
      {"package not extracted yet", [](const fs::path& p) { write_file(p / "a.zip", "package"); },
       std::nullopt},
      {"folder", [](const fs::path& p) { make_folder_plugin(p, "a", manifest_json("a", "A")); },
       std::nullopt},
      {"folder and package",
       [](const fs::path& p) {
         make_folder_plugin(p, "a", manifest_json("a", "A"));
         // Both forms share one id, and a single uninstall has to remove the two of them.
         make_extracted_package(p, "a", manifest_json("a", "A"));
       },
       std::nullopt},
      {"only a cache",
       [](const fs::path& p) {
         // A cache without its package does not count as installed, so the call reports an error;
         // the tree check below still expects the stray cache to be gone.
         write_file(p / ".cache" / "a" / "plugin.json", manifest_json("a", "A"));
       },
       "Plugin 'a' is not installed."},
      {"nothing", [](const fs::path& p) { fs::create_directories(p); },
       "Plugin 'a' is not installed."},
  };
  for (const auto& c : cases) {
    fs::remove_all(plugins);
    // Plugin "b" is a bystander that must survive each case. It also puts the cache folder into
    // the snapshot, so that folder's presence is no difference.
    make_extracted_package(plugins, "b", manifest_json("b", "B"));
    const auto others = tree(plugins);
    c.install(plugins);
    auto& logs = core::testing::logs();
    const auto result = uninstall("a");
    if (c.error) {
      EXPECT_EQ(result, std::unexpected(*c.error)) << c.name;
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    }
    EXPECT_EQ(tree(plugins), others) << c.name;
    for (const auto& e : logs.all())
      EXPECT_LT(e.level, log::Level::warn) << c.name << ": " << e.message;
  }
}

TEST_F(PluginUninstall, AFolderInUseIsMovedAsideAndRemovedAtTheNextStart) {
  make_folder_plugin(plugins, "a", manifest_json("a", "A"));
  ops.remove_fails = {plugins / "a"};
  auto& logs = core::testing::logs();
  ASSERT_TRUE(uninstall("a").has_value());
  EXPECT_FALSE(fs::exists(plugins / "a"));
  EXPECT_TRUE(fs::exists(plugins / ".uninstall-a" / "lib.so"));
  EXPECT_EQ(
      logs.with_message(
              "プラグインディレクトリの即時削除に失敗（DLL ロック中の可能性）、リネームを試みます")
          .size(),
      1u);
  EXPECT_EQ(logs.with_message("プラグインディレクトリをリネームしました。次回起動時に削除されます")
                .size(),
            1u);
  // The moved folder still holds the plugin's files, so the scan has to pass over it.
  EXPECT_FALSE(listed("a"));

  // The cleanup is not given ops, so the failures set above do not reach it, as when the library
  // is free again.
  cleanup_pending_uninstalls(plugins);
  EXPECT_EQ(tree(plugins), std::set<std::string>{});
}

TEST_F(PluginUninstall, AFolderThatCannotBeMovedIsMarkedForTheNextStart) {
  make_folder_plugin(plugins, "a", manifest_json("a", "A"));
  ops.remove_fails = {plugins / "a"};
  ops.rename_fails = {plugins / "a"};
  auto& logs = core::testing::logs();
  ASSERT_TRUE(uninstall("a").has_value());
  EXPECT_TRUE(fs::exists(plugins / "a" / "lib.so"));
  // The marker bears the name the moved folder would have had, but is a file. It is empty because
  // its name already tells which plugin to remove.
  EXPECT_TRUE(fs::is_regular_file(plugins / ".uninstall-a"));
  EXPECT_EQ(fs::file_size(plugins / ".uninstall-a"), 0u);
  EXPECT_EQ(
      logs.with_message(
              "リネームにも失敗。アンインストールマーカーファイルを作成して次回起動時に再試行")
          .size(),
      1u);
  // The plugin's folder is still complete here; the marker alone keeps it out of the list.
  EXPECT_FALSE(listed("a"));

  cleanup_pending_uninstalls(plugins);
  // Both the marker and the folder it stands for must go.
  EXPECT_EQ(tree(plugins), std::set<std::string>{});
}

TEST_F(PluginUninstall, FailuresThatFailTheCommand) {
  // The package cannot be deleted: nothing else is touched.
  make_folder_plugin(plugins, "a", manifest_json("a", "A"));
  // The plugin is installed in both forms so that the order shows: the package goes first, then
  // the folder, then the cache.
  make_extracted_package(plugins, "a", manifest_json("a", "A"));
  const auto before = tree(plugins);
  ops.remove_fails = {plugins / "a.zip"};
  EXPECT_EQ(uninstall("a"),
            std::unexpected(std::string("Failed to remove plugin 'a': Device or resource busy")));
  EXPECT_EQ(tree(plugins), before);

  // Folder, move and marker all fail: the cache is left alone.
  ops.remove_fails = {plugins / "a"};
  ops.rename_fails = {plugins / "a"};
  ops.write_fails = {plugins / ".uninstall-a"};
  EXPECT_EQ(uninstall("a"),
            std::unexpected(
                std::string("Failed to queue plugin 'a' for removal: Device or resource busy")));
  // What was removed before the failure is not put back: the command fails, yet the package is
  // gone.
  EXPECT_FALSE(fs::exists(plugins / "a.zip"));
  EXPECT_TRUE(fs::exists(plugins / "a" / "lib.so"));
  EXPECT_TRUE(fs::exists(plugins / ".cache" / "a" / "plugin.json"));
}

TEST_F(PluginUninstall, ACacheInUseIsMovedAsideOrLeftWithAWarning) {
  make_extracted_package(plugins, "a", manifest_json("a", "A"));
  ops.remove_fails = {plugins / ".cache" / "a"};
  ASSERT_TRUE(uninstall("a").has_value());
  // A cache is moved aside within the cache folder, so the cleanup has to look there as well as in
  // the plugins folder.
  EXPECT_TRUE(fs::exists(plugins / ".cache" / ".uninstall-a" / "plugin.json"));
  cleanup_pending_uninstalls(plugins);
  EXPECT_EQ(tree(plugins), std::set<std::string>{".cache/"});

  make_extracted_package(plugins, "a", manifest_json("a", "A"));
  // The cache's removal still fails from the first half, so now neither way is open. The command
  // succeeds all the same, because the package is already gone and a cache alone is not listed.
  ops.rename_fails = {plugins / ".cache" / "a"};
  auto& logs = core::testing::logs();
  ASSERT_TRUE(uninstall("a").has_value());
  EXPECT_TRUE(fs::exists(plugins / ".cache" / "a" / "plugin.json"));
  EXPECT_EQ(
      logs.with_message(
              "キャッシュのリネームにも失敗。次回起動時に手動クリーンアップが必要な場合があります")
          .size(),
      1u);
  EXPECT_FALSE(listed("a"));
}

TEST_F(PluginUninstall, NeverFollowsALinkOutOfThePluginsFolder) {
  const fs::path outside = scratch.path() / "outside";
  write_file(outside / "precious", "keep");
  // This manifest makes the link look like an installed folder plugin with the id "a".
  write_file(outside / "plugin.json", manifest_json("a", "A"));
  fs::create_directories(plugins);
  fs::create_directory_symlink(outside, plugins / "a");  // the folder plugin is a link
  ASSERT_TRUE(uninstall("a").has_value());
  // symlink_status looks at the link itself; a plain exists would follow it and also be false for
  // a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugins / "a")));
  EXPECT_EQ(fixtures::read_file(outside / "precious"), "keep");

  // A cache folder that is a link: the link goes, what it points to stays.
  write_file(plugins / "b.zip", "package");
  fs::create_directories(plugins / ".cache");
  fs::create_directory_symlink(outside, plugins / ".cache" / "b");
  ASSERT_TRUE(uninstall("b").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugins / ".cache" / "b")));
  EXPECT_EQ(fixtures::read_file(outside / "precious"), "keep");
}

}  // namespace
}  // namespace plx::app
