// The requests the core answers for plugins and for the page, and the page's
// bounded wait for a plugin's settings.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/common/payload/builtin.hpp>
#include <plx/common/payload/replies.hpp>

#include "core_harness.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

const pc::Uuid kRequest = *pc::Uuid::parse("0e9a3f64-1111-4c2b-9e7f-1a2b3c4d5e6f");
const pc::Uuid kStream = *pc::Uuid::parse("11111111-2222-4333-8444-555555555555");
// Built from kStream during static initialisation, so it has to stay below it in this file.
const std::string kStreamId = kStream.to_string();

// A core with folders, one connection, one greeted plugin and a settings store.
class Requests : public ::testing::Test {
 protected:
  Requests()
      : h([this](CoreActor& c) {
          c.set_app_version("0.8.19");
          c.set_logs_dir("/data/logs");
          c.set_settings_dir("/data/settings");
          c.load_ng_user_cache(storage);
          // The connection has no plugin_id, so no plugin serves it; the expected input and
          // send-comment schemas are those for such a connection.
          c.connection_manager().insert(Connection{.connection_id = kStream, .name = "Stream"});
        }) {
    host = h.greeted("site-a", {"comment-provider"});
    host->take();
  }

  // Sends a request as site-a and returns the one answer it gets (beside any
  // broadcast the request caused).
  pc::Message ask(Type type, Json payload) {
    h.deliver("lib-site-a", from_plugin("site-a", type, pc::Destination::core(), std::move(payload), kRequest));
    h.sync();
    std::vector<pc::Message> answers;
    for (auto& m : host->take()) {
      // A request such as RenameConnection may also cause a broadcast to this host. Only messages
      // with the request's id count as answers.
      if (m.request_id == kRequest) answers.push_back(std::move(m));
    }
    EXPECT_THAT(answers, SizeIs(1));
    // The size check above does not end the function when it fails. Without this test, front()
    // would be called on an empty vector.
    return answers.empty() ? pc::Message{} : answers.front();
  }

  // The callback given to h reads this member, so it has to be declared, and thereby initialised,
  // before h.
  std::shared_ptr<SharedSettingsStorage> storage =
      std::make_shared<SharedSettingsStorage>(std::make_unique<MemorySettingsStorage>());
  CoreHarness h;
  std::shared_ptr<FakeHost> host;
};

// Sends the requests one after another to a single core, so a row sees the effects of the rows
// before it.
TEST_F(Requests, EachKindIsAnsweredWithItsReply) {
  struct Case {
    Type request;
    Json payload;
    Type reply;
    Json expected;  // null: checked below instead
  };
  const Json site_a_added = Json{{"name", "site-a name"}, {"plugin_id", "site-a"}, {"role", {"comment-provider"}},
                                 {"api_version", "1.0"}};
  // The order of the rows matters. GetConnections expects the name "Renamed" from the earlier
  // RenameConnection row, and expects one connection because AddConnection comes after it.
  // GetBrowsers comes last, so that it finds the browser added by AddBrowser.
  const std::vector<Case> cases = {
      {Type::GetPlugins, Json::object(), Type::GetPlugins, Json{{"plugins", {site_a_added}}}},
      {Type::GetBrowserPlugin, Json{{"browser_id", pc::kNoneBrowserId}}, Type::GetBrowserPluginAck,
       Json{{"browser_id", pc::kNoneBrowserId}, {"plugin_id", pc::kNoneBrowserPluginId}}},
      {Type::RenameConnection, Json{{"connection_id", kStreamId}, {"new_name", "Renamed"}}, Type::RenameConnection,
       Json::object()},
      {Type::GetConnectionInputSchema, Json{{"connection_id", kStreamId}}, Type::ConnectionInputSchema,
       *pc::to_json_value(pc::connection_input_schema_payload(kStream))},
      {Type::GetSendCommentSchema, Json{{"connection_id", kStreamId}}, Type::SendCommentSchema,
       *pc::to_json_value(pc::send_comment_schema_payload(kStream, std::nullopt))},
      {Type::GetLogsDir, Json::object(), Type::LogsDirAck, Json{{"path", "/data/logs"}}},
      {Type::GetPluginsDir, Json::object(), Type::PluginsDirAck, Json{{"path", ""}}},
      {Type::GetSettingsDir, Json::object(), Type::SettingsDirAck, Json{{"path", "/data/settings"}}},
      {Type::AddSite, Json{{"site_id", "tube"}, {"display_name", "Tube"}, {"options_schema", Json::object()}},
       Type::AddSiteAck, Json{{"site_id", "tube"}}},
      {Type::AddBrowser, Json{{"browser_id", "firefox"}, {"browser_name", "Firefox"}, {"display_name", "Fx"}},
       Type::AddBrowserAck, Json{{"browser_id", "firefox"}}},
      {Type::GetSettingsSchema, Json{{"target", "site-a"}}, Type::SettingsSchema,
       Json{{"target", "site-a"}, {"schema", Json::object()}}},
      {Type::GetSettings, Json{{"target", "site-a"}}, Type::SettingsData,
       Json{{"target", "site-a"}, {"data", Json::object()}}},
      {Type::UpdateSettings, Json{{"target", "site-a"}, {"data", Json::object()}}, Type::UpdateSettings,
       Json::object()},
      {Type::GetConnections, Json::object(), Type::GetConnections,
       Json{{"connections", {{{"connection_id", kStreamId}, {"name", "Renamed"}}}}}},
      {Type::GetMainWindowState, Json::object(), Type::MainWindowStateAck, Json{{"state", nullptr}}},
      {Type::GetUserAgent, Json::object(), Type::GetUserAgentAck, nullptr},
      {Type::AddConnection, Json{{"name", "Second"}}, Type::ConnectionAdded, nullptr},
      {Type::GetBrowsers, Json::object(), Type::GetBrowsersAck, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pc::message_type_name(c.request));
    const auto reply = ask(c.request, c.payload);
    EXPECT_EQ(reply.message_type, c.reply);
    EXPECT_EQ(reply.request_id, kRequest);
    EXPECT_EQ(reply.src.text(), "core");
    EXPECT_EQ(reply.dst.text(), "site-a");
    // Null marks the rows whose reply cannot be written down in full beforehand. The
    // GetMainWindowState row is not one of them: its expected value is an object that holds a
    // null, so it is compared exactly.
    if (!c.expected.is_null()) {
      EXPECT_EQ(reply.payload, c.expected);
    } else if (c.request == Type::GetUserAgent) {
      // Only the start is fixed, with the version given to set_app_version. If the field is
      // missing, value() returns the empty text and the check fails without an exception.
      EXPECT_THAT(reply.payload.value("user_agent", ""), ::testing::StartsWith("Plenicast/0.8.19 contact-> "));
    } else if (c.request == Type::AddConnection) {
      EXPECT_EQ(reply.payload.value("name", ""), "Second");
      // The id is made by the core and differs on each run, so only its form is checked.
      EXPECT_TRUE(pc::Uuid::parse(reply.payload.value("connection_id", "")).has_value());
    } else if (c.request == Type::GetBrowsers) {
      // The built-in browser first, then the registered one with its plugin.
      const auto& browsers = reply.payload.at("browsers");
      // An ASSERT, because the next two lines index into the list.
      ASSERT_THAT(browsers, SizeIs(2));
      EXPECT_EQ(browsers[0].at("browser_id"), pc::kNoneBrowserId);
      EXPECT_EQ(browsers[1].at("plugin_id"), "site-a");
    }
  }
}

// A request that fails is still answered under its own id, with PluginError and a reason that is
// compared word for word.
TEST_F(Requests, FailuresBecomePluginErrors) {
  struct Case {
    Type request;
    Json payload;
    std::string reason;
  };
  // The settings rows show two separate checks. Targets "nobody", "core" and "user_settings" are
  // refused because they do not belong to the sender's library. Target "site-a" passes that check,
  // and the update then fails on its missing data. ConnectionAdded is a kind the core sends as a
  // reply, but it is not accepted as a request.
  const std::vector<Case> cases = {
      {Type::GetBrowserPlugin, Json{{"browser_id", "chrome"}}, "Browser not found: chrome"},
      {Type::GetBrowserPlugin, Json{{"browser_id", 1}},
       "Failed to parse GetBrowserPlugin payload: invalid type: integer `1`, expected a string"},
      {Type::AddSite, Json{{"site_id", "tube"}, {"display_name", "Tube"}},
       "Failed to parse AddSite payload for ack: missing field `options_schema`"},
      {Type::RenameConnection,
       Json{{"connection_id", "99999999-2222-4333-8444-555555555555"}, {"new_name", "x"}},
       "接続が見つかりません: 99999999-2222-4333-8444-555555555555"},
      // A plugin reaches only the settings of its own library.
      {Type::GetSettings, Json{{"target", "nobody"}}, "Settings of nobody are not this plugin's"},
      {Type::GetSettingsSchema, Json{{"target", "core"}}, "Settings of core are not this plugin's"},
      {Type::UpdateSettings, Json{{"target", "user_settings"}, {"data", Json::object()}},
       "Settings of user_settings are not this plugin's"},
      {Type::UpdateSettings, Json{{"target", "site-a"}}, "Failed to parse update-settings payload: missing field `data`"},
      {Type::GetCookie, Json::object(), "Unsupported plugin request message type: GetCookie"},
      {Type::ConnectionAdded, Json::object(), "Unsupported plugin request message type: ConnectionAdded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto reply = ask(c.request, c.payload);
    EXPECT_EQ(reply.message_type, Type::PluginError);
    EXPECT_EQ(reply.request_id, kRequest);
    EXPECT_EQ(reply.payload, Json({{"reason", c.reason}}));
  }
  // The refused site was not registered.
  auto sites = h.core.request_blocking(GetSites{}, kNoHang);
  ASSERT_TRUE(sites);
  EXPECT_THAT(*sites, IsEmpty());
}

// Covers the three outcomes for a page message: the core's own reply, a copy of a message that was
// forwarded, and the unchanged message when nobody could take it.
TEST_F(Requests, ThePageGetsRepliesCopiesAndForwards) {
  // Page messages carry the core as their source. What marks them as coming from the page is that
  // they enter through h.ui and not through h.deliver.
  const auto from_page = [](Type type, pc::Destination dst, Json payload, std::optional<pc::Uuid> id) {
    return from_core(type, std::move(dst), std::move(payload), id);
  };
  auto plugins = h.ui(from_page(Type::GetPlugins, pc::Destination::core(), Json::object(), kRequest));
  ASSERT_TRUE(plugins);
  EXPECT_EQ(plugins->message_type, Type::GetPlugins);
  EXPECT_THAT(plugins->payload.at("plugins"), SizeIs(1));

  // A notice for one plugin is forwarded as it is; the page gets it back.
  const auto notice = from_page(Type::ShowPluginWindow, to_plugin("site-a"), Json::object(), std::nullopt);
  auto forwarded = h.ui(notice);
  ASSERT_TRUE(forwarded);
  // The page and the plugin both get the message unchanged, without a new destination or an added
  // request id.
  EXPECT_EQ(*forwarded, notice);
  EXPECT_THAT(host->take(), ::testing::ElementsAre(notice));

  // The id differs from the greeted "site-a" only in case, which is enough for the lookup to fail.
  // The page still gets its message back, and just the log tells of the failure.
  const auto lost = from_page(Type::ShowPluginWindow, to_plugin("Site-A"), Json::object(), std::nullopt);
  EXPECT_EQ(h.ui(lost), MessageOutcome(lost));
  EXPECT_THAT(h.log->with_message("Failed to forward UI notification: destination plugin not found"), SizeIs(1));

  // Unlike a plugin, the page gets no PluginError for a kind the core does not serve: its own
  // message comes back, request id included.
  const auto odd = from_page(Type::GetAppName, pc::Destination::core(), Json::object(), kRequest);
  EXPECT_EQ(h.ui(odd), MessageOutcome(odd));
  EXPECT_THAT(h.log->with_message("Unhandled UI message type"), SizeIs(1));
  EXPECT_THAT(host->received(), IsEmpty());
}

// ---- The page waits at most 300 ms for a plugin's settings -------------------------

pc::Message page_request(Type type, std::string_view target) {
  return from_core(type, pc::Destination::core(), Json{{"target", target}}, pc::Uuid::new_v4());
}

// Waiting requests are matched to a report by their target. A single SettingsSchema for "site-a"
// therefore releases both, and each caller gets the same schema.
TEST_F(Requests, ParkedRequestsAreAllAnsweredByThePluginsOneReport) {
  // h.ui does not return until there is an answer, so each request needs a thread of its own while
  // the test goes on to play the plugin.
  auto first = std::async(std::launch::async, [&] { return h.ui(page_request(Type::GetSettingsSchema, "site-a")); });
  auto second = std::async(std::launch::async, [&] { return h.ui(page_request(Type::GetSettingsSchema, "site-a")); });
  // Two questions at the plugin show that both requests have reached the core. Reporting earlier
  // could let the second be answered from the cache, and the test would no longer cover two
  // waiting requests.
  ASSERT_TRUE(host->wait_count(2));
  for (const auto& asked : host->take()) {
    EXPECT_EQ(asked.message_type, Type::GetSettingsSchema);
    EXPECT_EQ(asked.dst.text(), "site-a");
    // The plugin is asked by notification. Its report carries no request id either, so the core
    // cannot pair the two by id.
    EXPECT_EQ(asked.request_id, std::nullopt);
  }
  const Json schema = {{"type", "object"}, {"title", "Site A"}};
  h.deliver("lib-site-a", from_plugin("site-a", Type::SettingsSchema, pc::Destination::core(),
                                      Json{{"target", "site-a"}, {"schema", schema}}));
  // A future cannot be copied, so the loop goes over pointers to the two.
  for (auto* f : {&first, &second}) {
    auto answer = f->get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message_type, Type::SettingsSchema);
    EXPECT_EQ(answer->payload, Json({{"target", "site-a"}, {"schema", schema}}));
  }
  // A time-out would also release both callers, but with empty data and this record. Its absence
  // shows that the report arrived within the limit.
  EXPECT_THAT(h.log->with_message("プラグインからの設定応答がタイムアウトしました。空データを返します"), IsEmpty());

  // Cached now: answered at once, the plugin is not asked again.
  auto cached = h.ui(page_request(Type::GetSettingsSchema, "site-a"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->payload.at("schema"), schema);
  EXPECT_THAT(host->received(), IsEmpty());
}

// When the limit passes, the page gets a normal SettingsData with an empty object, not an error.
// That object stands for "no answer" and must not be remembered as the plugin's settings.
TEST_F(Requests, ASilentPluginGivesAnEmptyAnswerThatIsNotKept) {
  // A steady clock is not moved by changes to the system time, which could otherwise falsify the
  // measured wait.
  const auto started = std::chrono::steady_clock::now();
  auto answer = h.ui(page_request(Type::GetSettings, "site-a"));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message_type, Type::SettingsData);
  EXPECT_EQ(answer->payload, Json({{"target", "site-a"}, {"data", Json::object()}}));
  // The empty data and the time-out's own record show the limit ended the wait.
  EXPECT_GE(waited, kSettingsWaitLimit);
  EXPECT_THAT(h.log->with_message("プラグインからの設定応答がタイムアウトしました。空データを返します"), SizeIs(1));
  // Takes the question of the first request, so that the wait_count(1) below can be satisfied only
  // by a new one.
  EXPECT_THAT(host->take(), SizeIs(1));

  // The empty answer was not cached: the next request asks the plugin again,
  // and a late report still reaches whoever waits then.
  auto again = std::async(std::launch::async, [&] { return h.ui(page_request(Type::GetSettings, "site-a")); });
  // A second question proves that the core asked again. It also makes sure the request is under
  // way before the report is delivered.
  ASSERT_TRUE(host->wait_count(1));
  EXPECT_EQ(host->take().at(0).message_type, Type::GetSettings);
  h.deliver("lib-site-a", from_plugin("site-a", Type::SettingsData, pc::Destination::core(),
                                      Json{{"target", "site-a"}, {"data", {{"volume", 2}}}}));
  auto late = again.get();
  ASSERT_TRUE(late);
  // Volume 2 comes from the report just delivered, so the earlier time-out does not keep later
  // data from the page.
  EXPECT_EQ(late->payload.at("data"), Json({{"volume", 2}}));
}

// The core answers for these two targets itself, without asking a plugin. The page may read them,
// whereas a plugin that asks for "core" or updates "user_settings" is refused.
TEST_F(Requests, CoreAndUserSettingsAreNeverParked) {
  for (const auto* target : {"core", "user_settings"}) {
    SCOPED_TRACE(target);
    auto answer = h.ui(page_request(Type::GetSettings, target));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message_type, Type::SettingsData);
    // Only the type is checked, because the content depends on the core's own defaults.
    EXPECT_TRUE(answer->payload.at("data").is_object());
  }
  EXPECT_THAT(host->received(), IsEmpty());
}

}  // namespace
}  // namespace plx::core::testing
