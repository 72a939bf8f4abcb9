// The scan of the plugins folder with real fixture libraries in folders and packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "hosting_support.hpp"
#include "plx/core/plugin_manager.hpp"
#include "plx/fixtures/fixture_probe.hpp"
#include "plx/fixtures/scratch.hpp"
#include "plx/fixtures/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plx::core;
using namespace plx::core::testing;
using plx::fixtures::fixture_path;
using plx::fixtures::read_file;
using plx::fixtures::ScratchDir;
using plx::fixtures::write_file;

// Builds a plugins folder in a scratch directory from real fixture libraries, has a PluginManager
// scan it, and checks which plugins come back and what the core was told. add_folder and
// add_package lay out the input, scan() runs the coroutine and returns what that one scan loaded,
// and a shared RecordingSink collects registrations and greetings, which tests wait for before
// counting them. An empty id or name is left out of the JSON built here, so the id then comes from
// the folder or package name. Values are inserted unescaped and must hold no quotes or
// backslashes.
std::string manifest(std::string_view id, std::string_view path, std::string_view name = "") {
  std::string text = "{\"path\":\"" + std::string(path) + "\"";
  if (!id.empty()) text += ",\"id\":\"" + std::string(id) + "\"";
  if (!name.empty()) text += ",\"name\":\"" + std::string(name) + "\"";
  return text + "}";
}

// Member order matters: plugins is derived from scratch, and manager is built on the running
// system. Destruction runs backwards, so manager goes before the system it uses, and the scratch
// directory goes last.
class PluginScan : public ::testing::Test {
 protected:
  // A manager without a core loads nothing, as WithoutCoreNothingIsLoaded checks, so the sink is
  // connected before any test body runs.
  PluginScan() { manager.set_core(sink); }

  // plugins/<folder>/plugin.json beside a copy of `fixture`.
  fs::path add_folder(const std::string& folder, const std::string& fixture, std::string_view id,
                      std::string_view name = "") {
    const fs::path dir = plugins / folder;
    copy_library(fixture_path(fixture), dir / "plugin.so");
    write_file(dir / "plugin.json", manifest(id, "plugin.so", name));
    return dir;
  }
  // plugins/<stem>.zip holding plugin.json and the library.
  fs::path add_package(const std::string& stem, const std::string& fixture, std::string_view name = "") {
    const fs::path zip = plugins / (stem + ".zip");
    // The fixture only computes the plugins path and does not create it, which
    // MissingFolderIsCreated relies on; a package written first has to create the folder itself.
    fs::create_directories(plugins);
    plx::fixtures::write_stored_zip(zip, {{"plugin.json", manifest("", "plugin.so", name)},
                                          {"plugin.so", read_file(fixture_path(fixture))}});
    return zip;
  }
  std::vector<LoadedPlugin> scan() { return running.run(manager.scan_and_load(plugins)); }

  // Sorted, because plugins come back in an order that depends on the file system's listing.
  static std::vector<std::string> ids(const std::vector<LoadedPlugin>& loaded) {
    std::vector<std::string> out;
    for (const auto& p : loaded) out.push_back(p.physical_plugin_id);
    std::ranges::sort(out);
    return out;
  }
  // Greetings reach the same sink, so only events flagged as registered are kept.
  std::vector<SinkEvent> registrations() {
    std::vector<SinkEvent> out;
    for (auto& e : sink->events()) {
      if (e.registered) out.push_back(std::move(e));
    }
    return out;
  }

  ScratchDir scratch;
  fs::path plugins = scratch.path() / "plugins";
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  RunningSystem running;
  PluginManager manager{running.system()};
};

TEST_F(PluginScan, FolderBeatsPackageWithTheSameIdWhichIsStillExtracted) {
  // The folder's name differs from its id, so the clash with reader.zip can come only from the
  // manifest id "reader" meeting the package's stem.
  add_folder("reader-folder", "plx_fixture_echo_v2", "reader", "Reader");
  add_package("reader", "plx_fixture_echo_v3");

  auto loaded = scan();

  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].physical_plugin_id, "reader");
  // The two sources hold different fixtures, so ABI version 2 proves that the folder's library was
  // the one loaded.
  EXPECT_EQ(loaded[0].abi_version, 2u);
  EXPECT_EQ(loaded[0].plugin_name, "Reader");
  EXPECT_TRUE(fs::exists(plugins / ".cache" / "reader" / "plugin.json"));
}

TEST_F(PluginScan, EachPluginIsRegisteredOnceUnderItsManifestIdAndName) {
  add_folder("a-folder", "plx_fixture_echo_v2", "alpha", "Alpha");
  // With no id and no name in the manifest, the id falls back to the folder name "beta" and the
  // plugin name stays empty (nullopt).
  add_folder("beta", "plx_fixture_echo_v3", "");
  add_package("gamma", "plx_fixture_echo_v2", "Gamma");

  auto loaded = scan();
  sink->wait_for(6);  // three registrations, three greetings

  EXPECT_EQ(ids(loaded), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  std::map<std::string, std::optional<std::string>> names;
  for (const auto& r : registrations()) {
    // emplace reports false when the id is already in the map, which exposes a second registration
    // that the map comparison below would hide.
    EXPECT_TRUE(names.emplace(r.physical_plugin_id, r.plugin_name).second) << r.physical_plugin_id;
  }
  EXPECT_EQ(names, (std::map<std::string, std::optional<std::string>>{
                       {"alpha", "Alpha"}, {"beta", std::nullopt}, {"gamma", "Gamma"}}));
  for (const auto& p : loaded) EXPECT_EQ(p.plugin_name, names[p.physical_plugin_id]);
}

TEST_F(PluginScan, DuplicateIdLoadsOnceAndAFailedLoadLeavesTheIdFree) {
  // Listing order is the file system's: whichever comes first, the loadable one must win.
  add_folder("one", "plx_fixture_neither", "dup");
  // Both remaining fixtures can load, so either may win; that is why the ABI version is not
  // checked.
  add_folder("two", "plx_fixture_echo_v3", "dup");
  add_folder("three", "plx_fixture_echo_v2", "dup");

  auto loaded = scan();

  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].physical_plugin_id, "dup");
  sink->wait_for(3, 300ms);  // a second registration would come before the greeting
  EXPECT_EQ(registrations().size(), 1u);
}

TEST_F(PluginScan, ExecutableEntryIsSkippedAndItsIdStaysFree) {
  write_file(plugins / "tool" / "tool.exe", "not a library");
  write_file(plugins / "tool" / "plugin.json", manifest("tool", "tool.exe"));
  // The package gets the id "tool" from its stem. Had the skipped folder claimed that id, the scan
  // would return nothing.
  add_package("tool", "plx_fixture_echo_v2");

  auto loaded = scan();

  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].physical_plugin_id, "tool");
  EXPECT_EQ(loaded[0].abi_version, 2u);
}

TEST_F(PluginScan, DeletedAndUninstalledFoldersAreNotLoaded) {
  const fs::path deleted = add_folder("old", "plx_fixture_echo_v2", "old");
  // The marker inside the folder makes the scan remove the whole folder, while the .uninstall-
  // prefix below only makes the scan pass over a folder and leave it on disk.
  write_file(deleted / ".deleted.plugin.json", "{}");
  add_folder(".uninstall-gone", "plx_fixture_echo_v2", "gone");

  EXPECT_TRUE(scan().empty());
  EXPECT_FALSE(fs::exists(deleted));
  EXPECT_TRUE(fs::exists(plugins / ".uninstall-gone"));
}

// A package updated between two runs: its cache is extracted again only when it is marked.
class PackageUpdate : public PluginScan, public ::testing::WithParamInterface<bool> {};

// With the marker, the second run must show the name "New" and the v3 library's bytes; without it,
// the replaced zip is ignored and the cache still yields "Old" and v2.
TEST_P(PackageUpdate, ForceUpdateMarkerReextractsTheCache) {
  const bool marked = GetParam();
  add_package("pkg", "plx_fixture_echo_v2", "Old");
  ASSERT_EQ(scan().size(), 1u);

  add_package("pkg", "plx_fixture_echo_v3", "New");
  if (marked) write_file(plugins / ".force-update-pkg", "");
  // A fresh manager has no record of "pkg" as loaded, so it handles the package again as a new
  // start would. The fixture's own manager would skip the id.
  PluginManager next_run(running.system());
  next_run.set_core(sink);
  auto loaded = running.run(next_run.scan_and_load(plugins));

  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].plugin_name, marked ? "New" : "Old");
  // Both runs share this process, which keeps the first library mapped: compare the files.
  EXPECT_EQ(read_file(plugins / ".cache" / "pkg" / "plugin.so"),
            read_file(fixture_path(marked ? "plx_fixture_echo_v3" : "plx_fixture_echo_v2")));
  // The marker is used up by the extraction; if it stayed, each later run would extract again.
  EXPECT_FALSE(fs::exists(plugins / ".force-update-pkg"));
}

INSTANTIATE_TEST_SUITE_P(Marker, PackageUpdate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "marked" : "unmarked"; });

TEST_F(PluginScan, RescanLoadsOnlyWhatIsNew) {
  add_folder("first", "plx_fixture_echo_v2", "first");
  ASSERT_EQ(ids(scan()), std::vector<std::string>{"first"});

  add_package("second", "plx_fixture_echo_v3");
  auto again = scan();

  // A scan returns only its own new plugins, while loaded_plugin_ids() accumulates over all scans
  // of the manager.
  EXPECT_EQ(ids(again), std::vector<std::string>{"second"});
  EXPECT_EQ(manager.loaded_plugin_ids(), (std::set<std::string>{"first", "second"}));
  sink->wait_for(4);  // a registration and a greeting from each
  EXPECT_EQ(registrations().size(), 2u);
}

TEST_F(PluginScan, OverlappingScansLoadEachPluginOnce) {
  add_folder("a", "plx_fixture_echo_v2", "a");
  add_folder("b", "plx_fixture_echo_v3", "b");
  add_package("c", "plx_fixture_echo_v2");

  // Both scans are spawned before either result is awaited, so they can overlap. Calling get() on
  // the first future before the second spawn would turn this into a plain rescan.
  auto first = boost::asio::co_spawn(running.system().get_executor(), manager.scan_and_load(plugins),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(running.system().get_executor(), manager.scan_and_load(plugins),
                                      boost::asio::use_future);
  auto from_first = first.get();
  auto from_second = second.get();

  // The plugins are not shared out between the scans: the one spawned first returns all three and
  // the other returns none.
  EXPECT_EQ(ids(from_first), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(from_second.empty());
}

TEST_F(PluginScan, MissingFolderIsCreated) {
  EXPECT_TRUE(scan().empty());
  EXPECT_TRUE(fs::is_directory(plugins));
}

TEST_F(PluginScan, WithoutCoreNothingIsLoaded) {
  add_folder("a", "plx_fixture_echo_v2", "a");
  // This manager never gets set_core, unlike the fixture's, so even a loadable folder must be left
  // alone and no id recorded.
  PluginManager unconnected(running.system());

  EXPECT_TRUE(running.run(unconnected.scan_and_load(plugins)).empty());
  EXPECT_TRUE(unconnected.loaded_plugin_ids().empty());
}

}  // namespace
