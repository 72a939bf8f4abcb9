// Installing, updating and uninstalling plugins on temporary plugins folders:
// installs against the local test registry with the real core and loader;
// failures injected through the folder-operation seam.

#include <gtest/gtest.h>

#include <atomic>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/run_sync.hpp>

#include "core_harness.hpp"
#include "plugin_folder_support.hpp"
#include "plx/app/updates/plugin_folder.hpp"
#include "plx/app/updates/plugin_install.hpp"
#include "registry_plugins.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
namespace actor = platform::actor;
using fixtures::read_file;
using fixtures::write_file;
using testing::FailingOps;
using testing::make_extracted_package;
using testing::make_folder_plugin;
using testing::manifest_json;
using testing::tree;

// The real plugin library that goes into each published package, so that the loader has something
// it can load.
const fs::path echo_library = fs::path(PLX_FIXTURE_DIR) / "plx_fixture_echo_v2.so";

// The real core, counting the rescans asked of it and keeping the plugins
// folder as it was when each was asked.
class RescanCountingCore final : public CoreHandle {
 public:
  explicit RescanCountingCore(std::shared_ptr<CoreHandle> inner) : inner_(std::move(inner)) {}

  // This is a plain function, not a coroutine, so the folder is recorded at the moment of the
  // call, before the real core can extract packages or remove the marker. The records must also
  // come before dir is moved from.
  Answer<void> rescan_plugins(fs::path dir, std::shared_ptr<core::PluginManager> manager) override {
    ++rescans;
    folder_at_rescan = tree(dir);
    marker_at_rescan = read_file(dir / ".force-update-echo");
    // Checked after the recording, so a refused rescan is counted as well and its folder can still
    // be inspected.
    if (closed) return closed_answer();
    return inner_->rescan_plugins(std::move(dir), std::move(manager));
  }
  // From here on the calls are handed to the real core unchanged; only the rescan is observed.
  void post_window_state(const MainWindowState& s) override { inner_->post_window_state(s); }
  Answer<void> shutdown_all_plugins(std::chrono::steady_clock::duration limit) override {
    return inner_->shutdown_all_plugins(limit);
  }
  Answer<std::vector<core::LogicalPluginInfo>> plugins() override { return inner_->plugins(); }
  Answer<core::MessageOutcome> page_message(common::Message m) override {
    return inner_->page_message(std::move(m));
  }
  Answer<std::vector<core::Connection>> connections() override { return inner_->connections(); }
  Answer<std::vector<core::SiteEntry>> sites() override { return inner_->sites(); }
  Answer<std::vector<core::BrowserEntry>> browsers() override { return inner_->browsers(); }
  Answer<core::Outcome> remove_connection(common::Uuid id) override {
    return inner_->remove_connection(id);
  }
  Answer<core::Outcome> rename_connection(common::Uuid id, std::string n) override {
    return inner_->rename_connection(id, std::move(n));
  }
  Answer<core::Outcome> reorder_connections(std::vector<common::Uuid> ids) override {
    return inner_->reorder_connections(std::move(ids));
  }
  Answer<core::Outcome> set_connection_site(common::Uuid id, std::string site) override {
    return inner_->set_connection_site(id, std::move(site));
  }
  Answer<void> update_connection_settings(core::UpdateConnectionSettings s) override {
    return inner_->update_connection_settings(std::move(s));
  }
  Answer<std::optional<std::string>> detect_url(
      std::string url, std::chrono::steady_clock::duration limit) override {
    return inner_->detect_url(std::move(url), limit);
  }

  std::atomic<int> rescans{0};
  // Unlike the counter, this set and the marker text are not atomic; they are to be read once the
  // install has returned.
  std::set<std::string> folder_at_rescan;
  std::string marker_at_rescan;
  // Set by a test to have the rescan answered as if the core had already stopped.
  bool closed = false;

 private:
  // Kept apart because a co_return inside rescan_plugins would turn that whole function into a
  // coroutine and delay its recording.
  static Answer<void> closed_answer() {
    co_return std::unexpected(actor::RequestError::mailbox_closed);
  }
  std::shared_ptr<CoreHandle> inner_;
};

// Lets a member initializer create a folder and hand it on in one expression, so the folder exists
// before the registry is constructed on it.
fs::path made(fs::path folder) {
  fs::create_directories(folder);
  return folder;
}

// Wires an install context to a real core, a local registry and folder operations that a test can
// make fail. Tests set the failures or hooks on ops, publish a version, run install and then look
// at the folder, the log and the recorded rescan.
class PluginInstall : public ::testing::Test {
 protected:
  PluginInstall() {
    // Only the download base is made. The plugins folder is not, so a test that puts nothing there
    // first installs into a folder that does not exist yet.
    fs::create_directories(temp);
    // The context holds a plain pointer to ops, so the fixture has to keep ops alive and in place
    // while an install runs.
    context.folder = {plugins, std::make_shared<PluginChanges>(), &ops};
    context.registry = {registry.origin(), registry.ca_file()};
    context.core = counting;
    context.plugin_manager = manager;
    context.temp_base = temp;
  }

  // Publishes the echo fixture as ID VERSION CHANNEL and returns its package.
  std::string publish(const std::string& id, const std::string& version,
                      const std::string& channel = "stable",
                      std::vector<testing::PublishedVersion> before = {}) {
    // The version is written into the display name too, so that a later scan shows which package
    // was really loaded.
    std::string package = testing::plugin_package(
        fmt::format(
            R"({{"id":"{}","name":"Echo {}","path":"plx_fixture_echo_v2.so","version":"{}","channel":"{}"}})",
            id, version, version, channel),
        echo_library);
    // The real version is added after those in before, so an install has to get past the earlier
    // listings to find it. Its digest is taken from the package just built and therefore matches.
    before.push_back({version, channel, testing::sha256_hex(package)});
    testing::publish_detail(registry.root(), id, "Echo", before);
    testing::publish_package(registry.root(), id, version, channel, package);
    return package;
  }

  // Runs the install coroutine to its end on the calling thread's behalf, so the folder can be
  // checked as soon as this returns.
  PluginChangeResult install(std::string id, std::string version, std::string channel = "stable") {
    return fixtures::run_sync(install_plugin_from_registry(context, std::move(id),
                                                           std::move(version), std::move(channel)));
  }

  // The registry records its other requests as well, such as those for plugin details; keeping
  // only the package downloads shows whether an install got that far.
  std::vector<std::string> downloads() const {
    std::vector<std::string> out;
    for (const auto& r : registry.requests())
      if (r.target.ends_with("/download")) out.push_back(r.target);
    return out;
  }

  // The order of these members matters, since they are built from top to bottom: the paths need
  // scratch, the manager and the core handle need harness, and the counting core wraps that
  // handle. Destruction runs the other way, so the scratch folder goes last.
  fixtures::ScratchDir scratch;
  fs::path plugins = scratch.path() / "plugins";
  fs::path temp = scratch.path() / "tmp";
  fixtures::TestRegistry registry{made(scratch.path() / "registry"),
                                  fixtures::TestRegistry::Root(scratch.path() / "root")};
  core::testing::CoreHarness harness;
  std::shared_ptr<core::PluginManager> manager =
      std::make_shared<core::PluginManager>(harness.system);
  std::shared_ptr<RescanCountingCore> counting =
      std::make_shared<RescanCountingCore>(make_core_handle(harness.core));
  // Performs the operations for real except on paths put in its failure sets, and notes the order
  // of those it keeps in its journal.
  FailingOps ops;
  PluginInstallContext context;
};

// The listing puts three look-alikes of 1.0.0 first: another channel, one that is not public and
// one that is deleted. Their digest "00" matches no package, so choosing any of them would end in
// a checksum error.
TEST_F(PluginInstall, PutsThePackageInPlaceAndTheCoreLoadsIt) {
  const std::string package = publish("echo", "1.0.0", "stable",
                                      {{"1.0.0", "beta", "00"},
                                       {"1.0.0", "stable", "00", false},
                                       {"1.0.0", "stable", "00", true, true}});
  auto& logs = core::testing::logs();
  ASSERT_TRUE(install("echo", "1.0.0").has_value());

  EXPECT_EQ(read_file(plugins / "echo.zip"), package);
  EXPECT_TRUE(
      fs::exists(plugins / ".cache" / "echo" / "plugin.json"));  // extracted by the core's scan
  EXPECT_EQ(tree(plugins).count(".force-update-echo"), 0u);      // and its marker gone
  // The marker has to be there before the rescan, as it is what makes the loader extract the
  // package afresh. It holds the installed version as its text.
  EXPECT_TRUE(counting->folder_at_rescan.contains(".force-update-echo"));
  EXPECT_EQ(counting->marker_at_rescan, "1.0.0");
  for (const auto& name : tree(plugins)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_EQ(tree(temp), std::set<std::string>{});  // the download folder is gone
  // One install asks for exactly one rescan.
  EXPECT_EQ(counting->rescans, 1);
  EXPECT_TRUE(manager->loaded_plugin_ids().contains("echo"));
  EXPECT_EQ(downloads(), std::vector<std::string>{"/api/plx/plugins/echo/1.0.0/stable/download"});
  EXPECT_EQ(logs.with_message("ZIP のインストール完了").size(), 1u);
  auto scanned = scan_plugin_dir(plugins);
  ASSERT_TRUE(scanned.has_value());
  ASSERT_EQ(scanned->size(), 1u);
  EXPECT_EQ((*scanned)[0], (InstalledPlugin{"echo", "Echo 1.0.0", "1.0.0", "stable"}));
}

TEST_F(PluginInstall, TheDownloadGoesToAPrivateFolderOfItsOwn) {
  publish("echo", "1.0.0");
  // Stays empty if the hook never runs, so the comparison at the end fails instead of passing
  // without having looked.
  std::optional<fs::perms> mode;
  // The move into the plugins folder is the moment to look: the download is complete and its
  // folder has not been removed yet.
  ops.before_rename = [&](const fs::path&, const fs::path&) {
    for (const auto& entry : fs::directory_iterator(temp)) {
      EXPECT_TRUE(entry.path().filename().string().starts_with("plx-plugin-install-"));
      EXPECT_TRUE(fs::exists(entry.path() / "echo-1.0.0-stable.zip"));
      mode = entry.status().permissions();
    }
  };
  ASSERT_TRUE(install("echo", "1.0.0").has_value());
  // Read, write and enter for the owner and nothing for anyone else, that is 0700.
  EXPECT_EQ(mode, fs::perms::owner_all);
  EXPECT_EQ(tree(temp), std::set<std::string>{});
}

// The installed plugin exists in three forms under one id: a folder, a package with another file
// name, and a package of the final name with a stale cache. Leaving the folder active would hide
// the new package, since a folder wins over a package in the scan.
TEST_F(PluginInstall, UpdatingRetiresEveryOtherFormOfThePlugin) {
  make_folder_plugin(plugins, "echo-folder", manifest_json("echo", "Old folder", "0.1.0"));
  make_extracted_package(plugins, "legacy", manifest_json("echo", "Old package", "0.2.0"));
  make_extracted_package(plugins, "echo", manifest_json("echo", "Stale cache", "0.3.0"));
  // A plugin with a different id, there to show that retiring goes by the id in the manifest and
  // leaves the rest alone.
  make_extracted_package(plugins, "other", manifest_json("other", "Other"));
  const std::string package = publish("echo", "2.0.0", "beta");
  auto& logs = core::testing::logs();
  ASSERT_TRUE(install("echo", "2.0.0", "beta").has_value());

  // What the core's scan was given: the folder disabled, the old package and caches gone.
  const auto& seen = counting->folder_at_rescan;
  // Renaming the manifest is enough to disable a folder plugin, because the scan looks only for
  // plugin.json.
  EXPECT_TRUE(seen.contains("echo-folder/.deleted.plugin.json"));
  EXPECT_FALSE(seen.contains("echo-folder/plugin.json"));
  EXPECT_FALSE(seen.contains("legacy.zip"));
  EXPECT_FALSE(seen.contains(".cache/legacy/"));
  // The cache has the same name as the new package, so leaving it would risk the old contents
  // being used in place of the new.
  EXPECT_FALSE(seen.contains(".cache/echo/"));
  EXPECT_TRUE(seen.contains("other.zip"));
  EXPECT_TRUE(seen.contains(".cache/other/plugin.json"));
  // Only legacy.zip is deleted as an old package; echo.zip is replaced by the rename and does not
  // count.
  EXPECT_EQ(logs.with_message("旧形式 ZIP を削除").size(), 1u);
  EXPECT_EQ(logs.with_message("旧形式キャッシュを削除").size(), 1u);

  EXPECT_EQ(read_file(plugins / "echo.zip"), package);
  EXPECT_FALSE(fs::exists(plugins / "echo-folder"));  // removed by the loader
  auto scanned = scan_plugin_dir(plugins);
  ASSERT_TRUE(scanned.has_value());
  std::map<std::string, InstalledPlugin> by_id;
  for (const auto& p : *scanned) by_id.emplace(p.id, p);
  EXPECT_EQ(by_id.at("echo"), (InstalledPlugin{"echo", "Echo 2.0.0", "2.0.0", "beta"}));
}

// Both kinds of failure come before the plugins folder is changed, so the tree, the old package
// and the rescan count must all be as before.
TEST_F(PluginInstall, AWrongDigestOrAMissingVersionLeavesTheFolderAsItWas) {
  make_extracted_package(plugins, "echo", manifest_json("echo", "Installed", "0.9.0"));
  const auto before = tree(plugins);
  const std::string old_package = read_file(plugins / "echo.zip");

  // A digest that does not match what the registry serves.
  const std::string package = publish("echo", "1.0.0");
  // Only the listing is replaced. The package is still served, and its digest no longer agrees
  // with the 64 letters listed.
  testing::publish_detail(registry.root(), "echo", "Echo",
                          {{"1.0.0", "stable", std::string(64, 'a')}});
  auto wrong = install("echo", "1.0.0");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(),
            fmt::format(
                "Failed to verify plugin package checksum: Checksum mismatch: expected {}, got {}",
                std::string(64, 'a'), testing::sha256_hex(package)));
  // The digest can be computed only from the received bytes, so this failure costs one download.
  EXPECT_EQ(downloads().size(), 1u);

  // The version only on another channel, only not public, only deleted.
  const std::vector<std::vector<testing::PublishedVersion>> listings = {
      {{"1.0.0", "beta", testing::sha256_hex(package)}},
      {{"1.0.0", "stable", testing::sha256_hex(package), false}},
      {{"1.0.0", "stable", testing::sha256_hex(package), true, true}},
      {{"1.0", "stable", testing::sha256_hex(package)}},
  };
  // The last listing offers "1.0": an install matches the version as exact text, although the
  // update targets treat such versions as equal. All four fail on the listing alone.
  for (const auto& listing : listings) {
    testing::publish_detail(registry.root(), "echo", "Echo", listing);
    auto missing = install("echo", "1.0.0");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Plugin version not found: echo 1.0.0 stable");
  }
  EXPECT_EQ(downloads().size(), 1u);  // nothing more was downloaded

  // Compares names only, which is why the content of echo.zip is checked separately.
  EXPECT_EQ(tree(plugins), before);
  EXPECT_EQ(read_file(plugins / "echo.zip"), old_package);
  EXPECT_EQ(tree(temp), std::set<std::string>{});
  EXPECT_EQ(counting->rescans, 0);
}

// The id, version and channel all become part of file names and of the download address, so each
// has to be a plain name before anything else happens.
TEST_F(PluginInstall, NamesThatAreNoPlainFileNamesTouchNothing) {
  make_extracted_package(plugins, "echo", manifest_json("echo", "Installed"));
  const auto before = tree(plugins);
  struct Case {
    std::string id, version, channel;
  };
  const std::vector<Case> cases = {
      {"..", "1.0.0", "stable"},   {".", "1.0.0", "stable"},
      {"", "1.0.0", "stable"},     {"a/b", "1.0.0", "stable"},
      {"a\\b", "1.0.0", "stable"}, {std::string("..\0", 3), "1.0.0", "stable"},
      {"echo", "../1", "stable"},  {"echo", "1.0.0", ".."},
      {"echo", "1\n0", "stable"},  {"echo", "1.0.0", ""},
  };
  for (const auto& c : cases) {
    auto installed = install(c.id, c.version, c.channel);
    ASSERT_FALSE(installed.has_value());
    // The word after this prefix depends on which of the three was refused, so only the common
    // part is compared.
    EXPECT_TRUE(installed.error().starts_with("Invalid plugin ")) << installed.error();
    if (c.id == "echo") continue;  // the uninstall of a plain id would remove it
    auto removed = uninstall_plugin(context.folder, c.id);
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(removed.error().starts_with("Invalid plugin id: ")) << removed.error();
  }
  // Refused before the registry is asked at all, not merely before the download.
  EXPECT_TRUE(registry.requests().empty());
  EXPECT_EQ(tree(plugins), before);
}

// Fails the rename, the copy and the flush in turn. Whichever step fails, the old package must
// keep its content, because the new one is built under a temporary name and takes the final name
// only at the end.
TEST_F(PluginInstall, AFailedMoveKeepsTheOldPackage) {
  make_extracted_package(plugins, "echo", manifest_json("echo", "Installed", "0.9.0"));
  const std::string old_package = read_file(plugins / "echo.zip");
  publish("echo", "1.0.0");
  // The temporary name contains the process id. The install runs inside the test process, so
  // ::getpid() gives the same number here.
  ops.rename_fails = {plugins / fmt::format("echo.zip.{}.tmp", ::getpid())};
  auto failed = install("echo", "1.0.0");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to install plugin: Device or resource busy");
  EXPECT_EQ(read_file(plugins / "echo.zip"), old_package);
  for (const auto& name : tree(plugins)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_EQ(tree(temp), std::set<std::string>{});

  // Each failure is cleared before the next is set, so every attempt reaches exactly the step it
  // is meant to fail at.
  ops.rename_fails.clear();
  ops.copy_fails = {plugins / fmt::format("echo.zip.{}.tmp", ::getpid())};
  failed = install("echo", "1.0.0");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to copy plugin to plugins dir: Device or resource busy");
  EXPECT_EQ(read_file(plugins / "echo.zip"), old_package);

  // A copy that cannot be flushed to disk does not replace the package.
  ops.copy_fails.clear();
  ops.flush_fails = {plugins / fmt::format("echo.zip.{}.tmp", ::getpid())};
  failed = install("echo", "1.0.0");
  ASSERT_FALSE(failed.has_value());
  // A failed flush is reported in the same words as a failed copy: in both cases there is no
  // complete copy to put in place.
  EXPECT_EQ(failed.error(), "Failed to copy plugin to plugins dir: Device or resource busy");
  EXPECT_EQ(read_file(plugins / "echo.zip"), old_package);
  for (const auto& name : tree(plugins)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_EQ(counting->rescans, 0);
}

// Order is what makes the replacement survive a crash. Flushing the copy first means echo.zip can
// never name half-written data; flushing the folder afterwards makes the rename itself last.
TEST_F(PluginInstall, TheCopyIsOnDiskBeforeItsRenameAndTheRenameAfterIt) {
  make_extracted_package(plugins, "echo", manifest_json("echo", "Installed", "0.9.0"));
  publish("echo", "1.0.0");
  ASSERT_TRUE(install("echo", "1.0.0").has_value());
  const std::string copy = (plugins / fmt::format("echo.zip.{}.tmp", ::getpid())).string();
  const std::string dest = (plugins / "echo.zip").string();
  // The whole journal is compared, so a step that is added, dropped or moved fails the test.
  EXPECT_EQ(ops.journal, (std::vector<std::string>{"copy " + copy, "flush " + copy,
                                                   "rename " + copy + " " + dest,
                                                   "flush folder " + plugins.string()}));
}

TEST_F(PluginInstall, AFolderPluginThatIsALinkIsLeftAsItIs) {
  // A checkout linked into the plugins folder keeps its manifest; a real
  // folder of the same id is still retired, in either listing order.
  const fs::path checkout = scratch.path() / "checkout";
  const std::string manifest = manifest_json("echo", "Checkout");
  write_file(checkout / "plugin.json", manifest);
  fs::create_directories(plugins);
  // Renaming the manifest through this link would disable the plugin in the checkout itself,
  // outside the plugins folder.
  fs::create_directory_symlink(checkout, plugins / "echo-dev");
  make_folder_plugin(plugins, "echo-folder", manifest_json("echo", "Old folder"));
  publish("echo", "1.0.0");
  auto& logs = core::testing::logs();
  ASSERT_TRUE(install("echo", "1.0.0").has_value());

  EXPECT_EQ(read_file(checkout / "plugin.json"), manifest);
  EXPECT_FALSE(fs::exists(checkout / ".deleted.plugin.json"));
  EXPECT_TRUE(fs::is_symlink(plugins / "echo-dev"));
  // One folder being skipped must not end the search, so the real folder with the same id is still
  // disabled.
  EXPECT_TRUE(counting->folder_at_rescan.contains("echo-folder/.deleted.plugin.json"));
  const auto warned = logs.with_message("Plugin folder is a symbolic link; it is not retired");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_EQ(warned[0].text_field("path"), (plugins / "echo-dev").string());
}

// A pending uninstall hides its plugin from the scan, so a reinstall that left it in place would
// succeed and yet show nothing. The install therefore tries to finish the uninstall first and,
// failing that, still succeeds with a logged notice.
TEST_F(PluginInstall, AReinstallFinishesAPendingUninstallOfItsId) {
  struct Case {
    std::string name;
    bool folder_moves;         // the uninstall moved the folder aside, else it left a marker
    bool removal_fails_again;  // the install cannot remove what is pending either
  };
  const std::vector<Case> cases = {
      {"marker file", false, false},
      {"folder moved aside", true, false},
      {"still in use", false, true},
  };
  publish("echo", "1.0.0");
  const fs::path pending = plugins / ".uninstall-echo";
  for (const auto& c : cases) {
    // The cases share one plugins folder, so the package and leftovers of the case before have to
    // go.
    fs::remove_all(plugins);
    make_folder_plugin(plugins, "echo", manifest_json("echo", "Old folder"));
    // Used for the uninstall only; the install works with the fixture's own ops, so the two can
    // fail independently.
    FailingOps in_use;
    in_use.remove_fails = {plugins / "echo"};
    // An uninstall that cannot delete the folder tries to move it to .uninstall-echo. If that
    // fails too, it leaves a marker file of the same name, so both routes end at the path in
    // pending.
    if (!c.folder_moves) in_use.rename_fails = {plugins / "echo"};
    // Succeeds although files are still there, because the removal is recorded for later. It
    // shares the record of running changes with the install.
    ASSERT_TRUE(uninstall_plugin({plugins, context.folder.changes, &in_use}, "echo").has_value());
    ASSERT_TRUE(fs::exists(fs::symlink_status(pending))) << c.name;

    ops.remove_fails.clear();
    if (c.removal_fails_again) ops.remove_fails = {plugins / "echo"};
    auto& logs = core::testing::logs();
    ASSERT_TRUE(install("echo", "1.0.0").has_value()) << c.name;
    auto scanned = scan_plugin_dir(plugins);
    ASSERT_TRUE(scanned.has_value());
    if (c.removal_fails_again) {
      // The new package is complete on disk, but the marker still names its id and so hides it as
      // well.
      EXPECT_TRUE(scanned->empty()) << c.name;
      EXPECT_EQ(logs.with_message("Pending uninstall could not be finished; the plugin shows "
                                  "after a restart")
                    .size(),
                1u);
      // With real operations this removes the old folder and its marker but not echo.zip, after
      // which the new package is listed.
      cleanup_pending_uninstalls(plugins);  // the next start
      scanned = scan_plugin_dir(plugins);
      ASSERT_TRUE(scanned.has_value());
    }
    EXPECT_EQ(*scanned, (std::vector<InstalledPlugin>{{"echo", "Echo 1.0.0", "1.0.0", "stable"}}))
        << c.name;
    // Examines the name itself without following links, and finds a marker file and a moved folder
    // alike.
    EXPECT_FALSE(fs::exists(fs::symlink_status(pending))) << c.name;
    // The old folder must be gone for good; being a folder, it would win over the package just
    // installed.
    EXPECT_FALSE(fs::exists(plugins / "echo")) << c.name;
  }
}

// A correct digest of the download does not cover the copy in the plugins folder, so the copy is
// verified again before it is renamed.
TEST_F(PluginInstall, ACopyThatChangedBeforeTheMoveIsNotInstalled) {
  const std::string package = publish("echo", "1.0.0");
  // Runs between the copy and the rename and overwrites the temporary file. The digest reported
  // below is that of "planted", which shows it was computed from the copy and not from the
  // download.
  ops.after_copy = [](const fs::path&, const fs::path& to) { write_file(to, "planted"); };
  auto failed = install("echo", "1.0.0");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            fmt::format(
                "Failed to verify plugin package checksum: Checksum mismatch: expected {}, got {}",
                testing::sha256_hex(package), testing::sha256_hex("planted")));
  // The rejected copy is removed too, so no .tmp file stays behind.
  EXPECT_EQ(tree(plugins), std::set<std::string>{});
}

// Two failures after the point of no return are treated differently. A missing marker is only
// logged and the install goes on; a refused rescan makes the install return an error. An error
// therefore does not always mean that the folder is unchanged.
TEST_F(PluginInstall, FailuresAfterThePackageIsInPlace) {
  publish("echo", "1.0.0");
  ops.write_fails = {plugins / ".force-update-echo"};
  counting->closed = true;
  auto& logs = core::testing::logs();
  auto failed = install("echo", "1.0.0");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to load plugin after install: Mailbox has closed");
  EXPECT_TRUE(fs::exists(plugins / "echo.zip"));  // complete on disk, loaded at the next start
  // Logged as an error even though the install continues, since without the marker an older cache
  // may be used at the next start.
  const auto marker = logs.with_message(
      "強制再展開マーカーの作成に失敗（次回起動時に旧キャッシュが使われる可能性があります）");
  ASSERT_EQ(marker.size(), 1u);
  EXPECT_EQ(marker[0].level, log::Level::error);
}

// Install and uninstall claim the id in the same shared record, so neither can work on files that
// the other is changing. A second change is refused at once and does not wait.
TEST_F(PluginInstall, ASecondChangeOfTheSameIdIsRefusedWhileOneRuns) {
  make_extracted_package(plugins, "echo", manifest_json("echo", "Installed"));
  // Held by the test in place of a running change; the id stays claimed for as long as this object
  // exists.
  auto running = context.folder.changes->claim("echo");
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(install("echo", "1.0.0"),
            std::unexpected(std::string("Plugin 'echo' is already being changed.")));
  EXPECT_EQ(uninstall_plugin(context.folder, "echo"),
            std::unexpected(std::string("Plugin 'echo' is already being changed.")));
  // The claim comes before the registry is asked, so a refused install causes no traffic.
  EXPECT_TRUE(registry.requests().empty());
  EXPECT_TRUE(fs::exists(plugins / "echo.zip"));
  // Another id is not held up, and the claim ends with the change.
  EXPECT_EQ(uninstall_plugin(context.folder, "other"),
            std::unexpected(std::string("Plugin 'other' is not installed.")));
  // Destroying the claim frees the id, and the uninstall refused above now goes through.
  running.reset();
  EXPECT_TRUE(uninstall_plugin(context.folder, "echo").has_value());
}

}  // namespace
}  // namespace plx::app
