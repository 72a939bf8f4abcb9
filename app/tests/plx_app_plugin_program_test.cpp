// Black-box runs of the Plenicast program against the local test registry: a
// plugin installed through the page command is loaded by the running core and
// greets it; after its uninstall and a restart it is gone, and an uninstall
// left pending is finished at that start.

#include <gtest/gtest.h>

#include <plx/fixtures/registry/test_registry.hpp>
#include <string>

#include "program_harness.hpp"
#include "registry_plugins.hpp"

namespace {

using namespace program_harness;
using plx::fixtures::TestRegistry;
namespace testing = plx::app::testing;

// Adds to the program harness what a run against the local registry needs: the variables that
// point the program at the registry and at a page written by the test. That page's script calls
// the program's commands and sends each answer back through frontend_trace, so the tests follow it
// from outside by waiting for its "probe" lines in the run's output.
class PluginProgramTest : public ProgramTest {
 protected:
  // The program is a separate process, so the registry's origin, its CA file and the page reach it
  // only as environment variables. The registry must outlive each run that is given them.
  std::vector<std::string> environment_for(const TestRegistry& registry,
                                           const fs::path& page) const {
    return {"PLX_TEST_REGISTRY_URL=" + registry.origin(),
            "PLX_TEST_REGISTRY_CA_FILE=" + registry.ca_file().string(),
            "PLX_TEST_PAGE_URL=file://" + page.string()};
  }
  // The body runs inside an async function, so it may use await, report and pause. Whatever it
  // throws ends the script and comes out as a "probe failed" line, which the tests search for. A
  // second call with the same name overwrites the first page.
  fs::path page(const std::string& name, const std::string& body) const {
    const fs::path file = scratch_ / (name + ".html");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // page is whole on disk before its path is returned.
    std::ofstream(file) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const pause = () => new Promise((done) => setTimeout(done, 100));
async function probe() {
)" << body << R"(
}
probe().catch((e) => report("probe failed " + e));
</script>)";
    return file;
  }
};

TEST_F(PluginProgramTest, AnInstalledPluginRunsAtOnceAndAnUninstalledOneIsGoneAfterARestart) {
  fs::create_directories(scratch_ / "registry");
  TestRegistry registry(scratch_ / "registry", TestRegistry::Root(scratch_ / "root"));
  testing::publish_echo(registry.root());

  // The script asks for the plugins once before the install, to show that the list starts empty.
  // After it, the script polls every 100 ms, because a loaded plugin is listed only once it has
  // greeted the core, which may come later than the install's answer.
  const fs::path install = page("install", R"(
  report("probe before " + JSON.stringify(await plx.invoke("get_plugins", {})));
  report("probe installed " + JSON.stringify(await plx.invoke("install_registry_plugin",
                                                              { pluginId: "echo", version: "1.0.0", channel: "stable" })));
  for (;;) {
    const plugins = await plx.invoke("get_plugins", {});
    if (plugins.length > 0) { report("probe plugins " + JSON.stringify(plugins)); break; }
    await pause();
  }
  report("probe listed " + JSON.stringify(await plx.invoke("list_installed_plugins", {})));
  report("probe uninstalled " + JSON.stringify(await plx.invoke("uninstall_registry_plugin", { pluginId: "echo" })));
  report("probe listed after " + JSON.stringify(await plx.invoke("list_installed_plugins", {})));)");
  auto first = start("first", true, environment_for(registry, install));
  // A missing line fails only its own expectation, so the others are still tried and the window is
  // still closed. "null" is the JSON text of a command that resolves without a value.
  for (const char* line :
       {"Loaded DLL plugins count=0", "probe before []", "probe installed null",
        R"(probe plugins [{"plugin_id":"echo","name":"Echo","role":[]}])",
        R"(probe listed [{"id":"echo","name":"Echo","version":"1.0.0","channel":"stable"}])",
        "probe uninstalled null", "probe listed after []"})
    EXPECT_TRUE(wait_for_output("first", line)) << line << '\n' << output("first");
  // Looked for only after the waits above, when the script has had the time to reach its last
  // report.
  EXPECT_EQ(output("first").find("probe failed"), std::string::npos) << output("first");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(first->wait(kArrivalWait), 0)) << output("first");

  // No polling here: the start is expected to load nothing, so a single answer to each question is
  // enough.
  const fs::path after = page("after", R"(
  report("probe listed " + JSON.stringify(await plx.invoke("list_installed_plugins", {})));
  report("probe plugins " + JSON.stringify(await plx.invoke("get_plugins", {})));)");
  // An uninstall that had to wait (its folder was in use) is finished at this start.
  plx::fixtures::write_file(folder_ / "plugins" / ".uninstall-old" / "plugin.so",
                            "library in use last time");
  // The same program folder is used again, so what this run lists comes from what the first one
  // left on disk.
  auto second = start("second", true, environment_for(registry, after));
  for (const char* line : {"Cleaning up pending uninstall directory", "Loaded DLL plugins count=0",
                           "probe listed []", "probe plugins []"})
    EXPECT_TRUE(wait_for_output("second", line)) << line << '\n' << output("second");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(second->wait(kArrivalWait), 0)) << output("second");
  // The whole listing is compared: neither the echo plugin nor the planted ".uninstall-old" may
  // remain, and ".cache" must be empty, as entries below it would be listed too.
  EXPECT_EQ(listing(folder_ / "plugins"), (std::set<std::string>{".cache"}));
}

TEST_F(PluginProgramTest, APluginOfferFoundBeforeThePageListensStillReachesIt) {
  fs::create_directories(scratch_ / "registry");
  TestRegistry registry(scratch_ / "registry", TestRegistry::Root(scratch_ / "root"));
  // The registry lists 1.1.0 on the stable channel, while the manifest written below says 1.0.0 on
  // the same channel; that difference is the offer. Only the list is published, since nothing is
  // installed from it.
  testing::publish_list(registry.root(),
                        R"([{"id":"echo","name":"Echo","description":"","channels":{"stable":"1.1.0"}}])");
  const fs::path installed = folder_ / "plugins" / "echo";
  fs::create_directories(installed);
  // The library keeps its own file name, and the manifest's "path" repeats that name, so the two
  // must stay in step.
  const fs::path library = plx::fixtures::fixture_path("plx_fixture_echo_v2");
  fs::copy_file(library, installed / library.filename());
  plx::fixtures::write_file(
      installed / "plugin.json",
      R"({"id":"echo","name":"Echo","path":")" + library.filename().string() +
          R"(","version":"1.0.0","channel":"stable"})");

  // The page starts to listen only after the check has found the offer and
  // logged it, then asks for the pending host update as the host page does.
  const fs::path late = page("late", R"(
  for (;;) {
    const logs = JSON.stringify(await plx.invoke("get_logs", { params: { limit: 1000 } }));
    if (logs.includes("アップデート対象プラグインを検出")) break;
    await pause();
  }
  report("probe listening");
  plx.listen("plugin-update-available", (updates) => report("probe offered " + JSON.stringify(updates)));
  report("probe pending " + JSON.stringify(await plx.invoke("get_pending_core_update", {})));)");
  auto run = start("late", true, environment_for(registry, late));
  // Waited for by itself, so that a check that never logged its find can be told from an offer
  // that was found but not delivered.
  EXPECT_TRUE(wait_for_output("late", "probe listening")) << output("late");
  // The two raw strings join into one line. The current version comes from the installed manifest
  // and the new one from the registry's list.
  EXPECT_TRUE(wait_for_output(
      "late",
      R"(probe offered [{"id":"echo","name":"Echo","current_version":"1.0.0","new_version":"1.1.0",)"
      R"("channel":"stable","is_forced":false,"reason":null}])"))
      << output("late");
  EXPECT_EQ(output("late").find("probe failed"), std::string::npos) << output("late");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(run->wait(kArrivalWait), 0)) << output("late");
}

}  // namespace
