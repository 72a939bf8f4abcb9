// The program runs of the end-to-end tests: the real Plenicast with the bridge fixture installed,
// listening on a port the test chose. A script injected into the host's own page reports the
// host's site and plugin lists as they change and, once a plugin with the "ui" role has greeted,
// uses the page as a person would: the settings tab, the core settings' always-on-top switch and
// Apply, then that plugin's tab and its open button.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_harness.hpp"
#include "ws_peer.hpp"

namespace end_to_end {

using namespace program_harness;

// A message of the peer that speaks for the plugin `id`: a request (with a fresh request id) or a
// notification.
inline plx::common::Message from_peer(plx::common::MessageType type, const std::string& id,
                                      nlohmann::json payload, bool request) {
  const auto src = plx::common::Source::plugin(plx::common::PluginId(id));
  const auto dst = plx::common::Destination::core();
  return request ? plx::common::Message::new_(type, src, dst, std::move(payload))
                 : plx::common::Message::notify(type, src, dst, std::move(payload));
}

// The plugin-hello payload of a peer's plugin with the given roles.
inline nlohmann::json peer_hello(const std::string& id, nlohmann::json roles) {
  return {{"name", "Peer"},
          {"plugin_id", id},
          {"role", std::move(roles)},
          {"api_version", "v2"},
          {"message_schema_version", 1},
          {"send_comment_schema", nullptr},
          {"log_target", nullptr},
          {"plugin_version", nullptr}};
}

class BridgeProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    add_plugin("bridge", "plx_fixture_bridge_v2");
    port_ = free_loopback_port();
    std::ofstream(scratch_ / "probe.js") << R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Looks until the page shows it: the test's own wait is the bound, and the
// report of what is looked for tells where a run that did not end stood.
const find = async (what, pick) => {
  report("probe looking for " + what);
  for (;;) {
    const found = pick();
    if (found) return found;
    await sleep(100);
  }
};
const button = (selector, text) => () =>
  [...document.querySelectorAll(selector)].find((b) => b.textContent.trim() === text && !b.disabled);
async function use(ui) {
  await sleep(2000);
  (await find("settings tab", button("[role=tab]", "設定"))).click();
  (await find("always-on-top switch", () => document.getElementById("root_always_on_top"))).click();
  (await find("apply button", button("button", "適用"))).click();
  report("probe on top");
  await sleep(500);
  (await find("plugin tab", button("nav button", ui.name))).click();
  (await find("open button", button("button", "開く"))).click();
  report("probe opened " + ui.plugin_id);
}
async function probe() {
  let sites = "", plugins = "", ui = null;
  for (;;) {
    const listed = await plx.invoke("get_plugins", {});
    const s = JSON.stringify((await plx.invoke("get_sites", {})).map((site) => site.site_id + " " + site.plugin_id));
    const p = JSON.stringify(listed);
    if (s !== sites) report("probe sites " + (sites = s));
    if (p !== plugins) report("probe plugins " + (plugins = p));
    if (!ui && (ui = listed.find((plugin) => plugin.role.includes("ui"))))
      use(ui).catch((e) => report("probe failed " + e));
    await sleep(200);
  }
}
probe().catch((e) => report("probe failed " + e));
})();
)";
  }

  std::unique_ptr<Child> start_host(const std::string& name) {
    return start(name, true,
                 {"PLX_TEST_PAGE_SCRIPT=" + (scratch_ / "probe.js").string(),
                  "PLX_TEST_BRIDGE_PORT=" + std::to_string(port_)});
  }

  // The text of the last report that starts with `prefix`, without the prefix (and without the
  // fields that the program's console adds to the record).
  std::string last_report(const std::string& name, const std::string& prefix) const {
    std::istringstream lines(output(name));
    std::string found;
    for (std::string line; std::getline(lines, line);) {
      if (auto at = line.find(prefix); at != std::string::npos) {
        found = line.substr(at + prefix.size());
        found = found.substr(0, found.find(" frontend_fields="));
      }
    }
    return found;
  }

  // Waits until the last report with `prefix` holds every text of `present` and none of `absent`
  // (a `limit` only lengthens the arrival wait).
  bool wait_for_report(const std::string& name, const std::string& prefix, const std::vector<std::string>& present,
                       const std::vector<std::string>& absent, Clock::duration limit = kArrivalWait) const {
    const auto end = Clock::now() + std::max<Clock::duration>(limit, kArrivalWait);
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
