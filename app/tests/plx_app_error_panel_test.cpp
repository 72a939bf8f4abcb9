// A view of the built page that fails while it draws: the page shows its
// error panel in the real window and records the failure in logs.db.

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Gives the page one connection, then answers its sites request with an
// object where the connection's card draws a list of sites, once that card is
// on the page; every other command goes to the program as usual.
constexpr const char* broken_sites_script = R"js((() => {
  const channel = window.webkit.messageHandlers.plx;
  const post = channel.postMessage.bind(channel);
  const answer = (value) => Promise.resolve(JSON.stringify({ ok: value }));
  const connection = {
    connection_id: "0b6f3c1e-7d2a-4e5b-9c8d-1a2b3c4d5e6f", plugin_id: null, status: { type: "Disconnected" },
    site_id: null, url: null, browser_id: null, advanced_settings: null, input_state: null, comment_state: null,
    input_info: null, name: "Stream A", account_info: null, comment_availability: null,
  };
  const cardShown = new Promise((shown) => {
    const observer = new MutationObserver(() => {
      if (!document.querySelector('[aria-label="Stream A"]')) return;
      observer.disconnect();
      shown();
    });
    observer.observe(document, { childList: true, subtree: true });
  });
  const replies = {
    get_connections: () => answer([connection]),
    get_browsers: () => answer([]),
    get_sites: () => cardShown.then(() => answer({})),
  };
  channel.postMessage = (text) => {
    const reply = replies[JSON.parse(text).command];
    return reply ? reply() : post(text);
  };
})();
)js";

TEST_F(ProgramTest, AViewThatFailsToDrawShowsTheErrorPanelAndIsRecorded) {
  const fs::path script = scratch_ / "broken_sites.js";
  std::ofstream(script) << broken_sites_script;
  auto program = start("run", true, {"PLX_TEST_PAGE_SCRIPT=" + script.string()});

  // A page record takes its whole place from the page: module_path is the
  // page function's name, so the record is found by its text.
  const std::string failure = "level = 'error' AND message LIKE 'Unhandled React error: TypeError: %'";
  ASSERT_TRUE(wait_for_log_row(folder_, failure)) << output("run");
  std::this_thread::sleep_for(1s);  // the panel is painted
  screenshot(xvfb_->display(), scratch_, "plenicast_error_panel.png");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");

  // The record names the failing function's place in the page's script (the
  // top of the error's own stack), not the logger's.
  const auto rows = log_rows(folder_,
                             "module_path || '@plx://app' || file || ':' || line || ':' || column || "
                             "char(10) || json_extract(context, '$.frontend_fields')",
                             failure);
  ASSERT_THAT(rows, SizeIs(1));
  const std::string place = rows[0].substr(0, rows[0].find('\n'));
  const auto fields = nlohmann::json::parse(rows[0].substr(place.size() + 1), nullptr, false);
  EXPECT_THAT(fields.value("stack", ""), StartsWith(place + "\n")) << rows[0];
  EXPECT_THAT(fields.value("componentStack", ""), Not(IsEmpty())) << rows[0];
}

}  // namespace
