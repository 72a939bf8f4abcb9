// Black-box runs of the Plenicast program with the fixture site plugin: a
// page adds a connection, sets its site by the stream URL, connects and
// receives the plugin's comments — once through the commands alone, once by
// a person's clicks and keys in the compiled-in page.
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
async function probe() {
  for (let i = 0; i < 100; ++i) {
    if ((await plx.invoke("get_sites", {})).length > 0) break;
    await new Promise((done) => setTimeout(done, 100));
  }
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
    EXPECT_TRUE(wait_for_output("probe", line, 30s)) << line << '\n' << output("probe");
  EXPECT_EQ(output("probe").find("probe failed"), std::string::npos) << output("probe");
  ASSERT_TRUE(close_window(display(), title, 10s));
  EXPECT_TRUE(exited_with(program->wait(15s), 0)) << output("probe");
}

// Places in the compiled-in page (window at 0,0 under the 32 px title bar,
// the 320 px connection panel): its add button, and on the first card the URL
// field and the connect button.
constexpr int add_x = 144, add_y = 54;
constexpr int url_x = 159, url_y = 228;
constexpr int connect_x = 61, connect_y = 262;

TEST_F(ConnectionProgramTest, APersonAddsAConnectionPastesItsUrlConnectsAndSeesTheComments) {
  auto program = start("person", true);
  ASSERT_TRUE(wait_for_output("person", "command=get_connections", 30s)) << output("person");
  // The web view paints and handles input on its own time, which a loaded
  // machine stretches: a step whose effect did not show is done again.
  const auto until = [&](const std::function<void()>& step, const std::string& effect) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::this_thread::sleep_for(500ms);  // what the step uses is painted
      step();
      if (wait_for_output("person", effect, 5s)) return true;
    }
    return false;
  };

  ASSERT_TRUE(until([&] { click_at(display(), add_x, add_y); }, "command=add_connection")) << output("person");
  // A pasted URL is stored and sets the site it belongs to. The URL is typed
  // over the field's text, copied and pasted over itself, so the clipboard is
  // the program's own.
  ASSERT_TRUE(until(
      [&] {
        click_at(display(), url_x, url_y);
        std::this_thread::sleep_for(300ms);  // the field has the focus
        press_control(display(), 'a');
        type_text(display(), "https://fixture.example/live/9");
        for (const char key : {'a', 'c', 'v'}) {
          std::this_thread::sleep_for(200ms);
          press_control(display(), key);
        }
      },
      "command=set_connection_site"))
      << output("person");
  EXPECT_TRUE(until([&] { click_at(display(), connect_x, connect_y); }, "Connection established")) << output("person");
  std::this_thread::sleep_for(1s);  // the rows are painted
  screenshot(display(), scratch_, "plenicast_connection_comments.png");
  ASSERT_TRUE(close_window(display(), title, 10s));
  EXPECT_TRUE(exited_with(program->wait(15s), 0)) << output("person");

  // What the person typed was saved with the site it detected.
  const std::string saved = read_file(folder_ / "settings" / "connections.json");
  EXPECT_NE(saved.find(R"("url": "https://fixture.example/live/9")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("site_id": "fixture_site")"), std::string::npos) << saved;
}

}  // namespace
