// connect rewritten from the stored connection and handed to the site's
// plugin, the core's own connect-failed, and disconnect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection_trail.hpp"

namespace plx::core::testing {
namespace {

using ::testing::IsEmpty;
using Kind = ConnectionStatus::Kind;

// Tests that store a connection store it under kA. kUnknown is not inserted by any of them, so a
// connect that names it must take the not-found path.
const pc::Uuid kA = *pc::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const pc::Uuid kUnknown = *pc::Uuid::parse("99999999-0000-4000-8000-000000000009");

// What the page's connect command sends.
Json page_connect(const pc::Uuid& id, std::string_view site = "tube", Json input = Json{{"input_type", "url"}, {"url", "typed"}}) {
  // Site name and id are the same text and the browser is the "none" entry, unlike what the tests
  // store or register. A forwarded payload that shows other values was therefore filled in by the
  // core, not passed through.
  return Json{{"connection_id", id.to_string()},
              {"site", {{"name", site}, {"id", site}}},
              {"input", std::move(input)},
              {"browser", {{"name", "none"}, {"id", "none_00000000-0000-0000-0000-000000000000"}}}};
}

// Addressed to the core and not to a plugin, so the core's own connect handling picks the plugin
// and builds the message that is forwarded.
pc::Message connect_from_page(Json payload) {
  return from_core(Type::Connect, pc::Destination::core(), std::move(payload));
}

// gtest builds a new fixture for each test, so each one starts its core on its own directory.
class Connect : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(Connect, IsRewrittenFromTheStoredConnection) {
  // The stored connection has neither plugin_id, site_id nor input_state. The connect must take
  // site and input from the page, then find the plugin through the site's registration, while
  // browser and advanced settings come from the store.
  TrailCore t(dir.path(), [](CoreActor& c) {
    c.connection_manager().insert(Connection{.connection_id = kA,
                                             .url = "https://tube.example/live",
                                             .browser_id = "br",
                                             .advanced_settings = Json{{"quality", "high"}},
                                             .name = "A"});
  });
  // The plugin is greeted first, then registers the site and the browser that give the display
  // names "Tube" and "Firefox". The take() afterwards empties the trail, so the later comparison
  // sees only what the connect caused.
  t.greet("site");
  t.add_site("site", "tube", "Tube");
  t.from("site", Type::AddBrowser, Json{{"browser_id", "br"}, {"browser_name", "ff"}, {"display_name", "Firefox"}});
  t.trail->take();

  ASSERT_TRUE(t.harness.ui(connect_from_page(page_connect(kA, "tube", Json{{"input_type", "url"}, {"url", "typed"}, {"k", 1}}))));
  // messages() must be read before take(), which hands out the trail and leaves it empty.
  const auto updated = t.trail->messages("plugin site connection-updated");
  const auto forwarded = t.trail->messages("plugin core connect");
  EXPECT_EQ(t.trail->take(), std::vector<std::string>({"plugin site connection-updated", "plugin core connect"}))
      << "one broadcast for the site and the input taken over, no save, no page message";
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].src.text(), "core");
  EXPECT_EQ(forwarded[0].payload,
            Json::parse(R"({"connection_id":")" + kA.to_string() + R"(",
              "site":{"name":"Tube","id":"tube"},
              "input":{"input_type":"url","url":"typed","k":1,"advanced_settings":{"quality":"high"}},
              "browser":{"name":"Firefox","id":"br"}})"));
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].payload.at("site_id"), "tube");
  // The connection stays Connecting until the plugin reports back. input_type and
  // advanced_settings travel in the forwarded input but are not stored in input_state, and url now
  // follows the typed one.
  const auto a = t.connection(kA);
  EXPECT_EQ(a.status.kind, Kind::Connecting);
  EXPECT_EQ(a.plugin_id, "site");
  EXPECT_EQ(a.input_state, Json({{"url", "typed"}, {"k", 1}}));
  EXPECT_EQ(a.url, "typed");

  // Connected already: connect again, nothing changed, the stored input wins.
  t.from("site", Type::Connected, Json{{"connection_id", kA.to_string()}});
  t.trail->take();
  // The page sends other values on purpose. The first connect filled input_state, so now
  // {"url":"typed","k":1} is forwarded and "other" is ignored; input_type is again "url" although
  // the page sent "x". With nothing taken over there is no connection-updated either.
  ASSERT_TRUE(t.harness.ui(connect_from_page(page_connect(kA, "tube", Json{{"input_type", "x"}, {"url", "other"}}))));
  const auto again = t.trail->messages("plugin core connect");
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"plugin core connect"});
  EXPECT_EQ(again.at(0).payload.at("input"),
            Json({{"input_type", "url"}, {"url", "typed"}, {"k", 1}, {"advanced_settings", {{"quality", "high"}}}}));
  EXPECT_EQ(t.connection(kA).status.kind, Kind::Connecting);
}

TEST_F(Connect, NamesAnUnregisteredSiteOrBrowserByItsId) {
  TrailCore t(dir.path(), [](CoreActor& c) {
    // plugin_id names a greeted plugin, so the connect gets through although site "gone" and
    // browser "lost" are registered nowhere. With no display name to look up, the id serves as the
    // name too. url "U" and input_state url "V" differ to show which of them is forwarded.
    c.connection_manager().insert(Connection{.connection_id = kA,
                                             .plugin_id = "site",
                                             .site_id = "gone",
                                             .url = "U",
                                             .browser_id = "lost",
                                             .input_state = Json{{"url", "V"}},
                                             .name = "A"});
  });
  t.greet("site");
  t.trail->take();
  ASSERT_TRUE(t.harness.ui(connect_from_page(page_connect(kA))));
  const auto forwarded = t.trail->messages("plugin core connect");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].payload.at("site"), Json({{"name", "gone"}, {"id", "gone"}}));
  EXPECT_EQ(forwarded[0].payload.at("browser"), Json({{"name", "lost"}, {"id", "lost"}}));
  EXPECT_EQ(forwarded[0].payload.at("input"), Json({{"input_type", "url"}, {"url", "V"}})) << "the stored input's url stays";
}

TEST_F(Connect, AStalePluginIsFoundAgainThroughTheSite) {
  TrailCore t(dir.path(), [](CoreActor& c) {
    // "site-old" is never greeted, as after a plugin came back under another id. The stored
    // site_id "tube" is the only way to the plugin that now serves it.
    c.connection_manager().insert(
        Connection{.connection_id = kA, .plugin_id = "site-old", .site_id = "tube", .url = "U",
                   .input_state = Json{{"url", "U"}}, .name = "A"});
  });
  t.greet("site-new");
  t.add_site("site-new", "tube");
  t.trail->take();
  ASSERT_TRUE(t.harness.ui(connect_from_page(page_connect(kA))));
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"plugin core connect"}) << "no broadcast and no save";
  // The new plugin id is put into the held connection, so a later connect finds the plugin
  // directly.
  EXPECT_EQ(t.connection(kA).plugin_id, "site-new");
  EXPECT_THAT(t.harness.log->with_message("plugin_id is stale (plugin reloaded); re-resolved via site_id and retrying"),
              ::testing::SizeIs(1));
}

TEST_F(Connect, ThatNoPluginCanTakeFailsLikeAPluginsReport) {
  // Each case breaks the search for a plugin at another step: no connection, no plugin and no site
  // to find one by, a dead plugin with an unknown site, and a dead plugin that the site lookup
  // returns once more.
  const struct {
    const char* what;
    std::optional<Connection> held;
    const char* reason;
  } cases[] = {
      {"unknown connection", std::nullopt, "接続情報が見つかりません"},
      {"no plugin and an unregistered site", Connection{.connection_id = kA, .site_id = "nowhere", .input_state = Json::object(), .name = "A"},
       "接続に紐づくプラグインが設定されていません"},
      {"stale plugin, site unregistered",
       Connection{.connection_id = kA, .plugin_id = "old", .site_id = "nowhere", .input_state = Json::object(), .name = "A"},
       "対象プラグインが見つかりません（未読み込みまたは再読み込みが必要です）"},
      {"stale plugin that still owns the site",
       Connection{.connection_id = kA, .plugin_id = "old", .site_id = "kept", .input_state = Json::object(), .name = "A"},
       "対象プラグインが見つかりません（未読み込みまたは再読み込みが必要です）"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    // "kept" is registered to "old", which never greets. In the last case the site lookup
    // therefore gives the same stale id, and the connect must fail instead of trying again.
    TrailCore t(scratch.path(), [&](CoreActor& core) {
      if (c.held) core.connection_manager().insert(*c.held);
      core.site_browser_manager().add_site(SiteEntry{"kept", "Kept", "old", nullptr});
    });
    t.greet("site");
    t.trail->take();
    const auto id = c.held ? kA : kUnknown;
    // The page names "nowhere" as well, so its site cannot lead to a plugin in place of the stored
    // one.
    ASSERT_TRUE(t.harness.ui(connect_from_page(page_connect(id, "nowhere"))));
    const auto page = t.trail->messages("page connect-failed");
    // The core's own failure reaches both the plugin and the page, with the core as its source.
    EXPECT_EQ(t.trail->take(), std::vector<std::string>({"plugin site connect-failed", "page connect-failed"})) << c.what;
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].payload, Json({{"connection_id", id.to_string()}, {"reason", c.reason}})) << c.what;
    EXPECT_EQ(page[0].src.text(), "core");
    // A held connection ends as Disconnected, not stuck in Connecting. For the unknown id no
    // connection may be created.
    if (c.held) {
      EXPECT_EQ(t.connection(kA).status.kind, Kind::Disconnected) << c.what;
    } else {
      EXPECT_TRUE(t.connections().empty());
    }
  }
}

TEST_F(Connect, UnreadableReportsAreDroppedWithTheirType) {
  TrailCore t(dir.path(), [](CoreActor& c) {
    c.connection_manager().insert(Connection{.connection_id = kA, .plugin_id = "site", .name = "A"});
  });
  t.greet("site");
  t.trail->take();
  // This report lacks its reason, and the connect below has only an id, without site, input or
  // browser. Neither may change the status or be passed on; each leaves one error entry that names
  // its message type.
  t.from("site", Type::ConnectFailed, Json{{"connection_id", kA.to_string()}});
  ASSERT_TRUE(t.harness.ui(from_core(Type::Connect, pc::Destination::core(), Json{{"connection_id", kA.to_string()}})));
  EXPECT_THAT(t.trail->take(), IsEmpty());
  const auto logged = t.harness.log->with_message("Failed to parse message payload");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].level, plx::log::Level::error);
  EXPECT_EQ(logged[0].text_field("message_type"), "connect-failed");
  EXPECT_EQ(logged[1].text_field("message_type"), "connect");
  EXPECT_EQ(t.connection(kA).status.kind, Kind::Created);
}

TEST_F(Connect, DisconnectGoesToTheServingPluginOnly) {
  const pc::Uuid kB = *pc::Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");
  TrailCore t(dir.path(), [&](CoreActor& c) {
    // kA has a serving plugin and kB has none, which decides where a disconnect can go.
    c.connection_manager().insert(Connection{.connection_id = kA, .plugin_id = "site", .name = "A"});
    c.connection_manager().insert(Connection{.connection_id = kB, .name = "B"});
  });
  t.greet("site");
  t.greet("other");
  t.trail->take();
  const auto disconnect = [](const pc::Uuid& id) { return Json{{"connection_id", id.to_string()}}; };
  ASSERT_TRUE(t.harness.ui(from_core(Type::Disconnect, pc::Destination::core(), disconnect(kA))));
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"plugin site disconnect"});
  // The serving plugin's own disconnect is not sent back to it, and the page's disconnect for kB
  // has no plugin to go to. The one empty trail below covers both.
  t.from("site", Type::Disconnect, disconnect(kA));
  ASSERT_TRUE(t.harness.ui(from_core(Type::Disconnect, pc::Destination::core(), disconnect(kB))));
  EXPECT_THAT(t.trail->take(), IsEmpty());
  // When a plugin asks, the missing assignment is answered, and only to the plugin that asked:
  // "site" is greeted too but hears nothing.
  t.from("other", Type::Disconnect, disconnect(kB));
  const auto failed = t.trail->messages("plugin other disconnect-failed");
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"plugin other disconnect-failed"});
  EXPECT_EQ(failed.at(0).payload,
            Json({{"connection_id", kB.to_string()}, {"reason", "接続にプラグインが割り当てられていません"}}));
  // Forwarding a disconnect does not touch the status.
  EXPECT_EQ(t.connection(kA).status.kind, Kind::Created);
}

}  // namespace
}  // namespace plx::core::testing
