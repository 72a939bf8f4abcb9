// The program runs of the end-to-end tests: the real Plenicast with the bridge fixture installed,
// listening on a port the test chose, and a page in place of the compiled-in one that reports
// the host's site and plugin lists as they change and, once a plugin with the "ui" role has
// greeted, does what the page's own controls do for it: always on top, then its open button.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_harness.hpp"
#include "ws_peer.hpp"

namespace end_to_end {

using namespace program_harness;

class BridgeProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    add_plugin("bridge", "plx_fixture_bridge_v2");
    port_ = free_loopback_port();
    std::ofstream(scratch_ / "probe.html") << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
async function probe() {
  let sites = "", plugins = "", ui = null;
  for (;;) {
    const listed = await plx.invoke("get_plugins", {});
    const s = JSON.stringify((await plx.invoke("get_sites", {})).map((site) => site.site_id + " " + site.plugin_id));
    const p = JSON.stringify(listed);
    if (s !== sites) report("probe sites " + (sites = s));
    if (p !== plugins) report("probe plugins " + (plugins = p));
    if (!ui && (ui = listed.find((plugin) => plugin.role.includes("ui")))) {
      await sleep(2000);
      await plx.invoke("set_always_on_top", { enabled: true });
      report("probe on top");
      await sleep(500);
      await plx.invoke("send_show_plugin_window", { pluginId: ui.plugin_id });
      report("probe opened " + ui.plugin_id);
    }
    await sleep(200);
  }
}
probe().catch((e) => report("probe failed " + e));
</script>)";
  }

  std::unique_ptr<Child> start_host(const std::string& name) {
    return start(name, true,
                 {"PLX_TEST_PAGE_URL=file://" + (scratch_ / "probe.html").string(),
                  "PLX_TEST_BRIDGE_PORT=" + std::to_string(port_)});
  }

  // The last line of the program's output that starts with `prefix`, without the prefix.
  std::string last_report(const std::string& name, const std::string& prefix) const {
    std::istringstream lines(output(name));
    std::string found;
    for (std::string line; std::getline(lines, line);)
      if (auto at = line.find(prefix); at != std::string::npos) found = line.substr(at + prefix.size());
    return found;
  }

  // Waits until the last report with `prefix` holds every text of `present` and none of `absent`.
  bool wait_for_report(const std::string& name, const std::string& prefix, const std::vector<std::string>& present,
                       const std::vector<std::string>& absent, Clock::duration limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      const std::string report = last_report(name, prefix);
      bool ok = !report.empty();
      for (const auto& text : present) ok = ok && report.find(text) != std::string::npos;
      for (const auto& text : absent) ok = ok && report.find(text) == std::string::npos;
      if (ok) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  unsigned short port_ = 0;
};

}  // namespace end_to_end
