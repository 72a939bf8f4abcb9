// Recording and replay end to end: the real Plenicast with the bridge fixture and the fixture site,
// and the real scribola started as a plugin. A probe connection's comments are recorded, then played
// back into the same running host at speed 4 and stopped; scripts in both pages use the pages'
// commands and report what they see.
#include <gtest/gtest.h>

#include <plx/platform/sqlite/sqlite.hpp>

#include "bridge_harness.hpp"

namespace {

using namespace end_to_end;

constexpr const char* kReplaySite = "replay_00000000-0000-0000-0000-000000000000";

// The host's page: lists the sites and plugins as they change; once the recorder has greeted,
// adds a connection of the fixture site and connects it (the site sends two comments); reports
// every comment row, the connections as they change and how many times the page shows the
// fixture's first comment.
constexpr const char* kHostScript = R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
plx.listen("comment-received", (rows) => {
  for (const r of rows) report("probe row " + r.site_id + " " + r.connection_id + " " + r.kind + " " + (r.text[0] || {}).text);
});
async function connectProbe() {
  report("probe added " + JSON.stringify(await plx.invoke("add_connection", {})));
  const id = (await plx.invoke("get_connections", {}))[0].connection_id;
  const url = "https://fixture.example/live/9";
  await plx.invoke("update_connection_settings", { connectionId: id, url });
  await plx.invoke("set_connection_site", { connectionId: id, siteId: "fixture_site" });
  report("probe connect " + id + " " + JSON.stringify(await plx.invoke("connect", { connectionId: id })));
}
async function probe() {
  let sites = "", plugins = "", connections = "", shown = -1, started = false;
  for (;;) {
    const listed = await plx.invoke("get_plugins", {});
    const s = JSON.stringify((await plx.invoke("get_sites", {})).map((site) => site.site_id + " " + site.plugin_id));
    const p = JSON.stringify(listed);
    const c = JSON.stringify((await plx.invoke("get_connections", {})).map((x) => x.connection_id + " " + x.site_id));
    const n = document.body.innerText.split("hello from the fixture").length - 1;
    if (s !== sites) report("probe sites " + (sites = s));
    if (p !== plugins) report("probe plugins " + (plugins = p));
    if (c !== connections) report("probe connections " + (connections = c));
    if (n !== shown) report("probe shown " + (shown = n));
    if (!started && s.includes("fixture_site") && s.includes("replay_")) {
      started = true;
      // The recorder's recording starts once the host has named its logs folder.
      setTimeout(() => connectProbe().catch((e) => report("probe failed " + e)), 2000);
    }
    await sleep(200);
  }
}
probe().catch((e) => report("probe failed " + e));
})();
)";

// The recorder's page: once the recording holds the probe's two comments, stops it, replays the
// file at speed 4 and, a second after the replay's last progress, stops the replay.
constexpr const char* kRecorderScript = R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
let finished = null;
const done = new Promise((resolve) => { finished = resolve; });
plx.listen("replay-progress", (progress) => { if (progress === null) finished(); });
async function run() {
  let status = null;
  for (let i = 0; i < 600; ++i) {
    status = await plx.invoke("get_recorder_status", {});
    if (status.is_recording && status.comment_count >= 2) break;
    await sleep(100);
  }
  report("scribola recorded " + status.comment_count);
  await plx.invoke("stop_recording", {});
  await plx.invoke("start_replay", { path: status.path });
  await plx.invoke("set_replay_speed", { speed: 4 });
  report("scribola replaying");
  await done;
  report("scribola replayed");
  await sleep(1000);
  await plx.invoke("stop_replay", {});
  report("scribola stopped");
}
run().catch((e) => report("scribola failed " + e));
})();
)";

class RecorderReplayTest : public BridgeProgramTest {
 protected:
  void SetUp() override {
    BridgeProgramTest::SetUp();
    add_plugin("site", "plx_fixture_site_v2");
    std::ofstream(scratch_ / "probe.js") << kHostScript;
    std::ofstream(scratch_ / "recorder.js") << kRecorderScript;
  }

  std::unique_ptr<Child> start_recorder() {
    const fs::path settings = scratch_ / "config" / "com.plx.scribola";
    fs::create_directories(settings);
    std::ofstream(settings / "config.json") << R"({"record_mode":"all"})";
    return std::make_unique<Child>(
        std::vector<std::string>{PLX_SCRIBOLA_PROGRAM},
        environment(true, {"XDG_CONFIG_HOME=" + (scratch_ / "config").string(),
                           "PLX_WEBSOCKET_URL=ws://127.0.0.1:" + std::to_string(port_),
                           "PLX_TEST_PAGE_SCRIPT=" + (scratch_ / "recorder.js").string()}),
        scratch_ / "recorder.log");
  }

  std::string recorder_output() const { return read_file(scratch_ / "recorder.log"); }

  bool wait_for_recorder(const std::string& text, Clock::duration limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (recorder_output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The rows of the host's session.db as "site connection text", oldest first.
  std::vector<std::string> stored_comments() const {
    std::vector<std::string> rows;
    auto db = plx::platform::sqlite::Database::open(folder_ / "logs" / "session.db",
                                                    plx::platform::sqlite::OpenMode::read_only,
                                                    std::chrono::milliseconds{500});
    EXPECT_TRUE(db.has_value());
    if (!db) return rows;
    auto st = db->prepare(
        "SELECT site_id || ' ' || connection_id || ' ' || json_extract(text_json, '$[0].text') FROM comments "
        "WHERE kind = 'chat' ORDER BY timestamp, rowid");
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    if (!st) return rows;
    while (st->step().value_or(false)) rows.push_back(std::string(st->column_text(0)));
    return rows;
  }

  static std::size_t count_of(const std::vector<std::string>& rows, const std::string& prefix, const std::string& end) {
    std::size_t n = 0;
    for (const auto& row : rows)
      if (row.starts_with(prefix) && row.ends_with(end)) ++n;
    return n;
  }
};

TEST_F(RecorderReplayTest, AProbesCommentsAreRecordedReplayedAtSpeedFourAndTheReplayIsUndoneAtStop) {
  auto host = start_host("host");
  ASSERT_TRUE(wait_for_output("host", "bridge listening", 30s)) << output("host");
  auto recorder = start_recorder();

  // The probe connection's comments reach the host's page and are recorded.
  ASSERT_TRUE(wait_for_output("host", "probe connect ", 60s)) << output("host") << "\n---\n" << recorder_output();
  const std::string probe_id = last_report("host", "probe connect ").substr(0, 36);
  ASSERT_TRUE(wait_for_output("host", "probe row fixture_site " + probe_id + " chat second comment", 20s))
      << output("host");
  ASSERT_TRUE(wait_for_recorder("scribola recorded 2", 20s)) << recorder_output();

  // Replayed: the host's page and session.db receive them again under the replay site.
  ASSERT_TRUE(wait_for_recorder("scribola replayed", 30s)) << recorder_output();
  EXPECT_TRUE(wait_for_output("host", std::string("probe row ") + kReplaySite, 30s)) << output("host");
  for (const char* text : {"hello from the fixture", "second comment"}) {
    EXPECT_NE(output("host").find(std::string(" chat ") + text), std::string::npos);
  }
  {
    const auto rows = stored_comments();
    EXPECT_EQ(count_of(rows, std::string(kReplaySite) + " ", "hello from the fixture"), 1u) << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, std::string(kReplaySite) + " ", "second comment"), 1u) << testing::PrintToString(rows);
  }
  EXPECT_TRUE(wait_for_report("host", "probe connections ", {kReplaySite}, {}, 20s))
      << last_report("host", "probe connections ");
  EXPECT_TRUE(wait_for_report("host", "probe shown ", {"2"}, {}, 20s)) << last_report("host", "probe shown ");

  // Stopped: the replay's connections and their comments are gone; the probe's own stay.
  ASSERT_TRUE(wait_for_recorder("scribola stopped", 30s)) << recorder_output();
  EXPECT_TRUE(wait_for_report("host", "probe connections ", {probe_id + " fixture_site"}, {kReplaySite}, 30s))
      << last_report("host", "probe connections ");
  EXPECT_TRUE(wait_for_report("host", "probe shown ", {"1"}, {}, 30s)) << last_report("host", "probe shown ");
  {
    const auto rows = stored_comments();
    EXPECT_EQ(count_of(rows, std::string(kReplaySite) + " ", ""), 0u) << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, "fixture_site " + probe_id, "hello from the fixture"), 1u) << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, "fixture_site " + probe_id, "second comment"), 1u) << testing::PrintToString(rows);
  }
  EXPECT_EQ(output("host").find("probe failed"), std::string::npos) << output("host");
  EXPECT_EQ(recorder_output().find("scribola failed"), std::string::npos) << recorder_output();

  recorder.reset();  // its hidden window has no close button to use
  ASSERT_TRUE(close_window(xvfb_->display(), title, 10s));
  EXPECT_TRUE(exited_with(host->wait(15s), 0)) << output("host");
}

}  // namespace
