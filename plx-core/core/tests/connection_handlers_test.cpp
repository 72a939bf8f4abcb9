// The connection, site and browser handlers seen from outside: what every
// plugin and the page receive, in which order against the save of
// connections.json, and what the list holds afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/common/payload/builtin.hpp>

#include "connection_trail.hpp"

namespace plx::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = ConnectionStatus::Kind;

const pc::Uuid kA = *pc::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const pc::Uuid kB = *pc::Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");
// Never inserted by a test, so it stands for a connection the core does not know.
const pc::Uuid kUnknown = *pc::Uuid::parse("99999999-0000-4000-8000-000000000009");

// The smallest payload that names a connection; it also serves where a handler expects more and
// the rest is left out on purpose.
Json id_payload(const pc::Uuid& id) { return Json{{"connection_id", id.to_string()}}; }

// A is served by "site" on the site "tube"; B has no site.
void two_connections(CoreActor& c) {
  // The URL stands both in the field and in the input state. No status is given, and the tests
  // below rely on a new connection being Created.
  c.connection_manager().insert(Connection{.connection_id = kA,
                                           .plugin_id = "site",
                                           .site_id = "tube",
                                           .url = "https://tube.example/a",
                                           .input_state = Json{{"url", "https://tube.example/a"}},
                                           .name = "A"});
  // Without a plugin this connection has no one to guard it, so reports about it are accepted from
  // any plugin.
  c.connection_manager().insert(Connection{.connection_id = kB, .name = "B"});
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory and no
// connections.json from another.
class Handlers : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// Pins the place of the save among the messages. Removing, renaming, reordering and updating save
// first and tell afterwards, while add-connection tells the plugin and the page first. Reports of
// state, such as connected or the account, are passed on without a save.
TEST_F(Handlers, SaveBroadcastAndPageReportComeInEachHandlersOrder) {
  const struct {
    // Printed when a case fails, as the loop alone would not show which one it was.
    const char* what;
    std::function<void(TrailCore&)> act;
    // What is expected, oldest first: "plugin", the receiver and the message type, or "page" and
    // the type, or "save" for a write of connections.json.
    std::vector<std::string> trail;
  } cases[] = {
      {"add-connection", [](TrailCore& t) { ASSERT_TRUE(t.harness.ui(from_core(Type::AddConnection, pc::Destination::core(), Json::object()))); },
       {"plugin site connection-added", "page connection-added", "save"}},
      {"remove", [](TrailCore& t) { ASSERT_TRUE(t.harness.core.request_blocking(RemoveConnection{kB}, kNoHang).value()); },
       {"save", "plugin site connection-removed", "page connection-removed"}},
      {"rename", [](TrailCore& t) { ASSERT_TRUE(t.harness.core.request_blocking(RenameConnection{"", kA}, kNoHang).value()); },
       {"save", "plugin site connection-updated", "page connection-updated"}},
      {"reorder", [](TrailCore& t) {
         // The ids are given in the wanted order, which is the reverse of how two_connections
         // inserts them.
         ASSERT_TRUE(t.harness.core.request_blocking(ReorderConnections{{kB, kA}}, kNoHang).value());
       },
       {"save", "plugin site connections-reordered", "page connections-reordered"}},
      {"reorder to the same order", [](TrailCore& t) {
         // The same order as before is not treated as nothing to do: it is saved and announced
         // like a real change.
         ASSERT_TRUE(t.harness.core.request_blocking(ReorderConnections{{kA, kB}}, kNoHang).value());
       },
       {"save", "plugin site connections-reordered", "page connections-reordered"}},
      {"connection-updated", [](TrailCore& t) { t.from("site", Type::ConnectionUpdated, Json{{"connection_id", kA.to_string()}, {"name", "N"}}); },
       {"save", "plugin site connection-updated", "page connection-updated"}},
      {"connection-updated of an unknown id", [](TrailCore& t) { t.from("site", Type::ConnectionUpdated, Json{{"connection_id", kUnknown.to_string()}, {"name", "N"}}); },
       {"save"}},
      {"update-connection-settings", [](TrailCore& t) {
         // post does not wait for the handler, so sync has to follow before the trail can be
         // compared. This change is announced to the plugin but not to the page.
         t.harness.core.post(UpdateConnectionSettings{.connection_id = kA, .browser_id = "br"});
         t.harness.sync();
       },
       {"save", "plugin site connection-updated"}},
      {"connected", [](TrailCore& t) { t.from("site", Type::Connected, id_payload(kA)); },
       {"plugin site connected", "page connected"}},
      {"disconnected of an unknown id", [](TrailCore& t) { t.from("site", Type::Disconnected, id_payload(kUnknown)); },
       {"plugin site disconnected", "page disconnected"}},
      {"update-connection-account", [](TrailCore& t) {
         // The account is passed on to the plugin and the page, but no save follows.
         t.from("site", Type::UpdateConnectionAccount, Json{{"connection_id", kA.to_string()}, {"account", {{"user_id", "u"}, {"display_name", "U"}}}});
       },
       {"plugin site update-connection-account", "page update-connection-account"}},
      {"update-connection-comment-availability", [](TrailCore& t) {
         // Here the plugins hear nothing at all; only the page is told.
         t.from("site", Type::UpdateConnectionCommentAvailability, Json{{"connection_id", kA.to_string()}, {"can_post", false}});
       },
       {"page update-connection-comment-availability"}},
      {"remove-connection of an unknown id from a plugin", [](TrailCore& t) { t.from("site", Type::RemoveConnection, id_payload(kUnknown)); },
       {"plugin site connection-remove-failed"}},
      {"remove-connection of an unknown id from the core", [](TrailCore& t) {
         // The same request from a plugin is answered with connection-remove-failed. From the core
         // it leaves no trace in the trail.
         ASSERT_TRUE(t.harness.ui(from_core(Type::RemoveConnection, pc::Destination::core(), id_payload(kUnknown))));
       },
       {}},
  };
  for (const auto& c : cases) {
    // A directory of its own for each case, so the file saved by one is not there for the next.
    ScratchDir scratch;
    TrailCore t(scratch.path(), two_connections);
    // A plugin has to be greeted before broadcasts to it can show up in the trail.
    t.greet("site");
    // Drops what the start and the greeting left, so that the comparison sees the act alone.
    t.trail->take();
    // An ASSERT inside act leaves only the lambda, so the trail is still compared after a failure
    // there.
    c.act(t);
    EXPECT_EQ(t.trail->take(), c.trail) << c.what;
  }
}

// Covers both ways a refusal travels: as the result of a blocking request, and as a message to the
// plugin that asked.
TEST_F(Handlers, RefusedRemovalsAndRenamesChangeNothing) {
  TrailCore t(dir.path(), two_connections);
  t.greet("site");
  // Connecting A is what makes its removal forbidden; a connection that is only Created can be
  // removed, as the "remove" case above shows with B.
  t.from("site", Type::Connected, id_payload(kA));
  t.trail->take();
  // There are two layers: value() unwraps the delivery of the request and throws if that failed,
  // and the Outcome inside carries the handler's refusal.
  EXPECT_EQ(t.harness.core.request_blocking(RemoveConnection{kA}, kNoHang).value(),
            Outcome(std::unexpected("接続中の接続は削除できません: " + kA.to_string())));
  EXPECT_EQ(t.harness.core.request_blocking(RenameConnection{"x", kUnknown}, kNoHang).value(),
            Outcome(std::unexpected("接続が見つかりません: " + kUnknown.to_string())));
  t.from("site", Type::RemoveConnection, id_payload(kA));
  // Must come before take(), which empties the trail, while messages() leaves it as it is.
  const auto failed = t.trail->messages("plugin site connection-remove-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload, Json({{"connection_id", kA.to_string()}, {"reason", "接続中の接続は削除できません: " + kA.to_string()}}));
  EXPECT_FALSE(failed[0].request_id);
  // The trail covers all three refusals since the last take(), so a single entry proves that none
  // of them saved or broadcast anything.
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"plugin site connection-remove-failed"});
  EXPECT_EQ(t.connections().size(), 2u);
}

// A missing, null or blank name gets the next number, and any other name is kept with its spaces.
TEST_F(Handlers, AddConnectionNamesNewConnectionsAndKeepsAGivenNameAsItIs) {
  TrailCore t(dir.path());
  t.greet("site");
  const auto add = [&](Json payload) {
    auto r = t.harness.ui(from_core(Type::AddConnection, pc::Destination::core(), std::move(payload)));
    EXPECT_TRUE(r);
  };
  add(Json::object());
  add(Json::object());
  add(Json{{"name", nullptr}});
  add(Json{{"name", "  spaced  "}});
  // U+3000 is the ideographic space, so a name made of it and ordinary spaces counts as blank and
  // is numbered.
  add(Json{{"name", " \u3000 "}});
  // A null payload cannot be read, but the connection is still added, with defaults and one log
  // entry.
  add(Json(nullptr));
  std::vector<std::string> names;
  for (const auto& c : t.connections()) names.push_back(c.name);
  // The number is not the position in the list: "  spaced  " is the fourth connection, yet the
  // fifth is called "#4", as a given name uses up no number.
  EXPECT_THAT(names, ElementsAre("#1", "#2", "#3", "  spaced  ", "#4", "#5"));
  EXPECT_THAT(t.harness.log->with_message("Failed to parse AddConnectionPayload; using defaults"), ::testing::SizeIs(1));

  // A plugin's request is answered, and it also hears the broadcast.
  const auto request_id = pc::Uuid::new_v4();
  // Clears the broadcasts of the six additions above, so that the count below covers the plugin's
  // own request only.
  t.trail->take();
  t.harness.deliver("lib-site", from_plugin("site", Type::AddConnection, pc::Destination::core(), Json{{"name", "P"}}, request_id));
  t.harness.sync();
  const auto replies = t.trail->messages("plugin site connection-added");
  // The broadcast comes first and has no request id; the reply follows with the id of the request.
  // A plugin has to tell the two apart by that id.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].request_id);
  EXPECT_EQ(replies[1].request_id, request_id);
  EXPECT_EQ(replies[1].payload.at("name"), "P");
}

// The url field is applied first and the input state is merged over it; the stored URL then
// follows the merged state. Members that are not mentioned, like "k", stay.
TEST_F(Handlers, UpdateConnectionSettingsMergesTheUrlIntoTheInputState) {
  const struct {
    const char* what;
    UpdateConnectionSettings settings;
    // Expected in the connection's own url field; nullopt means that the URL is gone.
    std::optional<std::string> url;
    Json input_state;
  } cases[] = {
      {"url alone", {.connection_id = kA, .url = "U"}, "U", Json{{"url", "U"}, {"k", 1}}},
      {"input state wins", {.connection_id = kA, .url = "U", .input_state = Json{{"url", "V"}}}, "V", Json{{"url", "V"}, {"k", 1}}},
      {"input state removes", {.connection_id = kA, .url = "U", .input_state = Json{{"url", nullptr}}}, std::nullopt, Json{{"k", 1}}},
      {"browser alone", {.connection_id = kA, .browser_id = "br"}, "old", Json{{"url", "old"}, {"k", 1}}},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    TrailCore t(scratch.path(), [](CoreActor& core) {
      // Each case starts from the URL "old" and an unrelated member "k", which shows whether the
      // state is merged or replaced.
      core.connection_manager().insert(
          Connection{.connection_id = kA, .url = "old", .input_state = Json{{"url", "old"}, {"k", 1}}, .name = "A"});
    });
    t.greet("site");
    t.trail->take();
    // A copy is posted because the cases are const.
    t.harness.core.post(UpdateConnectionSettings(c.settings));
    t.harness.sync();
    const auto stored = t.connection(kA);
    EXPECT_EQ(stored.url, c.url) << c.what;
    EXPECT_EQ(stored.input_state, c.input_state) << c.what;
    const auto told = t.trail->messages("plugin site connection-updated");
    ASSERT_EQ(told.size(), 1u) << c.what;
    // The browser and the URL are stored but not announced as fields of their own; plugins can
    // read the URL from input_state.
    EXPECT_EQ(told[0].payload, Json({{"connection_id", kA.to_string()}, {"name", "A"}, {"input_state", c.input_state}}))
        << c.what << ": no browser or url field";
  }
}

// An unregistered site id is skipped without rejecting the rest of the report, so the name still
// changes. A registered one also hands the connection to the plugin that added the site.
TEST_F(Handlers, ConnectionUpdatedTakesTheSiteOnlyWhenItIsRegistered) {
  TrailCore t(dir.path(), two_connections);
  t.greet("site");
  t.greet("other-site");
  // Registered by "other-site", while the reports come from "site", so the plugin id checked below
  // can only have come from the registry.
  t.add_site("other-site", "other");
  t.from("site", Type::ConnectionUpdated,
         Json{{"connection_id", kB.to_string()}, {"name", "B2"}, {"site_id", "nowhere"}, {"input_state", Json::object()}});
  auto b = t.connection(kB);
  EXPECT_EQ(b.name, "B2");
  // "nowhere" was not taken over, so B still has no plugin and "site" may send the second report
  // as well.
  EXPECT_EQ(b.site_id, std::nullopt);
  EXPECT_EQ(b.url, std::nullopt);
  t.from("site", Type::ConnectionUpdated,
         Json{{"connection_id", kB.to_string()}, {"name", "B3"}, {"site_id", "other"}, {"input_state", {{"url", "U"}}}});
  b = t.connection(kB);
  EXPECT_EQ(b.site_id, "other");
  EXPECT_EQ(b.plugin_id, "other-site");
  // The report has no url field; the URL is taken from the input state.
  EXPECT_EQ(b.url, "U");
  EXPECT_EQ(b.status.kind, Kind::Created);
}

// Reports about a connection are taken only from the plugin that serves it,
// from the core, or when the connection has no plugin.
TEST_F(Handlers, OnlyTheCurrentPluginReportsOnItsConnection) {
  const struct {
    Type type;
    Json payload;
  } reports[] = {
      {Type::Connected, id_payload(kA)},
      {Type::ConnectFailed, Json{{"connection_id", kA.to_string()}, {"reason", "r"}}},
      {Type::Disconnected, id_payload(kA)},
      {Type::ConnectionUpdated, Json{{"connection_id", kA.to_string()}, {"name", "renamed"}}},
      {Type::UpdateConnectionSettings, Json{{"connection_id", kA.to_string()}, {"browser_id", "br"}}},
      {Type::UpdateConnectionAccount, Json{{"connection_id", kA.to_string()}, {"account", {{"user_id", "u"}, {"display_name", "U"}}}}},
      {Type::UpdateConnectionCommentAvailability, Json{{"connection_id", kA.to_string()}, {"can_post", true}}},
  };
  // A new core for each report, because the accepted reports in the second half change the
  // connection.
  for (const auto& r : reports) {
    const std::string type(pc::message_type_name(r.type));
    ScratchDir scratch;
    TrailCore t(scratch.path(), two_connections);
    t.greet("site");
    t.greet("intruder");
    t.trail->take();
    // A belongs to "site", so nothing may be sent, saved or stored for this one.
    t.from("intruder", r.type, r.payload);
    EXPECT_THAT(t.trail->take(), IsEmpty()) << type;
    // The message type is part of the log text, so the text looked for differs from case to case.
    const auto warned = t.harness.log->with_message("Ignore stale " + type + " from non-current plugin");
    ASSERT_EQ(warned.size(), 1u) << type;
    EXPECT_EQ(warned[0].text_field("source_plugin_id"), "intruder");
    EXPECT_EQ(warned[0].text_field("current_plugin_id"), "site");
    // Covers the fields the reports in the table could have changed, whichever type is being
    // tried.
    const auto a = t.connection(kA);
    EXPECT_EQ(a.status.kind, Kind::Created) << type;
    EXPECT_EQ(a.name, "A") << type;
    EXPECT_EQ(a.browser_id, std::nullopt) << type;
    EXPECT_EQ(a.account_info, std::nullopt) << type;
    EXPECT_EQ(a.comment_availability, std::nullopt) << type;

    // The serving plugin is heard, and so is anyone about a connection without plugin.
    t.from("site", r.type, r.payload);
    // Without this check the test would also pass if the handler dropped the report from everyone.
    EXPECT_THAT(t.trail->take(), ::testing::Not(IsEmpty())) << type;
    Json about_b = r.payload;
    // The same report aimed at B, so the only difference from the refused one is that the
    // connection has no plugin.
    about_b["connection_id"] = kB.to_string();
    t.from("intruder", r.type, about_b);
    EXPECT_THAT(t.trail->take(), ::testing::Not(IsEmpty())) << type;
  }
}

TEST_F(Handlers, AccountReportsAreStoredAndCopiedToEveryPluginAvailabilityOnlyToThePage) {
  TrailCore t(dir.path(), two_connections);
  t.greet("site");
  t.trail->take();
  t.from("site", Type::UpdateConnectionAccount,
         Json{{"connection_id", kA.to_string()}, {"account", {{"user_id", "u"}, {"display_name", "U"}}}});
  // The third member was not in the payload and stays empty.
  EXPECT_EQ(t.connection(kA).account_info, (pc::AccountInfo{"u", "U", std::nullopt}));
  const auto copy = t.trail->messages("plugin site update-connection-account");
  ASSERT_EQ(copy.size(), 1u);
  // Plugins get a new message sent by the core, while the page gets the original with the plugin
  // as its source.
  EXPECT_EQ(copy[0].src.text(), "core");
  EXPECT_EQ(copy[0].payload.at("account"), Json({{"user_id", "u"}, {"display_name", "U"}}));
  EXPECT_EQ(t.trail->messages("page update-connection-account")[0].src.text(), "site") << "the page gets it as received";
  // A report without an account clears the stored one; it is not an error.
  t.from("site", Type::UpdateConnectionAccount, id_payload(kA));
  EXPECT_EQ(t.connection(kA).account_info, std::nullopt);
  t.from("site", Type::UpdateConnectionCommentAvailability, Json{{"connection_id", kA.to_string()}, {"can_post", false}});
  // No reason was sent along, so the second member is empty.
  EXPECT_EQ(t.connection(kA).comment_availability, (CommentAvailability{false, std::nullopt}));
}

// The request is passed on only if the connection has both a plugin and a browser. The two ways to
// fail are logged with different texts.
TEST_F(Handlers, FetchAccountInfoFromAPluginGoesToTheConnectionsPlugin) {
  TrailCore t(dir.path(), [](CoreActor& c) {
    two_connections(c);
    // two_connections sets no browser, and without one the request for A would be dropped like the
    // one for B.
    c.connection_manager().set_browser(kA, "br");
  });
  t.greet("site");
  t.greet("asker");
  t.trail->take();
  t.from("asker", Type::FetchAccountInfo, id_payload(kA));
  t.from("asker", Type::FetchAccountInfo, id_payload(kB));
  t.from("asker", Type::FetchAccountInfo, id_payload(kUnknown));
  // Three requests, one delivery: it goes to the plugin serving A and not to the asker, who gets
  // no reply for the other two either.
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"plugin site fetch-account-info"});
  EXPECT_THAT(t.harness.log->with_message("fetch-account-info要求: 接続が見つかりません"), ::testing::SizeIs(1));
  EXPECT_THAT(t.harness.log->with_message("fetch-account-info要求: plugin_id または browser_id が未設定"),
              ::testing::SizeIs(1));
}

// Levels differ between the handlers, warn in some and error in others, and the table holds each
// to its own.
TEST_F(Handlers, UnreadablePayloadsAreLoggedByTheirOwnTextsAndDropped) {
  const struct {
    Type type;
    const char* text;
    plx::log::Level level;
  } cases[] = {
      {Type::RemoveConnection, "RemoveConnection payload のパースに失敗", plx::log::Level::warn},
      {Type::ConnectionUpdated, "ConnectionUpdated payload のパースに失敗", plx::log::Level::warn},
      {Type::UpdateConnectionSettings, "Failed to parse UpdateConnectionSettingsPayload", plx::log::Level::error},
      {Type::FetchAccountInfo, "FetchAccountInfoRequestPayload のパースに失敗", plx::log::Level::warn},
      {Type::AddBrowser, "Failed to parse AddBrowserPayload", plx::log::Level::error},
      {Type::RemoveBrowser, "Failed to parse RemoveBrowserPayload", plx::log::Level::error},
      {Type::UpdateConnectionAccount, "Failed to parse message payload", plx::log::Level::error},
  };
  TrailCore t(dir.path(), two_connections);
  t.greet("site");
  t.trail->take();
  for (const auto& c : cases) {
    // Without the clearing, a record of an earlier case could be counted again.
    t.harness.log->clear();
    // One payload fits all cases: the number is no valid connection id, and the browser messages
    // miss the members they need.
    t.from("site", c.type, Json{{"connection_id", 5}});
    const auto logged = t.harness.log->with_message(c.text);
    ASSERT_EQ(logged.size(), 1u) << c.text;
    EXPECT_EQ(logged[0].level, c.level) << c.text;
    EXPECT_FALSE(logged[0].text_field("error").empty()) << c.text;
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_THAT(t.trail->take(), IsEmpty());
}

// ---- Sites and browsers ------------------------------------------------------------

TEST_F(Handlers, SavedConnectionsWaitPendingUntilTheirSiteIsAdded) {
  // A local third connection, so that two of them wait for the same site with one without a site
  // between them in the file.
  const pc::Uuid kC = *pc::Uuid::parse("cccccccc-0000-4000-8000-000000000003");
  // The file has to exist before the core is built, because the restore runs in the setup
  // callback.
  std::filesystem::create_directories(dir.path() / "settings");
  write_file(dir.path() / "settings" / "connections.json", R"({"schema_version":"1.1","connections":[
    {"connection_id":")" + kA.to_string() + R"(","site_id":"tube","name":"first"},
    {"connection_id":")" + kB.to_string() + R"(","name":"no site"},
    {"connection_id":")" + kC.to_string() + R"(","site_id":"tube","name":"second"}]})");
  TrailCore t(dir.path(), [](CoreActor& c) { ASSERT_TRUE(c.restore_connections()); });
  // The page is told of all three connections, including the two whose site is not there yet.
  EXPECT_EQ(t.trail->take(), std::vector<std::string>({"save", "page connection-added", "page connection-added",
                                                       "page connection-added"}))
      << "the file written before the start counts as one save";
  EXPECT_EQ(t.connection(kA).status.kind, Kind::Pending);
  // Only a connection that names a site waits for one; B has none and is Created at once.
  EXPECT_EQ(t.connection(kB).status.kind, Kind::Created);
  t.greet("site");
  t.trail->take();

  t.add_site("site", "tube");
  // Read before take() empties the trail.
  const auto added = t.trail->messages("page connection-added");
  EXPECT_EQ(t.trail->take(), std::vector<std::string>({"page add-site", "plugin site connection-updated",
                                                       "plugin site connection-updated", "page connection-added",
                                                       "page connection-added", "save"}));
  // B was never pending, so it is not reported to the page a second time.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].payload, Json({{"connection_id", kA.to_string()}, {"name", "first"}}));
  EXPECT_EQ(added[1].payload, Json({{"connection_id", kC.to_string()}, {"name", "second"}}));
  EXPECT_EQ(t.connection(kC).status.kind, Kind::Created);
  // The saved entry names no plugin; activation fills in the one that registered the site.
  EXPECT_EQ(t.connection(kC).plugin_id, "site");

  // The second registration replaces the site entry and is reported to the page, but activates
  // nothing and so returns before the save.
  t.add_site("site", "tube");
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"page add-site"}) << "nothing left to activate, nothing saved";
}

// Follows each registration to the page and checks what the registry adds or drops on the way,
// then compares it with the shorter list a plugin gets.
TEST_F(Handlers, ThePageGetsTheRegistryEntriesAndPluginsTheirShortForms) {
  TrailCore t(dir.path());
  t.greet("site");
  t.trail->take();
  t.from("site", Type::AddSite,
         Json{{"site_id", "b"}, {"display_name", "B"}, {"options_schema", {{"type", "object"}}}, {"extra", 1}});
  t.add_site("site", "a", "A");
  t.from("site", Type::AddBrowser, Json{{"browser_id", "br"}, {"browser_name", "firefox"}, {"display_name", "Firefox"}});
  t.from("site", Type::RemoveBrowser, Json{{"browser_id", "br"}});
  // The registry refuses to remove the none browser, so the page must hear of one removal only,
  // the one before.
  t.from("site", Type::RemoveBrowser, Json{{"browser_id", std::string(pc::kNoneBrowserId)}});
  // options_schema is missing, which makes the payload unreadable, so this third site never
  // reaches the registry or the page.
  t.from("site", Type::AddSite, Json{{"site_id", "x"}, {"display_name", "X"}});
  const auto sites = t.trail->messages("page add-site");
  ASSERT_EQ(sites.size(), 2u);
  // The unknown member "extra" is dropped, and plugin_id is added from the sender.
  EXPECT_EQ(sites[0].payload,
            Json({{"site_id", "b"}, {"display_name", "B"}, {"plugin_id", "site"}, {"options_schema", {{"type", "object"}}}}));
  EXPECT_EQ(sites[0].src.text(), "core");
  EXPECT_EQ(t.trail->messages("page add-browser")[0].payload,
            Json({{"browser_id", "br"}, {"browser_name", "firefox"}, {"display_name", "Firefox"}, {"plugin_id", "site"}}));
  EXPECT_EQ(t.trail->messages("page remove-browser")[0].payload, Json({{"browser_id", "br"}}));
  EXPECT_EQ(t.trail->take(), std::vector<std::string>({"page add-site", "page add-site", "page add-browser",
                                                       "page remove-browser"}));
  EXPECT_THAT(t.harness.log->with_message("Failed to parse AddSitePayload"), ::testing::SizeIs(1));

  t.from("site", Type::GetSites, Json::object());
  t.from("site", Type::GetSites, Json(nullptr));
  const auto acks = t.trail->messages("plugin site get-sites-ack");
  ASSERT_EQ(acks.size(), 1u) << "an unreadable get-sites gets no answer";
  // "b" was registered before "a", but the list is ordered by id. The entries have neither
  // plugin_id nor options_schema.
  EXPECT_EQ(acks[0].payload, Json::parse(R"({"sites":[{"site_id":"a","display_name":"A"},{"site_id":"b","display_name":"B"}]})"));
  EXPECT_FALSE(acks[0].request_id);
  EXPECT_THAT(t.harness.log->with_message("Failed to parse GetSitesPayload"), ::testing::SizeIs(1));
}

// Tries three senders on the same browser: a plugin that did not add it, its owner, and the core.
TEST_F(Handlers, ABrowserIsRemovedOnlyByThePluginThatAddedItOrTheCore) {
  TrailCore t(dir.path());
  t.greet("owner");
  t.greet("other");
  const auto add = [&] {
    t.from("owner", Type::AddBrowser, Json{{"browser_id", "br"}, {"browser_name", "b"}, {"display_name", "B"}});
  };
  add();
  t.trail->take();
  t.from("other", Type::RemoveBrowser, Json{{"browser_id", "br"}});
  EXPECT_THAT(t.trail->take(), IsEmpty());
  EXPECT_THAT(t.harness.log->with_message("Ignore remove-browser from a plugin that did not add the browser"),
              ::testing::SizeIs(1));
  t.from("owner", Type::RemoveBrowser, Json{{"browser_id", "br"}});
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"page remove-browser"});
  // The owner's removal emptied the slot, so the browser is added again for the core to remove.
  add();
  t.trail->take();
  // A message from the core has no plugin id as its source, so no owner is compared.
  ASSERT_TRUE(t.harness.ui(from_core(Type::RemoveBrowser, pc::Destination::core(), Json{{"browser_id", "br"}})));
  EXPECT_EQ(t.trail->take(), std::vector<std::string>{"page remove-browser"});
}

// Works on the registry alone, without a core, to pin the list orders and the exact JSON text.
TEST(SiteRegistry, ListsSitesByIdAndBrowsersWithTheNoneBrowserFirst) {
  SiteAndBrowserManager r;
  // Nothing has been added yet, so this entry comes from the constructor.
  EXPECT_EQ(browser_entry_to_json_text(r.list_browsers().at(0)),
            R"({"browser_id":"none_00000000-0000-0000-0000-000000000000","browser_name":"none","display_name":"なし","plugin_id":"faceb00c-0000-0000-0000-000000000000"})");
  // The none id is an ordinary id for a site: it sorts after "b" by its first letter and is not
  // moved to the front.
  for (const std::string& id : std::vector<std::string>{"b", "ab", none_browser_id(), "a"}) r.add_site(SiteEntry{id, id, "p", nullptr});
  std::vector<std::string> sites;
  for (const auto& s : r.list_sites()) sites.push_back(s.site_id);
  EXPECT_THAT(sites, ElementsAre("a", "ab", "b", std::string(pc::kNoneBrowserId)));
  r.add_browser(BrowserEntry{"zz", "z", "Z", "p"});
  r.add_browser(BrowserEntry{"aa", "a", "A", "p"});
  // Replacing the none browser is allowed, and the new entry keeps the place in front, because the
  // order goes by the id and not by the content.
  r.add_browser(BrowserEntry{std::string(pc::kNoneBrowserId), "mine", "Mine", "p"});
  std::vector<std::string> browsers;
  for (const auto& b : r.list_browsers()) browsers.push_back(b.browser_name);
  EXPECT_THAT(browsers, ElementsAre("mine", "a", "z"));
  EXPECT_FALSE(r.remove_browser(pc::kNoneBrowserId));
  // The outer members keep the order in which they are written, while those of options_schema come
  // out sorted, "a" before "b", since nlohmann::json stores them by name.
  EXPECT_EQ(site_entry_to_json_text(SiteEntry{"s", "S", "p", Json{{"b", 1}, {"a", 2}}}),
            R"({"site_id":"s","display_name":"S","plugin_id":"p","options_schema":{"a":2,"b":1}})");
}

// The reader's error quotes the value it could not use; the log keeps only
// its head, so a huge or secret value pasted into the wrong member never
// lands in a record whole.
TEST_F(Handlers, AnUnreadablePayloadIsLoggedWithItsQuotedValueCut) {
  TrailCore t(dir.path());
  t.greet("site");
  // 100,009 characters in all, so a log record with the whole value could not pass the size check
  // below.
  const std::string secret = "password=" + std::string(100000, 'x');
  // A bare string where an object is expected, so the reader fails and quotes the string in its
  // error.
  t.from("site", Type::AddSite, Json(secret));
  const auto logged = t.harness.log->with_message("Failed to parse AddSitePayload");
  ASSERT_THAT(logged, ::testing::SizeIs(1));
  const std::string error = logged[0].text_field("error");
  EXPECT_THAT(error, ::testing::HasSubstr("…"));
  EXPECT_THAT(error, ::testing::HasSubstr("password=xxx"));
  // The limit counts bytes and includes the reader's own words around the quoted part.
  EXPECT_LT(error.size(), 300u);
}

}  // namespace
}  // namespace plx::core::testing
