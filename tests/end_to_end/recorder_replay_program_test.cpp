// Recording and replay end to end: the real Plenicast with the bridge fixture and the fixture site,
// and the real scribola started as a plugin. A probe connection's stream is recorded, then played
// back into the same running host and stopped; scripts in both pages use the pages' commands and
// report what they see.
#include <gtest/gtest.h>

#include <plx/platform/sqlite/sqlite.hpp>

#include "bridge_harness.hpp"

namespace {

using namespace end_to_end;

constexpr const char* kReplaySite = "replay_00000000-0000-0000-0000-000000000000";
// The plugin id of the test's own hand in the host.
constexpr const char* kHand = "7c1d9e2a-4b3f-4e6a-8d5c-2f1e0a9b8c7d";

// What both host pages share: the wait for the test's hand, which greets once the recorder
// records (the recording starts after the recorder's own greeting, once the host has named its
// logs folder), as the page's cue to connect what is to be recorded.
constexpr const char* kHandHereScript = R"(const handHere = async () => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  while (!(await window.__PLX__.invoke("get_plugins", {})).some((p) => p.plugin_id === "7c1d9e2a-4b3f-4e6a-8d5c-2f1e0a9b8c7d"))
    await sleep(200);
};
)";

// The host's page: lists the sites and plugins as they change; once the recorder has greeted and
// the test's hand is there, adds a connection of the fixture site and connects it (the site sends
// two comments); reports every comment row, the connections as they change and how many times the
// page shows the fixture's first comment.
constexpr const char* kHostScript = R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
plx.listen("comment-received", (rows) => {
  for (const r of rows) report("probe row " + r.site_id + " " + r.connection_id + " " + r.kind + " " + (r.text[0] || {}).text);
});
async function connectProbe() {
  await handHere();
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
      connectProbe().catch((e) => report("probe failed " + e));
    }
    await sleep(200);
  }
}
probe().catch((e) => report("probe failed " + e));
})();
)";

// The recorder's page: once the recording holds the probe's two comments, stops it and replays the
// file at speed 4; once the replay has played to its end and the probe is renamed "stop the replay"
// (the test's cue, given after it has seen what the replay brought), stops the replay.
constexpr const char* kRecorderScript = R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
let finished = null, stopCue = null;
const done = new Promise((resolve) => { finished = resolve; });
const stop = new Promise((resolve) => { stopCue = resolve; });
plx.listen("replay-progress", (progress) => { if (progress === null) finished(); });
plx.listen("connections-updated", (list) => { if (list.some((c) => c.name === "stop the replay")) stopCue(); });
async function run() {
  // Looks until the recording holds both comments: the test's own wait is the bound.
  let status = null;
  for (;;) {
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
  await stop;
  await plx.invoke("stop_replay", {});
  report("scribola stopped");
}
run().catch((e) => report("scribola failed " + e));
})();
)";

// The host's page for a richer stream. Before the recorder is there it connects an early connection
// to a plain stream and reports "probe early" with its id; the recording finds that connection
// already there and holds only the comment the page posts on it once the test's hand is there. The
// probe connects, twelve seconds after it was added (the seek target falls into that gap, with room
// for a loaded machine), to the fixture's "/rich" stream: metadata, a rename, three comments and
// the deletion of the third. Twenty seconds after the live deletion it posts one more comment,
// which the fixture sends back, so the recording ends with a gap in which the replay still runs.
// The page reports every row as "site connection kind id replaces text", the stream-metadata and
// disconnected events, the connections with their names and states and each change of how often the
// page shows the stream's title. Each time the replay deletes a new copy of the doomed comment it
// reports the replay connection and the connections; at the first such deletion it renames the
// probe "seek the replay", the recorder page's cue to seek, so that the seek meets the replay
// within that gap however slow the machine; at the second it asks to disconnect the replay
// connection, and when that connection reports disconnected it reports the connections again.
constexpr const char* kRichHostScript = R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const failed = (e) => report("probe failed " + e);
const replaySite = "replay_00000000-0000-0000-0000-000000000000";
const shown = (v) => (v === null || v === undefined ? "-" : v);
const connectionsNow = async () => JSON.stringify((await plx.invoke("get_connections", {}))
  .map((x) => x.connection_id + " " + x.site_id + " " + x.name + " " + x.status.type));
const titlesShown = () => (document.body ? document.body.innerText : "").split("Fixture live title").length - 1;
// The count is reported at each change of the page, as it happens: the first run's title lives
// only from its metadata to the seek's clear, less than a polling round on a loaded machine. The
// reports go one after the other so that they reach the log in the order seen.
let titles = -1, titleReports = Promise.resolve();
new MutationObserver(() => {
  const n = titlesShown();
  if (n === titles) return;
  titles = n;
  titleReports = titleReports.then(() => report("probe titles shown " + n)).catch(failed);
}).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
let earlyId = null, probeId = null, replayId = null, doomedCopy = null, tailSent = false, disconnectSeen = false;
const deletedCopies = new Set();
async function onReplayDeletion(n) {
  report("probe at deletion " + n + " " + replayId + " " + await connectionsNow());
  if (n === 1) {
    await plx.invoke("rename_connection", { connectionId: probeId, newName: "seek the replay" });
    return;
  }
  if (n !== 2) return;
  const answer = await plx.invoke("disconnect", { connectionId: replayId });
  report("probe disconnect " + replayId + " " + JSON.stringify(answer));
}
plx.listen("comment-received", (rows) => {
  for (const r of rows) {
    report("probe row " + r.site_id + " " + r.connection_id + " " + r.kind + " " + r.id + " " + shown(r.replaces_id) + " " +
           shown((r.text[0] || {}).text));
    if (r.site_id === "fixture_site" && r.replaces_id === "fixture-3" && !tailSent) {
      tailSent = true;
      setTimeout(() => plx.invoke("send_comment", { connectionId: probeId, text: "late comment", extra: null })
        .then((x) => report("probe tail " + x)).catch(failed), 20000);
    }
    if (r.site_id !== replaySite) continue;
    if (r.kind === "chat" && r.text.length > 0 && r.text[0].text === "doomed comment") doomedCopy = r.id;
    if (r.replaces_id !== null && r.replaces_id === doomedCopy && !deletedCopies.has(doomedCopy)) {
      deletedCopies.add(doomedCopy);
      replayId = r.connection_id;
      onReplayDeletion(deletedCopies.size).catch(failed);
    }
  }
});
plx.listen("stream-metadata", (m) =>
  report("probe metadata " + m.connection_id + " " + shown(m.title) + " clear " + (m.clear === true)));
plx.listen("disconnected", (p) => {
  report("probe disconnected " + p.connection_id);
  if (p.connection_id === replayId && !disconnectSeen) {
    disconnectSeen = true;
    connectionsNow().then((c) => report("probe at disconnected " + c)).catch(failed);
  }
});
// Adds a connection of the fixture site with the URL; its id.
async function addConnection(url) {
  await plx.invoke("add_connection", {});
  const list = await plx.invoke("get_connections", {});
  const id = list[list.length - 1].connection_id;
  await plx.invoke("update_connection_settings", { connectionId: id, url });
  await plx.invoke("set_connection_site", { connectionId: id, siteId: "fixture_site" });
  return id;
}
async function connectEarly() {
  earlyId = await addConnection("https://fixture.example/live/1");
  report("probe early " + earlyId + " " + JSON.stringify(await plx.invoke("connect", { connectionId: earlyId })));
}
async function connectProbe() {
  await handHere();
  await plx.invoke("send_comment", { connectionId: earlyId, text: "early comment", extra: null });
  probeId = await addConnection("https://fixture.example/live/rich");
  await sleep(12000);
  report("probe connect " + probeId + " " + JSON.stringify(await plx.invoke("connect", { connectionId: probeId })));
}
async function probe() {
  let connections = "", early = false, started = false;
  for (;;) {
    const s = JSON.stringify((await plx.invoke("get_sites", {})).map((site) => site.site_id));
    const c = await connectionsNow();
    if (c !== connections) report("probe connections " + (connections = c));
    if (!early && s.includes("fixture_site")) {
      early = true;
      connectEarly().catch(failed);
    }
    if (!started && earlyId !== null && s.includes("replay_")) {
      started = true;
      connectProbe().catch(failed);
    }
    await sleep(200);
  }
}
probe().catch(failed);
})();
)";

// The recorder's page for the richer stream. Once the recording holds the six comments (the
// early one, the deletion and the late one included) it stops it and replays the file at speed 1. Its cues come as renames of the probe:
// "seek the replay" (from the host's page) seeks to six seconds before the stream's first comment
// as the session file holds it (after the probe's addition, before its stream, however late a
// loaded machine was); "stop the replay", given by the test after the seeked run has ended, stops
// the replay.
constexpr const char* kRichRecorderScript = R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const cues = {};
const cue = (name) => new Promise((resolve) => { cues[name] = resolve; });
const seekCue = cue("seek the replay"), stopCue = cue("stop the replay");
plx.listen("connections-updated", (list) => { for (const c of list) if (cues[c.name]) cues[c.name](); });
let seeked = false, progressAfterSeek = false, ended = null;
const seekedRunEnded = new Promise((resolve) => { ended = resolve; });
plx.listen("replay-progress", (progress) => {
  if (!seeked) return;
  if (progress !== null) progressAfterSeek = true;
  else if (progressAfterSeek) ended();
});
async function run() {
  let status = null;
  for (;;) {
    status = await plx.invoke("get_recorder_status", {});
    if (status.is_recording && status.comment_count >= 6) break;
    await sleep(100);
  }
  report("scribola recorded " + status.comment_count);
  await plx.invoke("stop_recording", {});
  const first = await plx.invoke("get_session_comments", { path: status.path, offset: 0, limit: 1,
    query: "hello from the fixture", service: null, senderId: null });
  const target = first.rows[0].offset_ms - 6000;
  await plx.invoke("start_replay", { path: status.path });
  report("scribola replaying");
  await seekCue;
  await plx.invoke("seek_replay", { offsetMs: target });
  seeked = true;
  report("scribola seeked");
  await seekedRunEnded;
  report("scribola replay ended");
  await stopCue;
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
  }

  void write_scripts(const char* host, const char* recorder) {
    std::ofstream(scratch_ / "probe.js") << kHandHereScript << host;
    std::ofstream(scratch_ / "recorder.js") << recorder;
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

  // Greets the host as the test's own hand: a plugin whose renames of a connection of the host's
  // page are the recorder page's cues.
  testing::AssertionResult greet(WsPeer& hand) const {
    hand.send(from_peer(plx::common::MessageType::PluginHello, kHand, peer_hello(kHand, nlohmann::json::array()), true));
    if (hand.next_of(plx::common::MessageType::PluginHelloAck)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no greeting answered\n" << output("host");
  }
  static void cue(WsPeer& hand, const std::string& connection, const char* name) {
    hand.send(from_peer(plx::common::MessageType::RenameConnection, kHand,
                        {{"connection_id", connection}, {"new_name", name}}, true));
  }

  // Waits until `holds` does (within the arrival wait).
  static bool arrives(const std::function<bool()>& holds) {
    for (const auto end = Clock::now() + kArrivalWait; Clock::now() < end; std::this_thread::sleep_for(100ms))
      if (holds()) return true;
    return false;
  }

  // Waits for `text` in the recorder's output (a `limit` only lengthens the arrival wait).
  bool wait_for_recorder(const std::string& text, Clock::duration limit = kArrivalWait) const {
    const auto end = Clock::now() + std::max<Clock::duration>(limit, kArrivalWait);
    while (Clock::now() < end) {
      if (recorder_output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The one text column that `select` gives for each row of the host's session.db.
  std::vector<std::string> session_rows(const char* select) const {
    std::vector<std::string> rows;
    auto db = plx::platform::sqlite::Database::open(folder_ / "logs" / "session.db",
                                                    plx::platform::sqlite::OpenMode::read_only,
                                                    std::chrono::duration_cast<std::chrono::milliseconds>(kArrivalWait));
    EXPECT_TRUE(db.has_value());
    if (!db) return rows;
    auto st = db->prepare(select);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    if (!st) return rows;
    while (st->step().value_or(false)) rows.push_back(std::string(st->column_text(0)));
    return rows;
  }

  // The chat rows of the host's session.db as "site connection text", oldest first.
  std::vector<std::string> stored_comments() const {
    return session_rows(
        "SELECT site_id || ' ' || connection_id || ' ' || json_extract(text_json, '$[0].text') FROM comments "
        "WHERE kind = 'chat' ORDER BY timestamp, rowid");
  }

  // Every row of the host's session.db as "site connection kind id replaces text", a missing value
  // written as "-", in the order stored.
  std::vector<std::string> stored_rows() const {
    return session_rows(
        "SELECT site_id || ' ' || connection_id || ' ' || kind || ' ' || id || ' ' || "
        "ifnull(replaces_id, '-') || ' ' || "
        "ifnull(json_extract(text_json, '$[0].text'), '-') FROM comments ORDER BY rowid");
  }

  // The texts after `prefix` in the output of `name`, in order; with `until`, only those before
  // the first line that holds it.
  std::vector<std::string> reports(const std::string& name, const std::string& prefix,
                                   const std::string& until = "") const {
    std::vector<std::string> found;
    std::istringstream lines(output(name));
    for (std::string line; std::getline(lines, line);) {
      if (!until.empty() && line.find(until) != std::string::npos) break;
      if (auto at = line.find(prefix); at != std::string::npos) {
        const std::string text = line.substr(at + prefix.size());
        found.push_back(text.substr(0, text.find(" frontend_fields=")));
      }
    }
    return found;
  }

  // Waits until the reports with `prefix` have held the texts of `wanted` in this order (a `limit`
  // only lengthens the arrival wait).
  bool wait_for_reports_in_turn(const std::string& name, const std::string& prefix,
                                const std::vector<std::string>& wanted,
                                Clock::duration limit = kArrivalWait) const {
    const auto end = Clock::now() + std::max<Clock::duration>(limit, kArrivalWait);
    while (Clock::now() < end) {
      const auto seen = reports(name, prefix);
      auto at = seen.begin();
      std::size_t matched = 0;
      for (; matched < wanted.size(); ++matched, ++at) {
        at = std::find(at, seen.end(), wanted[matched]);
        if (at == seen.end()) break;
      }
      if (matched == wanted.size()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  static std::size_t count_of(const std::vector<std::string>& rows, const std::string& prefix, const std::string& end) {
    std::size_t n = 0;
    for (const auto& row : rows)
      if (row.starts_with(prefix) && row.ends_with(end)) ++n;
    return n;
  }
};

TEST_F(RecorderReplayTest, AProbesCommentsAreRecordedReplayedAtSpeedFourAndTheReplayIsUndoneAtStop) {
  write_scripts(kHostScript, kRecorderScript);
  auto host = start_host("host");
  ASSERT_TRUE(wait_for_output("host", "bridge listening")) << output("host");
  auto recorder = start_recorder();
  ASSERT_TRUE(wait_for_recorder("自動録画セッション開始")) << recorder_output();
  WsPeer hand(port_);
  ASSERT_TRUE(greet(hand));

  // The probe connection's comments reach the host's page and are recorded.
  ASSERT_TRUE(wait_for_output("host", "probe connect ")) << output("host") << "\n---\n" << recorder_output();
  const std::string probe_id = last_report("host", "probe connect ").substr(0, 36);
  ASSERT_TRUE(wait_for_output("host", "probe row fixture_site " + probe_id + " chat second comment"))
      << output("host");
  ASSERT_TRUE(wait_for_recorder("scribola recorded 2")) << recorder_output();

  // Replayed: the host's page and session.db receive them again under the replay site. The replay
  // is stopped only at the test's cue, so all of it is there until then.
  ASSERT_TRUE(wait_for_recorder("scribola replayed")) << recorder_output();
  const auto replayed = [&](const std::string& text) {
    return std::ranges::count_if(reports("host", std::string("probe row ") + kReplaySite + " "),
                                 [&](const std::string& row) { return row.ends_with(" chat " + text); });
  };
  for (const char* text : {"hello from the fixture", "second comment"}) {
    EXPECT_TRUE(arrives([&] { return replayed(text) > 0; })) << text << "\n" << output("host");
    EXPECT_EQ(replayed(text), 1) << text << "\n" << output("host");
  }
  {
    const auto rows = stored_comments();
    EXPECT_EQ(count_of(rows, std::string(kReplaySite) + " ", "hello from the fixture"), 1u) << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, std::string(kReplaySite) + " ", "second comment"), 1u) << testing::PrintToString(rows);
  }
  EXPECT_TRUE(wait_for_report("host", "probe connections ", {kReplaySite}, {}))
      << last_report("host", "probe connections ");
  EXPECT_TRUE(wait_for_report("host", "probe shown ", {"2"}, {})) << last_report("host", "probe shown ");
  cue(hand, probe_id, "stop the replay");

  // Stopped: the replay's connections and their comments are gone; the probe's own stay.
  ASSERT_TRUE(wait_for_recorder("scribola stopped")) << recorder_output();
  EXPECT_TRUE(wait_for_report("host", "probe connections ", {probe_id + " fixture_site"}, {kReplaySite}))
      << last_report("host", "probe connections ");
  EXPECT_TRUE(wait_for_report("host", "probe shown ", {"1"}, {})) << last_report("host", "probe shown ") << "\nhost output:\n" << output("host");
  {
    const auto rows = stored_comments();
    EXPECT_EQ(count_of(rows, std::string(kReplaySite) + " ", ""), 0u) << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, "fixture_site " + probe_id, "hello from the fixture"), 1u) << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, "fixture_site " + probe_id, "second comment"), 1u) << testing::PrintToString(rows);
  }
  EXPECT_EQ(output("host").find("probe failed"), std::string::npos) << output("host");
  EXPECT_EQ(recorder_output().find("scribola failed"), std::string::npos) << recorder_output();

  recorder.reset();  // its hidden window has no close button to use
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(host->wait(kArrivalWait), 0)) << output("host");
}

// What the replay needs of the host beyond comments: its stream metadata, a rename by the site
// and the site's deletion of a comment are played back under the replay connection; a seek back
// clears the metadata and retracts the rows it takes back; a disconnect asked by the host's page
// reaches the recorder, which stops the replay and answers disconnected.
TEST_F(RecorderReplayTest,
       AStreamsMetadataRenameAndDeletionAreReplayedSeekedBackAndADisconnectStopsTheReplay) {
  write_scripts(kRichHostScript, kRichRecorderScript);
  auto host = start_host("host");
  ASSERT_TRUE(wait_for_output("host", "bridge listening")) << output("host");
  ASSERT_TRUE(wait_for_output("host", "probe early ")) << output("host");
  const std::string early = last_report("host", "probe early ").substr(0, 36);
  ASSERT_TRUE(wait_for_output("host", "probe row fixture_site " + early + " chat fixture-2 -"))
      << output("host");
  auto recorder = start_recorder();
  const std::string replay_site = kReplaySite;
  ASSERT_TRUE(wait_for_recorder("自動録画セッション開始")) << recorder_output();
  WsPeer hand(port_);
  ASSERT_TRUE(greet(hand));

  // Recorded live: the site deletes its third comment, and the late comment ends the recording.
  ASSERT_TRUE(wait_for_output("host", "probe connect ")) << output("host") << "\n---\n"
                                                              << recorder_output();
  const std::string probe = last_report("host", "probe connect ").substr(0, 36);
  ASSERT_TRUE(wait_for_output(
      "host", "probe row fixture_site " + probe + " system fixture-3-deleted fixture-3 -"))
      << output("host");
  ASSERT_TRUE(wait_for_recorder("scribola recorded 6")) << recorder_output();

  // Replayed: metadata, rename and deletion reach the host under the replay connection.
  ASSERT_TRUE(wait_for_output("host", "probe at deletion 1 ")) << output("host") << "\n---\n"
                                                                    << recorder_output();
  const auto at_first_deletion = last_report("host", "probe at deletion 1 ");
  const std::string replay = at_first_deletion.substr(0, 36);
  ASSERT_NE(at_first_deletion.find(replay + " " + replay_site + " Fixture renamed Connected"),
            std::string::npos)
      << at_first_deletion << "\n"
      << output("host");
  EXPECT_NE(output("host").find("probe metadata " + replay + " Fixture live title clear false"),
            std::string::npos)
      << output("host");
  EXPECT_TRUE(wait_for_report("host", "probe titles shown ", {"2"}, {}))
      << last_report("host", "probe titles shown ");
  // The connection that was there before the recording is added anew under the replay site.
  std::string before;
  for (const auto& row : reports("host", "probe row " + replay_site + " "))
    if (row.ends_with(" - early comment")) before = row.substr(0, 36);
  ASSERT_FALSE(before.empty()) << output("host");
  EXPECT_NE(before, early);
  EXPECT_NE(before, replay);
  EXPECT_NE(at_first_deletion.find(before + " " + replay_site + " 録音前の接続 (" + early.substr(0, 8) +
                                   ") Created"),
            std::string::npos)
      << at_first_deletion;
  // The replay's copies carry ids of their own, and its deletion names its own copy. The host's
  // page cues the seek at the first deletion's report, so what the first run played is what was
  // reported before it (`until`); the seeked run replays and retracts the same comments again.
  const std::string first_deletion = "probe at deletion 1 ";
  const auto replayed_rows = [&](const std::string& kind, const std::string& until = "") {
    return reports("host", "probe row " + replay_site + " " + replay + " " + kind + " ", until);
  };
  const auto copy_of = [&](const std::string& text, const std::string& until = "") {
    std::vector<std::string> ids;
    for (const auto& row : replayed_rows("chat", until))
      if (row.ends_with(" - " + text)) ids.push_back(row.substr(0, row.find(' ')));
    return ids;
  };
  const auto deletions = [&](const std::string& until = "") {
    std::vector<std::string> targets;
    for (const auto& row : replayed_rows("system", until)) {
      std::istringstream fields(row);
      std::string id, target;
      fields >> id >> target;
      targets.push_back(target);
    }
    return targets;
  };
  ASSERT_EQ(copy_of("doomed comment", first_deletion).size(), 1u) << output("host");
  const std::string first_copy = copy_of("doomed comment")[0];
  const std::string first_hello = copy_of("hello from the fixture").at(0);
  EXPECT_NE(first_copy, "fixture-3");
  EXPECT_EQ(std::ranges::count(deletions(first_deletion), first_copy), 1) << output("host");

  // Seeked back to between the connection's addition and its stream: the metadata is cleared and
  // the copies are retracted while the connection stays; the run from there plays the stream anew.
  ASSERT_TRUE(wait_for_recorder("scribola seeked")) << recorder_output() << "\n---\n"
                                                         << output("host");
  EXPECT_TRUE(wait_for_output("host", "probe metadata " + replay + " - clear true"))
      << output("host");
  ASSERT_TRUE(wait_for_output("host", "probe at deletion 2 ")) << output("host") << "\n---\n"
                                                                    << recorder_output();
  EXPECT_NE(last_report("host", "probe at deletion 2 ")
                .find(replay + " " + replay_site + " Fixture renamed Connected"),
            std::string::npos)
      << output("host") << "\n---\n"
      << recorder_output();
  {
    const auto targets = deletions();
    EXPECT_EQ(std::ranges::count(targets, first_hello), 1) << output("host");
    const auto doomed = copy_of("doomed comment");
    ASSERT_EQ(doomed.size(), 2u) << output("host");
    EXPECT_NE(doomed[1], first_copy);
    EXPECT_EQ(std::ranges::count(targets, doomed[1]), 1) << output("host");
    // The page showed the title of the replay connection, then not while it was cleared, then
    // again (each change as the page made it, however short it lasted).
    EXPECT_TRUE(wait_for_reports_in_turn("host", "probe titles shown ", {"2", "1", "2"}))
        << testing::PrintToString(reports("host", "probe titles shown "));
  }

  // The host hands the page's disconnect to the recorder, which stops the replay and answers.
  ASSERT_TRUE(wait_for_output("host", "probe disconnect ")) << output("host");
  EXPECT_EQ(last_report("host", "probe disconnect "), replay + " null");
  EXPECT_TRUE(wait_for_report("host", "probe at disconnected ",
                              {replay + " " + replay_site + " Fixture renamed Disconnected"}, {}))
      << output("host");
  ASSERT_TRUE(wait_for_recorder("scribola replay ended")) << recorder_output();
  EXPECT_NE(recorder_output().find("Disconnect 受信"), std::string::npos) << recorder_output();
  EXPECT_NE(recorder_output().find("リプレイ停止要求を受信"), std::string::npos)
      << recorder_output();
  {
    const auto rows = stored_rows();
    const std::string replayed = replay_site + " " + replay + " ";
    const auto doomed = copy_of("doomed comment");
    EXPECT_EQ(count_of(rows, replayed + "chat " + doomed.back() + " ", "doomed comment"), 1u)
        << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, replayed + "system ", " " + doomed.back() + " -"), 1u)
        << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, "fixture_site " + probe + " chat fixture-3 ", "doomed comment"), 1u)
        << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, replayed, "late comment"), 0u) << testing::PrintToString(rows);
  }

  // Stopped: the replay connection, its metadata and its rows are gone; the probe's stay.
  cue(hand, probe, "stop the replay");
  ASSERT_TRUE(wait_for_recorder("scribola stopped")) << recorder_output();
  EXPECT_TRUE(wait_for_report("host", "probe connections ",
                              {probe + " fixture_site stop the replay", early + " fixture_site #1 Connected"},
                              {replay, before}))
      << last_report("host", "probe connections ");
  EXPECT_TRUE(wait_for_report("host", "probe titles shown ", {"1"}, {}))
      << last_report("host", "probe titles shown ");
  {
    const auto rows = stored_rows();
    EXPECT_EQ(count_of(rows, replay_site + " ", ""), 0u) << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, "fixture_site " + probe + " chat fixture-3 ", "doomed comment"), 1u)
        << testing::PrintToString(rows);
    EXPECT_EQ(count_of(rows, "fixture_site " + probe + " chat ", "late comment"), 1u)
        << testing::PrintToString(rows);
  }
  // The stop came before the recording's late comment was due.
  for (const auto& row : reports("host", "probe row " + replay_site + " "))
    EXPECT_FALSE(row.ends_with(" late comment")) << row;
  EXPECT_EQ(output("host").find("probe failed"), std::string::npos) << output("host");
  EXPECT_EQ(recorder_output().find("scribola failed"), std::string::npos) << recorder_output();

  recorder.reset();  // its hidden window has no close button to use
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(host->wait(kArrivalWait), 0)) << output("host");
}

}  // namespace
