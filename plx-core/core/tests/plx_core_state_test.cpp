// The caches built from the user settings, the connections file, the site of
// a connection and the comment batches handed to the page and the processors.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/common/json/value.hpp>

#include "comment_batch.hpp"
#include "core_harness.hpp"

namespace plx::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The connection id these tests share. The parse result is dereferenced unchecked during static
// initialisation, so the literal has to stay a well-formed UUID.
const pc::Uuid kStream = *pc::Uuid::parse("11111111-2222-4333-8444-555555555555");

// Feeds one document to both cache builders, with a bad value at each level: the flag, the user
// entry, the site entry and finally the root.
TEST(UserSettingsCaches, OnlyTrueFlagsAndNonEmptyNicknamesCount) {
  const Json doc = Json::parse(R"({
    "tube": {
      "u-ng":        {"is_plx_ng": true, "nickname": ""},
      "u-string":    {"is_plx_ng": "true", "nickname": "Nick"},
      "u-number":    {"is_plx_ng": 1},
      "u-not-obj":   "x"
    },
    "other": {"u-ng": {"is_plx_ng": false, "nickname": "Other"}},
    "broken": []
  })");
  // Only a JSON boolean true marks a user: the string "true", the number 1 and false do not. The
  // key holds the site as well, so u-ng under "other" stays out although the same id is marked
  // under "tube".
  EXPECT_THAT(CoreActor::rebuild_ng_user_cache(doc), ElementsAre(UserKey{"tube", "u-ng"}));
  const auto nicknames = CoreActor::rebuild_nickname_cache(doc);
  // The two caches are independent. u-string keeps its nickname although its flag is unusable, and
  // u-ng under "tube" has none because an empty string does not count.
  EXPECT_EQ(nicknames, (NicknameCache{{{"other", "u-ng"}, "Other"}, {{"tube", "u-string"}, "Nick"}}));
  // A root that is an array, a string or null gives empty caches rather than an error.
  for (const auto& not_an_object : {Json::array(), Json("x"), Json(nullptr)}) {
    EXPECT_THAT(CoreActor::rebuild_ng_user_cache(not_an_object), IsEmpty());
    EXPECT_THAT(CoreActor::rebuild_nickname_cache(not_an_object), IsEmpty());
  }
}

// Gives each test a directory of its own. As a base class it is built before a derived fixture's
// members and destroyed after them, so a harness held there can use the directory for its whole
// life.
class TempDir : public ::testing::Test {
 protected:
  TempDir() {
    // The random UUID keeps tests that run at the same time from sharing, or deleting, each
    // other's files.
    dir = std::filesystem::temp_directory_path() / ("plx-core-test-" + pc::Uuid::new_v4().to_string());
    std::filesystem::create_directories(dir);
  }
  ~TempDir() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

using ConnectionsFile = TempDir;

// Saves two connections from one core, reads the raw file, then restores it into a second core
// that has no plugins.
TEST_F(ConnectionsFile, SavedConnectionsComeBackPendingUntilTheirSiteIsRegistered) {
  // The "nested" directory does not exist yet, so saving has to create it.
  const auto file = dir / "nested" / "connections.json";
  {
    // The inner scope ends the first core before its file is read. An ASSERT inside this callback
    // leaves only the callback, not the test.
    CoreHarness h([&](CoreActor& c) {
      c.set_connections_file(file);
      c.connection_manager().insert(Connection{.connection_id = kStream,
                                               .site_id = "tube",
                                               .url = "https://tube.example/live",
                                               .input_state = Json{{"url", "https://tube.example/live"}},
                                               .name = "Stream"});
      // Saved without a site, to contrast with the first connection once both are restored.
      c.connection_manager().insert(Connection{.connection_id = pc::Uuid::new_v4(), .name = "No site"});
      ASSERT_TRUE(c.save_connections());
    });
  }
  std::ifstream in(file);
  const auto saved = pc::json_value_from_text(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("schema_version"), "1.1");
  ASSERT_THAT(saved->at("connections"), SizeIs(2));
  EXPECT_EQ(saved->at("connections")[0].at("name"), "Stream");

  CoreHarness restored([&](CoreActor& c) {
    c.set_connections_file(file);
    ASSERT_TRUE(c.restore_connections());
  });
  // The page heard of both, in display order.
  const auto page = restored.page_messages();
  ASSERT_THAT(page, SizeIs(2));
  EXPECT_EQ(page[0].message_type, Type::ConnectionAdded);
  // The page is told only the id and the name; the site and the URL are not part of this message.
  EXPECT_EQ(page[0].payload, Json({{"connection_id", kStream.to_string()}, {"name", "Stream"}}));
  auto list = restored.core.request_blocking(GetConnections{}, kNoHang);
  ASSERT_TRUE(list);
  ASSERT_THAT(*list, SizeIs(2));
  // The saved site "tube" has no plugin behind it in this core, so the connection waits as
  // Pending. The second one names no site to wait for and comes back as Created.
  EXPECT_EQ((*list)[0].status.kind, ConnectionStatus::Kind::Pending);
  EXPECT_EQ((*list)[0].input_state, Json({{"url", "https://tube.example/live"}}));
  EXPECT_EQ((*list)[1].status.kind, ConnectionStatus::Kind::Created);
}

// Calls the actor directly, without a harness, since both functions report failure through their
// return value.
TEST_F(ConnectionsFile, SavingWithoutAPathOrReadingADamagedFileFails) {
  CoreActor unset;
  EXPECT_EQ(unset.save_connections(), Outcome(std::unexpected(std::string("Connections file path not set"))));
  EXPECT_EQ(unset.restore_connections(), Outcome(std::unexpected(std::string("Connections file path not set"))));
  // The temporary stream is closed at the end of this statement, so the cut-off JSON is on disk
  // before the restore reads it.
  std::ofstream(dir / "connections.json") << "{\"connections\": [";
  CoreActor damaged;
  damaged.set_connections_file(dir / "connections.json");
  EXPECT_FALSE(damaged.restore_connections());
  // A missing file is an empty list.
  CoreActor fresh;
  fresh.set_connections_file(dir / "absent.json");
  EXPECT_TRUE(fresh.restore_connections());
}

// Starts each test with a connection that has no site and a plugin that has registered the site
// "tube". The harness is declared before the host and uses the directory from the base class,
// which already exists by then.
class SiteOfAConnection : public TempDir {
 protected:
  SiteOfAConnection()
      : h([this](CoreActor& c) {
          c.set_connections_file(dir / "connections.json");
          c.connection_manager().insert(Connection{.connection_id = kStream, .name = "Stream"});
        }) {
    host = h.greeted("site-plugin");
    h.deliver("lib-site-plugin", from_plugin("site-plugin", Type::AddSite, pc::Destination::core(),
                                             Json{{"site_id", "tube"}, {"display_name", "Tube"}, {"options_schema", Json::object()}}));
    // Waits until the core has handled AddSite; the take below then empties the host's messages,
    // so the tests count only what their own request causes.
    h.sync();
    host->take();
  }
  CoreHarness h;
  std::shared_ptr<FakeHost> host;
};

TEST_F(SiteOfAConnection, IsSetWithItsPluginBroadcastAndSaved) {
  // value() unwraps the result of the request itself; what is left is the handler's own Outcome,
  // which the refusal test compares with error texts.
  EXPECT_TRUE(h.core.request_blocking(SetConnectionSite{"tube", kStream}, kNoHang).value());
  auto list = h.core.request_blocking(GetConnections{}, kNoHang);
  ASSERT_TRUE(list);
  // The request names only the site, so the plugin id has to come from the site's registration.
  EXPECT_EQ((*list)[0].plugin_id, "site-plugin");
  EXPECT_EQ((*list)[0].site_id, "tube");
  const auto told = host->received();
  ASSERT_THAT(told, SizeIs(1));
  EXPECT_EQ(told[0].message_type, Type::ConnectionUpdated);
  EXPECT_EQ(told[0].payload.at("site_id"), "tube");
  // Nothing in the setup writes this file, so its presence shows that setting the site saved the
  // connections.
  EXPECT_TRUE(std::filesystem::exists(dir / "connections.json"));
}

// Each request has one bad half: an unknown site with a known connection, then the reverse.
// Neither may send the plugin an update or create the file.
TEST_F(SiteOfAConnection, AnUnknownSiteOrConnectionIsRefusedAndNothingIsSaved) {
  const auto unknown = *pc::Uuid::parse("99999999-2222-4333-8444-555555555555");
  EXPECT_EQ(h.core.request_blocking(SetConnectionSite{"nope", kStream}, kNoHang).value(),
            Outcome(std::unexpected(std::string("Site not found: nope"))));
  EXPECT_EQ(h.core.request_blocking(SetConnectionSite{"tube", unknown}, kNoHang).value(),
            Outcome(std::unexpected("接続が見つかりません: " + unknown.to_string())));
  EXPECT_THAT(host->received(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(dir / "connections.json"));
}

using PluginRescan = TempDir;

TEST_F(PluginRescan, RepliesOnceTheScanHasFinished) {
  CoreHarness h;
  auto manager = std::make_shared<PluginManager>(h.system);
  const auto plugins = dir / "plugins";
  // The directory does not exist beforehand. Since the reply comes after the scan, the checks
  // below can look for it without waiting; an empty directory leaves no plugin ids.
  auto done = h.core.request_blocking(RescanPlugins{plugins, manager}, kNoHang);
  ASSERT_TRUE(done);
  EXPECT_TRUE(std::filesystem::is_directory(plugins));
  EXPECT_TRUE(manager->loaded_plugin_ids().empty());
}

TEST(CommentBatches, GoToThePageFirstAndToEveryProcessorWithNgUsersAndNicknames) {
  auto storage = std::make_shared<SharedSettingsStorage>(std::make_unique<MemorySettingsStorage>());
  // u1 is marked only under "other", while the connection belongs to "tube", so a lookup that
  // ignored the site would wrongly list u1.
  ASSERT_TRUE(storage->storage->save(Settings{"user_settings", nullptr, Json::parse(R"({
      "tube": {"u2": {"is_plx_ng": true}, "u3": {"nickname": "Three"}},
      "other": {"u1": {"is_plx_ng": true}}
  })"), 0}));
  CoreHarness h([&](CoreActor& c) {
    c.load_ng_user_cache(storage);
    c.connection_manager().insert(Connection{.connection_id = kStream, .site_id = "tube", .name = "Stream"});
  });
  auto site = h.greeted("site-plugin", {"comment-provider"});
  auto first = h.greeted("proc-1", {"comment-processor"});
  auto second = h.greeted("proc-2", {"comment-processor", "ui"});
  h.clear_hosts();
  // u2 appears twice and the last comment has an empty user id, to test for duplicates and missing
  // users.
  h.deliver("lib-site-plugin",
            from_plugin("site-plugin", Type::CommentReceived, pc::Destination::core(),
                        comment_batch(kStream.to_string(), {"u1", "u2", "u3", "u2", ""})));
  // This batch names a connection the core does not know. The single page message and the single
  // message per processor below show that it is not passed on.
  h.deliver("lib-site-plugin",
            from_plugin("site-plugin", Type::CommentReceived, pc::Destination::broadcast(),
                        comment_batch("99999999-2222-4333-8444-555555555555", {"u1"})));
  h.sync();

  const auto page = h.page_messages();
  ASSERT_THAT(page, SizeIs(1));
  const auto& copy = page[0];
  EXPECT_EQ(copy.src.text(), "site-plugin");
  EXPECT_EQ(copy.payload.at("site_id"), "tube");
  // From u1, u2, u3, u2 and the empty id, only u2 is marked for "tube", and it is listed once.
  EXPECT_EQ(copy.payload.at("plx_ng_user_ids"), Json({"u2"}));
  EXPECT_EQ(copy.payload.at("nicknames"), Json({{"u3", "Three"}}));
  // All five comments are still there: marked users are listed beside the batch, not filtered out
  // of it.
  EXPECT_THAT(copy.payload.at("envelope").at("messages"), SizeIs(5));
  // Each processor gets a copy addressed to its own id with the same payload as the page, also
  // when it has further capabilities such as "ui".
  for (auto [host, id] : {std::pair{first.get(), "proc-1"}, std::pair{second.get(), "proc-2"}}) {
    const auto got = host->received();
    ASSERT_THAT(got, SizeIs(1)) << id;
    EXPECT_EQ(got[0].dst.text(), id);
    EXPECT_EQ(got[0].payload, copy.payload);
  }
  // The provider does not get its own batch back.
  EXPECT_THAT(site->received(), IsEmpty());
}

}  // namespace
}  // namespace plx::core::testing

namespace plx::core::testing {
namespace {

// Starts from empty settings and sends the same batch after each change, so any difference in the
// payload comes from the caches having been updated.
TEST(CommentBatches, FollowTheUserSettingsAsTheyAreSavedAndNicknamesAsPluginsSetThem) {
  auto storage = std::make_shared<SharedSettingsStorage>(std::make_unique<MemorySettingsStorage>());
  CoreHarness h([&](CoreActor& c) {
    c.load_ng_user_cache(storage);
    c.connection_manager().insert(Connection{.connection_id = kStream, .site_id = "tube", .name = "Stream"});
  });
  auto site = h.greeted("site-plugin", {"comment-provider"});
  // Sends one batch, waits for the core to handle it and returns the newest page message, so
  // earlier messages on the page do not matter.
  const auto batch_payload = [&] {
    h.deliver("lib-site-plugin", from_plugin("site-plugin", Type::CommentReceived, pc::Destination::core(),
                                             comment_batch(kStream.to_string(), {"u1", "u2"})));
    h.sync();
    return h.page_messages().back().payload;
  };
  // With no marked user the key is left out altogether, not sent as an empty list.
  EXPECT_FALSE(batch_payload().contains("plx_ng_user_ids"));

  auto saved = h.ui(from_core(Type::UpdateSettings, pc::Destination::core(),
                              Json{{"target", "user_settings"}, {"data", {{"tube", {{"u2", {{"is_plx_ng", true}}}}}}}},
                              pc::Uuid::new_v4()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->message_type, Type::UpdateSettings);
  // The save alone has to refresh the cache; nothing reloads it between the two batches.
  EXPECT_EQ(batch_payload().at("plx_ng_user_ids"), Json({"u2"}));

  // The plugin names a connection rather than a site; the core finds "tube" through it, as the
  // stored entry below shows.
  h.deliver("lib-site-plugin", from_plugin("site-plugin", Type::SetUserNickname, pc::Destination::core(),
                                           Json{{"user_id", "u1"}, {"nickname", "One"}, {"connection_id", kStream.to_string()}}));
  h.sync();
  const auto payload = batch_payload();
  EXPECT_EQ(payload.at("nicknames"), Json({{"u1", "One"}}));
  // Storing a nickname for u1 must leave the mark on u2 in place.
  EXPECT_EQ(payload.at("plx_ng_user_ids"), Json({"u2"}));
  auto stored = storage->storage->load("user_settings");
  // Two checks: the load succeeded, and it found an entry.
  ASSERT_TRUE(stored && *stored);
  // u1 had no entry before, so the new one is written with the flag set explicitly to false beside
  // the nickname.
  EXPECT_EQ((*stored)->data.at("tube").at("u1"), Json({{"is_plx_ng", false}, {"nickname", "One"}}));
}

}  // namespace
}  // namespace plx::core::testing
