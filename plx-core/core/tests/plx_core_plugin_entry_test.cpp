// The order of checks a plugin's message goes through when it reaches the core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/common/payload/builtin.hpp>

#include "core_harness.hpp"

namespace plx::core::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

const pc::Uuid kRequest = *pc::Uuid::parse("5f0c3b1e-8d4a-4c2b-9e7f-1a2b3c4d5e6f");

// No plugin is greeted under the none browser's id; the core replies in its name, so the source of
// the reply is that id and not "core". A notification is answered as well, and its reply has no
// request id either.
TEST(PluginEntry, GetCookieToTheNoneBrowserIsAnsweredByTheCore) {
  struct Case {
    const char* name;
    std::optional<pc::Uuid> request_id;
  };
  for (const auto& c : {Case{"request", kRequest}, Case{"notification", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // A fresh core for each case keeps the messages and state of one out of the next.
    CoreHarness h;
    auto asker = h.greeted("site-a");
    asker->take();
    h.deliver("lib-site-a", from_plugin("site-a", Type::GetCookie, to_plugin(pc::kNoneBrowserPluginId),
                                        Json{{"domain", "example.org"}}, c.request_id));
    ASSERT_TRUE(asker->wait_count(1));
    const auto reply = asker->received().at(0);
    EXPECT_EQ(reply.message_type, Type::GetCookieAck);
    EXPECT_EQ(reply.src.text(), pc::kNoneBrowserPluginId);
    EXPECT_EQ(reply.dst.text(), "site-a");
    EXPECT_EQ(reply.request_id, c.request_id);
    EXPECT_EQ(reply.payload, Json::parse(R"({"cookies":[]})"));
  }
}

// Plugin ids are compared exactly: "Site-B" receives its message, while "site-b" counts as a
// different plugin that does not exist.
TEST(PluginEntry, MessagesBetweenPluginsPassUnchangedToAnExactlyNamedDestination) {
  CoreHarness h;
  auto a = h.greeted("site-a");
  auto b = h.greeted("Site-B");
  h.clear_hosts();
  // The arrived message is later compared as a whole with this one, so a change to source,
  // destination, request id or payload would fail the test.
  const auto to_b = from_plugin("site-a", Type::GetCookie, to_plugin("Site-B"), Json{{"k", 1}}, kRequest);
  h.deliver("lib-site-a", to_b);
  h.deliver("lib-site-a", from_plugin("site-a", Type::GetCookie, to_plugin("site-b"), Json::object()));
  h.sync();
  EXPECT_THAT(b->received(), ::testing::ElementsAre(to_b));
  EXPECT_THAT(a->received(), IsEmpty());
  // The sender is not told of the failed delivery: site-a receives nothing, and the error record
  // is the only trace.
  const auto errors = h.log->with_message("Failed to route plugin-to-plugin message (destination not found)");
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_EQ(errors[0].text_field("destination_plugin_id"), "site-b");
}

// Each row must leave exactly one record with the given text and send nothing back to the plugin,
// even where the message carries a request id.
TEST(PluginEntry, MessagesThatEndUnhandledOrIgnored) {
  struct Case {
    const char* name;
    pc::Message message;
    const char* log;
  };
  // The rows fix which check speaks first. A get-cookie naming the core as its source does not get
  // the none browser's answer. A can-handle-url-result needs a request id before it is looked up
  // at all. The broadcast detect-url has no url in its payload either, yet it ends as unhandled
  // and not as a parse failure, so the destination is checked before the payload is read.
  const std::vector<Case> cases = {
      {"get-cookie to the none browser claiming to come from the core",
       from_core(Type::GetCookie, to_plugin(pc::kNoneBrowserPluginId), Json::object()),
       "Unhandled message type"},
      {"can-handle-url-result without a request id",
       from_plugin("site-a", Type::CanHandleUrlResult, pc::Destination::core(), Json{{"supported", true}}),
       "Unhandled message type"},
      {"can-handle-url-result for a check that has ended",
       from_plugin("site-a", Type::CanHandleUrlResult, pc::Destination::core(), Json{{"supported", true}}, kRequest),
       "CanHandleUrlResult received after url-check timeout; ignoring"},
      {"detect-url without a request id",
       from_plugin("site-a", Type::DetectUrl, pc::Destination::core(), Json{{"url", "https://x"}}),
       "DetectUrl リクエストに request_id がありません"},
      {"detect-url to every plugin", from_plugin("site-a", Type::DetectUrl, pc::Destination::broadcast(), Json::object(), kRequest),
       "Unhandled message type"},
      {"detect-url with an unreadable payload",
       from_plugin("site-a", Type::DetectUrl, pc::Destination::core(), Json{{"url", 5}}, kRequest),
       "DetectUrlPayload のパースに失敗"},
      {"get-settings as a notification", from_plugin("site-a", Type::GetSettings, pc::Destination::core(), Json{{"target", "core"}}),
       "GetSettings from plugin is not supported yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHarness h;
    auto host = h.greeted("site-a");
    host->take();
    // Greeting the plugin may log too; clearing here leaves just the records of the message under
    // test.
    h.log->clear();
    h.deliver("lib-site-a", c.message);
    h.sync();
    EXPECT_THAT(h.log->with_message(c.log), SizeIs(1));
    EXPECT_THAT(host->received(), IsEmpty());
  }
}

// A request must not be left without an answer, whether or not the core serves its kind and
// whether or not its sender has greeted. Here the library is registered but no plugin in it has
// said hello.
TEST(PluginEntry, RequestsToTheCoreAreAlwaysAnswered) {
  CoreHarness h;
  auto lib = h.library("lib-bridge");
  h.sync();
  // Not greeted yet: the answer goes through the library that delivered it;
  // a kind the core does not serve becomes plugin-error naming the kind.
  h.deliver("lib-bridge", from_plugin("later", Type::GetCookie, pc::Destination::core(), Json::object(), kRequest));
  h.deliver("lib-bridge", from_plugin("later", Type::GetLogsDir, pc::Destination::core(), Json::object(), kRequest));
  // Waiting for both replies comes first, since the lines below index into the list and count on
  // the replies keeping the order of the requests.
  ASSERT_TRUE(lib->wait_count(2));
  const auto replies = lib->received();
  EXPECT_EQ(replies[0].message_type, Type::PluginError);
  EXPECT_EQ(replies[0].payload, Json({{"reason", "Unsupported plugin request message type: GetCookie"}}));
  EXPECT_EQ(replies[0].request_id, kRequest);
  // The reply is addressed to the plugin id given in the request, although no such plugin is
  // registered; only the library is used to deliver it.
  EXPECT_EQ(replies[0].dst.text(), "later");
  EXPECT_EQ(replies[1].message_type, Type::LogsDirAck);
  // This core was built without a logs folder, and an unset folder is reported as an empty path,
  // not as an error.
  EXPECT_EQ(replies[1].payload, Json({{"path", ""}}));
}

// The sender's id is tied to the library that greeted with it. The check covers requests and
// notices alike, so a foreign library can neither read on behalf of a plugin nor remove it.
TEST(PluginEntry, ALibraryCannotSpeakForAnotherLibrarysPlugin) {
  CoreHarness h;
  auto a = h.greeted("site-a");
  auto b = h.greeted("site-b");
  h.clear_hosts();
  h.log->clear();
  // Library b claims to be site-a: dropped before anything else is looked at.
  h.deliver("lib-site-b", from_plugin("site-a", Type::GetLogsDir, pc::Destination::core(), Json::object(), kRequest));
  h.deliver("lib-site-b", from_plugin("site-a", Type::PluginRemoved, pc::Destination::core(),
                                      Json{{"plugin_id", "site-a"}}));
  // An id nobody has greeted is still let through (a bridge carries several).
  h.deliver("lib-site-b", from_plugin("not-yet", Type::GetLogsDir, pc::Destination::core(), Json::object(), kRequest));
  h.sync();
  EXPECT_THAT(a->received(), IsEmpty());
  // Only the reply to "not-yet" arrives. A reply to the false request would have been addressed to
  // site-a and would have shown up in one of the two hosts.
  ASSERT_THAT(b->received(), SizeIs(1));
  EXPECT_EQ(b->received()[0].dst.text(), "not-yet");
  // One record for the logs-dir request and one for the removal; the third message passes and adds
  // none.
  EXPECT_THAT(h.log->with_message("Dropping message whose source belongs to another plugin library"), SizeIs(2));
  auto plugins = h.core.request_blocking(GetPlugins{}, kNoHang);
  ASSERT_TRUE(plugins);
  // Both plugins are still listed, so the false removal changed nothing.
  EXPECT_THAT(*plugins, SizeIs(2));
}

// The two messages differ only in their source. A plugin's notification gets a reply, and the one
// that names the core as source gets none.
TEST(PluginEntry, PluginsDirAsANotificationIsAnsweredButNotFromTheCore) {
  CoreHarness h([](CoreActor& c) { c.set_plugins_dir("/opt/plx/plugins"); });
  auto host = h.greeted("site-a");
  host->take();
  h.deliver("lib-site-a", from_plugin("site-a", Type::GetPluginsDir, pc::Destination::core(), Json::object()));
  h.deliver("lib-site-a", from_core(Type::GetPluginsDir, pc::Destination::core(), Json::object()));
  h.sync();
  const auto got = host->received();
  ASSERT_THAT(got, SizeIs(1));
  EXPECT_EQ(got[0].message_type, Type::PluginsDirAck);
  EXPECT_EQ(got[0].payload, Json({{"path", "/opt/plx/plugins"}}));
  // There was no id to repeat, so the reply goes out without one.
  EXPECT_EQ(got[0].request_id, std::nullopt);
}

// When a reply can be delivered neither to the plugin nor to its library, the log must still
// identify it without giving away what it held.
TEST(PluginEntry, AReplyWithNowhereToGoIsLoggedWithoutItsPayload) {
  // The folder name is an easily found marker: it would be in the reply's payload, so finding it
  // in the log record would mean that the payload was written there.
  CoreHarness h([](CoreActor& c) { c.set_settings_dir("/home/someone/private-folder"); });
  // Neither the plugin nor its library is known to the core.
  h.deliver("lib-ghost", from_plugin("ghost", Type::GetSettingsDir, pc::Destination::core(), Json::object(), kRequest));
  h.sync();
  const auto errors = h.log->with_message("Failed to route response to plugin (logical and physical plugin not found)");
  ASSERT_THAT(errors, SizeIs(1));
  const auto response = errors[0].text_field("response");
  // Kind and request id are enough to find the request that went unanswered.
  EXPECT_THAT(response, ::testing::HasSubstr("SettingsDirAck"));
  EXPECT_THAT(response, ::testing::HasSubstr(kRequest.to_string()));
  EXPECT_THAT(response, ::testing::Not(::testing::HasSubstr("private-folder")));
}

// Gives the core a settings store held in memory that the test can fill before the core starts and
// read afterwards.
class StoredSettings : public ::testing::Test {
 protected:
  std::shared_ptr<SharedSettingsStorage> storage =
      std::make_shared<SharedSettingsStorage>(std::make_unique<MemorySettingsStorage>());
  // The cast holds only as long as storage is created with a MemorySettingsStorage, as it is just
  // above.
  MemorySettingsStorage& memory() { return static_cast<MemorySettingsStorage&>(*storage->storage); }
  // Loading can fail, or succeed and find nothing; both become a null Json here, so a comparison
  // with Json() means "nothing stored" without telling the two apart.
  Json stored(const std::string& name) {
    auto loaded = memory().load(name);
    return loaded && *loaded ? (*loaded)->data : Json();
  }
};

// A plugin starts with its own defaults, so its first report must not overwrite what was saved.
// The core answers that report with the saved data, and only later reports are written to the
// store.
TEST_F(StoredSettings, FirstSettingsReportRestoresWhatWasSavedAndLaterOnesAreSaved) {
  // Settings are stored under the library id "lib-site-a", while the messages name the plugin id
  // "site-a" as target. The save comes before the harness is built, because the core is given the
  // store during its setup.
  ASSERT_TRUE(memory().save(Settings{"lib-site-a", nullptr, Json{{"volume", 3}}, 0}));
  CoreHarness h([&](CoreActor& c) { c.load_ng_user_cache(storage); });
  auto host = h.greeted("site-a");
  host->take();
  const auto report = [&](int volume) {
    h.deliver("lib-site-a", from_plugin("site-a", Type::SettingsData, pc::Destination::core(),
                                        Json{{"target", "site-a"}, {"data", {{"volume", volume}}}}));
    h.sync();
  };
  // The plugin reports 1 while 3 is stored: 3 is sent back and stays in the store.
  report(1);
  auto sent = host->take();
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_EQ(sent[0].message_type, Type::UpdateSettings);
  EXPECT_EQ(sent[0].payload, Json({{"target", "site-a"}, {"data", {{"volume", 3}}}}));
  EXPECT_EQ(stored("lib-site-a"), Json({{"volume", 3}}));

  // The restore happens once. The report of 7 replaces the stored 3, and nothing is sent to the
  // plugin.
  report(7);
  EXPECT_THAT(host->take(), IsEmpty());
  EXPECT_EQ(stored("lib-site-a"), Json({{"volume", 7}}));
  // Both reports reached the page as they were.
  EXPECT_THAT(h.page_messages(), SizeIs(2));
}

// Passing a message on to the page does not depend on the core being able to use it. The data for
// "elsewhere" is not stored and the schema without a target is not cached, yet both reach the
// page.
TEST_F(StoredSettings, SettingsForATargetThatIsNoPluginOnlyReachThePage) {
  CoreHarness h([&](CoreActor& c) { c.load_ng_user_cache(storage); });
  auto host = h.greeted("site-a");
  host->take();
  h.deliver("lib-site-a", from_plugin("site-a", Type::SettingsData, pc::Destination::core(),
                                      Json{{"target", "elsewhere"}, {"data", 1}}));
  h.deliver("lib-site-a", from_plugin("site-a", Type::SettingsSchema, pc::Destination::core(), Json{{"schema", 1}}));
  h.sync();
  EXPECT_THAT(host->received(), IsEmpty());
  EXPECT_THAT(h.page_messages(), SizeIs(2));
  EXPECT_EQ(stored("elsewhere"), Json());
  EXPECT_THAT(h.log->with_message("Failed to parse SettingsSchemaPayload; schema not cached"), SizeIs(1));
}

}  // namespace
}  // namespace plx::core::testing
