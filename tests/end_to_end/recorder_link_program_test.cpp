// The recorder's link end to end: the real Plenicast with the bridge fixture and the real
// scribola started as a plugin, with PLX_WEBSOCKET_URL naming the bridge.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge_harness.hpp"

namespace {

using namespace end_to_end;
using Json = nlohmann::json;

constexpr const char* kRecorderTitle = "Scribola";
constexpr const char* kReplaySite = "replay_00000000-0000-0000-0000-000000000000";

class RecorderLinkTest : public BridgeProgramTest {
 protected:
  // scribola as the host starts an executable plugin: hidden, linked through the bridge, with its
  // own settings folder (record mode "all": a recording starts in the folder the host names).
  std::unique_ptr<Child> start_recorder() {
    const fs::path settings = scratch_ / "config" / "com.plx.scribola";
    fs::create_directories(settings);
    std::ofstream(settings / "config.json") << R"({"record_mode":"all"})";
    return std::make_unique<Child>(
        std::vector<std::string>{PLX_SCRIBOLA_PROGRAM},
        environment(true, {"XDG_CONFIG_HOME=" + (scratch_ / "config").string(),
                           "PLX_WEBSOCKET_URL=ws://127.0.0.1:" + std::to_string(port_)}),
        scratch_ / "recorder.log");
  }

  // The recorder's plugin id as the host lists it, once the host lists it.
  std::string recorder_plugin_id() const {
    const auto end = Clock::now() + kArrivalWait;
    while (Clock::now() < end) {
      auto listed = Json::parse(last_report("host", "probe plugins "), nullptr, false);
      if (listed.is_array()) {
        for (const auto& plugin : listed)
          if (plugin.value("name", "") == "Scribola") return plugin.value("plugin_id", "");
      }
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  std::optional<WindowLook> recorder_window() const { return look_of_window(xvfb_->display(), kRecorderTitle); }

  bool has_session_file() const {
    for (const auto& entry : fs::directory_iterator(folder_ / "logs"))
      if (entry.path().extension() == ".plxsession") return true;
    return false;
  }
};

TEST_F(RecorderLinkTest, TheRecorderLinksThroughTheBridgeAndFollowsTheHost) {
  auto host = start_host("host");
  ASSERT_TRUE(wait_for_output("host", "bridge listening")) << output("host");
  auto recorder = start_recorder();

  // Started as a plugin, its window waits hidden for the host. The host writes the page's show
  // request to its output before it passes it on, so the output read after the first look that
  // finds the window shown must already hold that request (the host's page sends it once it
  // lists the recorder and has set the always-on-top switch).
  std::optional<WindowLook> first_shown;
  for (const auto until = Clock::now() + kArrivalWait; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if ((first_shown = recorder_window()) && first_shown->viewable) break;
  const std::string output_after_look = output("host");
  ASSERT_TRUE(first_shown && first_shown->viewable) << read_file(scratch_ / "recorder.log");
  EXPECT_NE(output_after_look.find("Page command received command=send_show_plugin_window"), std::string::npos)
      << "the window was shown before the host asked for it";

  // Its plugin-hello reached the core: the host lists it with its roles.
  const std::string id = recorder_plugin_id();
  ASSERT_FALSE(id.empty()) << output("host") << "\n---\n" << read_file(scratch_ / "recorder.log");
  EXPECT_NE(last_report("host", "probe plugins ").find(R"("role":["scribola","comment-processor","ui"])"),
            std::string::npos)
      << last_report("host", "probe plugins ");
  // Its add-site: the replay site is the host's, under the recorder's id.
  EXPECT_TRUE(wait_for_report("host", "probe sites ", {std::string(kReplaySite) + " " + id}, {}))
      << last_report("host", "probe sites ");

  // Its get-logs-dir was answered with the host's logs folder: the recording starts there.
  const auto end = Clock::now() + kArrivalWait;
  while (!has_session_file() && Clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(has_session_file()) << read_file(scratch_ / "recorder.log");

  // The host's always-on-top, then its open button for a "ui" plugin.
  ASSERT_TRUE(wait_for_output("host", "probe opened " + id)) << output("host");
  // The window is mapped, and stays above and out of the task bar; the X server may take the
  // states after the map, so the look is read until it holds them all.
  std::optional<WindowLook> shown;
  const auto has_state = [&](const char* name) {
    return std::find(shown->states.begin(), shown->states.end(), name) != shown->states.end();
  };
  const auto in_place = [&] {
    return (shown = recorder_window()) && shown->viewable && has_state("_NET_WM_STATE_ABOVE") &&
           has_state("_NET_WM_STATE_SKIP_TASKBAR");
  };
  for (const auto until = Clock::now() + kArrivalWait; !in_place() && Clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(shown && shown->viewable) << read_file(scratch_ / "recorder.log");
  EXPECT_TRUE(has_state("_NET_WM_STATE_ABOVE")) << testing::PrintToString(shown->states);
  EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR")) << testing::PrintToString(shown->states);

  // Its log records are the host's, under its plugin id, with the level in lower case.
  EXPECT_TRUE(wait_for_log_row(folder_, "plugin_id = '" + id + "' AND level = 'info' AND message = 'Connected to PLX'"))
      << read_file(scratch_ / "recorder.log");

  ASSERT_TRUE(close_window(xvfb_->display(), kRecorderTitle));
  EXPECT_TRUE(exited_with(recorder->wait(kArrivalWait), 0)) << read_file(scratch_ / "recorder.log");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(host->wait(kArrivalWait), 0)) << output("host");
}

}  // namespace
