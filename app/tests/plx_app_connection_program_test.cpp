// Black-box runs of the Plenicast program with the fixture site plugin: a
// page adds a connection, sets its site by the stream URL, connects and
// receives the plugin's comments — once through the commands alone, once by
// a person's clicks and keys in the compiled-in page; and a restored
// connection whose comments come before the window does.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "program_harness.hpp"

namespace {

using namespace program_harness;

class ConnectionProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    add_plugin("site", "plx_fixture_site_v2");
  }
  std::string display() const { return xvfb_->display(); }
};

TEST_F(ConnectionProgramTest, APageDrivesEveryStepThroughTheCommands) {
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
plx.listen("comment-received", (rows) => { for (const r of rows) report("probe row " + r.kind + " " + r.text[0].text); });
plx.listen("connected", () => report("probe connected"));
// A page tells the host that it listens by this call, after its listeners.
plx.invoke("get_pending_core_update", {});
async function probe() {
  // The sites come with the plugins' greetings: ask until they are there.
  while ((await plx.invoke("get_sites", {})).length === 0) await new Promise((done) => setTimeout(done, 100));
  report("probe added " + JSON.stringify(await plx.invoke("add_connection", {})));
  const id = (await plx.invoke("get_connections", {}))[0].connection_id;
  const url = "https://fixture.example/live/9";
  await plx.invoke("update_connection_settings", { connectionId: id, url });
  const site = await plx.invoke("detect_url", { url });
  report("probe site " + site);
  await plx.invoke("set_connection_site", { connectionId: id, siteId: site });
  report("probe connect " + JSON.stringify(await plx.invoke("connect", { connectionId: id })));
  report("probe sent " + await plx.invoke("send_comment", { connectionId: id, text: "hi", extra: null }));
}
probe().catch((e) => report("probe failed " + e));
</script>)";
  auto program = start("probe", true, {"PLX_TEST_PAGE_URL=file://" + page.string()});
  for (const char* line : {"probe added \"\"", "probe site fixture_site", "probe connect null", "probe connected",
                           "probe row system 接続しました", "probe row chat hello from the fixture",
                           "probe row chat second comment", "probe sent Comment sent"})
    EXPECT_TRUE(wait_for_output("probe", line)) << line << '\n' << output("probe");
  EXPECT_EQ(output("probe").find("probe failed"), std::string::npos) << output("probe");
  ASSERT_TRUE(close_window(display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("probe");
}

// Places in the compiled-in page (window at 0,0 under the 32 px title bar,
// the 320 px connection panel): its add button, and on the first card the URL
// field and the connect button.
constexpr int add_x = 144, add_y = 54;
constexpr int url_x = 159, url_y = 228;
constexpr int connect_x = 61, connect_y = 262;

// What a person's next step needs of the page, reported as it comes: the
// element under each place the test clicks is the one it means (and, for a
// button, enabled), and the URL field has the keyboard's focus. The page
// handles input in order, so a click made once its element is reported
// reaches that element; a step is then done once, never again over an
// earlier one whose effect was only late.
std::string person_probe() {
  const auto place = [](int x, int y) { return "[" + std::to_string(x) + ", " + std::to_string(y) + "]"; };
  return "(() => {\nconst places = { add: " + place(add_x, add_y) + ", url: " + place(url_x, url_y) +
         ", connect: " + place(connect_x, connect_y) + " };\n" + R"js(
  const report = (message) => window.__PLX__.invoke("frontend_trace", { level: "info", message });
  const at = ([x, y]) => document.elementFromPoint(x, y);
  const button = (place, text) => {
    const b = at(place)?.closest("button");
    return !!b && b.textContent.trim() === text && !b.disabled;
  };
  const urlField = () => {
    const field = at(places.url);
    return field instanceof HTMLInputElement && field.placeholder === "https://..." ? field : null;
  };
  const checks = {
    "add ready": () => button(places.add, "+ 接続を追加"),
    "url ready": () => urlField() !== null,
    "url focused": () => urlField() !== null && document.activeElement === urlField(),
    "connect ready": () => button(places.connect, "接続"),
  };
  const shown = {};
  setInterval(() => {
    for (const [name, check] of Object.entries(checks)) {
      const now = check();
      if (now && !shown[name]) report("probe " + name);
      shown[name] = now;
    }
  }, 50);
  document.addEventListener("copy", () => report("probe copied"), true);
})();
)js";
}

TEST_F(ConnectionProgramTest, APersonAddsAConnectionPastesItsUrlConnectsAndSeesTheComments) {
  const fs::path probe = scratch_ / "person.js";
  std::ofstream(probe) << person_probe();
  auto program = start("person", true, {"PLX_TEST_PAGE_SCRIPT=" + probe.string()});

  ASSERT_TRUE(wait_for_output("person", "probe add ready")) << output("person");
  ASSERT_TRUE(click_at(display(), add_x, add_y));
  ASSERT_TRUE(wait_for_output("person", "command=add_connection")) << output("person");
  // A pasted URL is stored and sets the site it belongs to. The URL is typed
  // over the field's text, copied and pasted over itself, so the clipboard is
  // the program's own.
  ASSERT_TRUE(wait_for_output("person", "probe url ready")) << output("person");
  ASSERT_TRUE(click_at(display(), url_x, url_y));
  ASSERT_TRUE(wait_for_output("person", "probe url focused")) << output("person");
  press_control(display(), 'a');
  type_text(display(), "https://fixture.example/live/9");
  press_control(display(), 'a');
  press_control(display(), 'c');
  ASSERT_TRUE(wait_for_output("person", "probe copied")) << output("person");
  press_control(display(), 'v');
  ASSERT_TRUE(wait_for_output("person", "command=set_connection_site")) << output("person");
  ASSERT_TRUE(wait_for_output("person", "probe connect ready")) << output("person");
  ASSERT_TRUE(click_at(display(), connect_x, connect_y));
  EXPECT_TRUE(wait_for_output("person", "Connection established")) << output("person");
  std::this_thread::sleep_for(1s);  // the rows are painted
  screenshot(display(), scratch_, "plenicast_connection_comments.png");
  ASSERT_TRUE(close_window(display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("person");

  // What the person typed was saved with the site it detected.
  const std::string saved = read_file(folder_ / "settings" / "connections.json");
  EXPECT_NE(saved.find(R"("url": "https://fixture.example/live/9")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("site_id": "fixture_site")"), std::string::npos) << saved;
}

// The texts of the rows in the compiled-in page's comment list, in list
// order, reported whenever they change; each row by the first of its texts
// that the test knows.
constexpr const char* comment_list_probe = R"js((() => {
  let last = "";
  setInterval(() => {
    const table = document.querySelector('[role=table][aria-label=comments]');
    if (!table) return;
    const rows = [...table.querySelectorAll("[role=row][data-index]")]
      .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
      .map((row) => (row.textContent.match(/reconnected b\d c\d|接続しました/) ?? ["?"])[0]);
    const text = `probe list ${table.getAttribute("aria-rowcount")}: ${rows.join(", ")}.`;
    if (text === last) return;
    last = text;
    window.__PLX__.invoke("frontend_trace", { level: "info", message: text });
  }, 100);
})();
)js";

// The comments stored in session.db, in the order they were stored. The
// file is read without a lock: the program's store waits for no lock, and
// a reader's would make its writes fail. A read that overlaps a write may
// come out short or fail; the caller reads again.
std::vector<std::string> stored_comment_ids(const fs::path& session_db) {
  std::vector<std::string> ids;
  if (!fs::exists(session_db)) return ids;
  sqlite3* db = nullptr;
  const std::string uri = "file:" + session_db.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id FROM comments ORDER BY rowid", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return ids;
}

TEST_F(ConnectionProgramTest, CommentsThatComeBeforeTheWindowAreStoredAndShownInOrder) {
  // A connection of the last run, which the site plugin resumes as soon as
  // its site is registered: its comments come while the window waits.
  fs::create_directories(folder_ / "settings");
  std::ofstream(folder_ / "settings" / "connections.json") << R"({"schema_version": "1.1", "connections": [{
    "connection_id": "5b0c2f9e-8a41-4d3b-9e6f-2c7d1a0b3e48", "site_id": "fixture_site",
    "url": "https://fixture.example/reconnect/7", "input_state": {"url": "https://fixture.example/reconnect/7"},
    "name": "Restored"}]})";
  const fs::path probe = scratch_ / "comment_list.js";
  std::ofstream(probe) << comment_list_probe;
  const fs::path window_go = scratch_ / "window-go";
  auto program = start("early", true,
                       {"PLX_TEST_PAGE_SCRIPT=" + probe.string(), "PLX_TEST_WINDOW_AFTER_FILE=" + window_go.string()});

  std::vector<std::string> expected;
  for (int batch = 1; batch <= 3; ++batch)
    for (int n = 1; n <= 3; ++n) expected.push_back("reconnected b" + std::to_string(batch) + " c" + std::to_string(n));
  const fs::path session_db = folder_ / "logs" / "session.db";
  const auto stored_before_the_window = [&] {
    for (const auto end = Clock::now() + kArrivalWait; Clock::now() < end; std::this_thread::sleep_for(100ms))
      if (stored_comment_ids(session_db).size() >= expected.size()) return true;
    return false;
  };
  ASSERT_TRUE(stored_before_the_window()) << output("early");
  std::ofstream{window_go};

  // The notice row of the reconnect, then the three batches as they came.
  std::string list = "probe list " + std::to_string(expected.size() + 1) + ": 接続しました";
  for (const auto& text : expected) list += ", " + text;
  EXPECT_TRUE(wait_for_output("early", list + ".")) << list << '\n' << output("early");
  std::this_thread::sleep_for(1s);  // the rows are painted
  screenshot(display(), scratch_, "plenicast_comments_before_the_window.png");
  ASSERT_TRUE(close_window(display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("early");
  EXPECT_EQ(stored_comment_ids(session_db), expected);
}

}  // namespace
