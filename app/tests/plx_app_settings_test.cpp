// The page's settings commands through the real core actor, on real files in
// a temporary settings folder; plugins are fake hosts of the core's tests.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "plx/core/message_handlers.hpp"
#include "plx/app/commands/commands.hpp"
#include "plx/app/settings/settings_files.hpp"
#include "settings_folder.hpp"

namespace plx::app {
namespace {

namespace ct = plx::core::testing;
using nlohmann::json;
using testing::SettingsFolder;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Type = common::MessageType;
using namespace std::chrono_literals;

// The fixture's constructor registers both ids with the core: kStream on site "tube", kSiteless
// without a site_id. A UUID used elsewhere in the tests is therefore unknown to the connection
// manager.
const common::Uuid kStream = *common::Uuid::parse("11111111-2222-4333-8444-555555555555");
const common::Uuid kSiteless = *common::Uuid::parse("22222222-2222-4333-8444-555555555555");

// The program's settings folder, its store in the core, and the page's commands.
class SettingsTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, not in the order written here. The storage is opened
  // on the folder's path, and the setup callback handed to the harness reads `storage` through
  // `this`, so `folder` and `storage` must stay declared above `h`.
  SettingsTest()
      : storage(*open_settings_storage(folder.dir())), h([this](core::CoreActor& c) {
          c.load_ng_user_cache(storage);
          c.connection_manager().insert(core::Connection{.connection_id = kStream, .site_id = "tube", .name = "S"});
          c.connection_manager().insert(core::Connection{.connection_id = kSiteless, .name = "N"});
        }) {
    AppState state;
    state.core = make_core_handle(h.core);
    // The mutex pointer uses shared_ptr's aliasing constructor: it points at core_json_mutex
    // inside the storage but shares ownership of the whole storage. Page commands and the core's
    // store thus lock the same mutex, and the storage lives as long as the host does.
    host = std::make_shared<const CommandHost>(CommandHost{state, folder.dir(), nullptr, pool.get_executor(),
                                                           std::shared_ptr<std::mutex>(storage, &storage->core_json_mutex)});
  }

  // Turns the callback-style dispatch into a blocking call. The promise is shared with the
  // callback because, after a timeout, this function returns while the command may still answer
  // later; a promise on the stack would be gone by then. set_value throws on a second use, so a
  // command has to answer once.
  CommandResult call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    dispatch_command(host, CommandCall{name, std::move(args),
                                       [promise](CommandResult r) { promise->set_value(std::move(r)); }, nullptr});
    // A command that never answers becomes an ordinary error result, so the test fails on its
    // comparison instead of hanging. kNoHang has to be longer than core::kSettingsWaitLimit, or
    // the silent-plugin test would end here.
    if (answer.wait_for(ct::kNoHang) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return answer.get();
  }

  // What a file holds, as the store would write it.
  static std::string file_bytes(const json& value) { return *settings_file_text(value); }

  // Destruction runs in reverse: the host goes first, then the pool, whose destructor stops and
  // joins its threads, then the core harness, the storage and the folder. Moving `pool` above `h`
  // or `storage` would let its threads outlive what they work on.
  SettingsFolder folder;
  std::shared_ptr<core::SharedSettingsStorage> storage;
  ct::CoreHarness h;
  boost::asio::thread_pool pool{2};
  std::shared_ptr<const CommandHost> host;
};

// With no core.json the core target answers a full set of defaults, while user_settings answers an
// empty object and an unknown target is an error that names it.
TEST_F(SettingsTest, FirstStartAnswersTheDefaultsAndWritesNothing) {
  const json defaults = {{"theme", "dark"},
                         {"language", "ja"},
                         {"enable_color_by_plugin_or_connection", false},
                         {"color_mode", "site"},
                         {"site_colors", json::object()},
                         {"custom_theme_colors", json::object()},
                         {"enable_first_comment_highlight", false},
                         {"first_comment_style", json::object()},
                         {"enable_default_comment_style", false},
                         {"default_comment_style", json::object()}};
  EXPECT_EQ(call("get_settings", {{"target", "core"}}), CommandResult(defaults));
  EXPECT_EQ(call("get_settings", {{"target", "user_settings"}}), CommandResult(json::object()));
  EXPECT_EQ(call("get_settings", {{"target", "nobody"}}), CommandResult(std::unexpected("Plugin not found: nobody")));
  // Neither the three reads nor the fixture's own set-up, which opens the storage and loads the NG
  // user cache, may create a file.
  EXPECT_TRUE(folder.names().empty());

  // What is stored is answered as it is, without defaults merged in.
  folder.write("core.json", R"({"theme": "light"})");
  EXPECT_EQ(call("get_settings", {{"target", "core"}}), CommandResult(json{{"theme", "light"}}));
}

TEST_F(SettingsTest, CoreUpdateKeepsWhatOthersWroteSinceThePageLoadedItsCopy) {
  // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an object,
  // and other lists become arrays. So {"name"} is the array ["name"], while {{"name", 120}} is an
  // object with one member.
  const json columns = {{"order", {"name"}}, {"widths", {{"name", 120}}}, {"visibility", {{"name", true}}}};
  folder.write("core.json", file_bytes({{"theme", "dark"},
                                        {"unknown_to_the_page", 1},
                                        {"window_x", 10},
                                        {"window_y", 20},
                                        {"window_maximized", false},
                                        {"sidebar_width", 300},
                                        {"metadata_height", 200},
                                        {"columns", columns},
                                        {"pinned_tabs", {"users"}}}));
  // The page's stale copy: old columns and no pinned tabs; a new window_x.
  const json sent = {{"theme", "light"},
                     {"window_x", 40},
                     {"columns", {{"order", json::array()}, {"widths", json::object()}, {"visibility", json::object()}}}};
  // The update is a merge for some keys and a replacement for the rest, so the sent copy differs
  // from the file in each of these ways: changed values, missing keys, and a columns value that is
  // present but outdated.
  ASSERT_EQ(call("update_settings", {{"target", "core"}, {"data", sent}}), CommandResult(nullptr));
  // theme and window_x take the sent values (10 becomes 40). window_y, window_maximized,
  // sidebar_width, metadata_height and pinned_tabs were not sent and survive from the file.
  // columns was sent empty, yet the stored value wins. unknown_to_the_page was not sent and is not
  // among the kept keys, so it disappears.
  EXPECT_EQ(folder.read("core.json"), file_bytes({{"theme", "light"},
                                                  {"window_x", 40},
                                                  {"window_y", 20},
                                                  {"window_maximized", false},
                                                  {"sidebar_width", 300},
                                                  {"metadata_height", 200},
                                                  {"columns", columns},
                                                  {"pinned_tabs", {"users"}}}));
  // A height the page sends is the new one.
  ASSERT_EQ(call("update_settings", {{"target", "core"}, {"data", {{"metadata_height", 90}}}}), CommandResult(nullptr));
  // metadata_height follows the other rule than columns: the stored 200 is kept only while the
  // page leaves the key out, and here the sent 90 replaces it.
  EXPECT_EQ(json::parse(*folder.read("core.json")).at("metadata_height"), 90);
}

// An unparsable core.json does not make the update fail. There is nothing to merge from, so the
// new file holds only what was sent, and the old bytes move to a file of another name.
TEST_F(SettingsTest, CoreUpdateOverADamagedFileKeepsTheOldFileAside) {
  // The text breaks off after a comma, so it is not valid JSON even though the theme can still be
  // read by eye.
  folder.write("core.json", "{\"theme\": \"light\", ");
  ASSERT_EQ(call("update_settings", {{"target", "core"}, {"data", {{"theme", "dark"}}}}), CommandResult(nullptr));
  EXPECT_EQ(folder.read("core.json"), file_bytes({{"theme", "dark"}}));
  const auto names = folder.names();
  // Index 1 below relies on names() listing core.json ahead of the longer name that begins with
  // it.
  ASSERT_THAT(names, SizeIs(2));
  EXPECT_THAT(names[1], ::testing::StartsWith("core.json.corrupt-"));
  EXPECT_EQ(folder.read(names[1]), "{\"theme\": \"light\", ");
}

// Unlike the core target, user_settings has no merge: u1 is absent from the sent data and is gone
// from the file afterwards. The empty nickname of u2 is stored as it stands and does not remove
// the entry.
TEST_F(SettingsTest, UserSettingsReplaceTheFileWhole) {
  folder.write("user_settings.json", R"({"tube": {"u1": {"nickname": "a", "is_plx_ng": true}}})");
  const json next = {{"tube", {{"u2", {{"nickname", ""}, {"is_plx_ng", false}, {"bgColor", "#000000"}}}}}};
  ASSERT_EQ(call("update_settings", {{"target", "user_settings"}, {"data", next}}), CommandResult(nullptr));
  EXPECT_EQ(folder.read("user_settings.json"), file_bytes(next));
  EXPECT_EQ(call("get_settings", {{"target", "user_settings"}}), CommandResult(next));
}

TEST_F(SettingsTest, ANicknameIsStoredUnderTheSiteOfItsConnection) {
  // An empty `connection` leaves connection_id out of the message altogether; `site` is the
  // top-level key of user_settings.json that must receive the entry.
  struct Case {
    std::optional<common::Uuid> connection;
    std::string site;
  };
  // Only the first case finds a site. A connection without a site_id, an id that was never
  // registered, and a message without an id all end under "__unknown__".
  const std::vector<Case> cases = {
      {kStream, "tube"},
      {kSiteless, "__unknown__"},
      {*common::Uuid::parse("33333333-2222-4333-8444-555555555555"), "__unknown__"},
      {std::nullopt, "__unknown__"},
  };
  h.greeted("reader", {"comment-provider"});
  folder.write("user_settings.json", R"({"tube": {"kept": {"nickname": "k", "is_plx_ng": true, "bgColor": "#111111"}}})");
  // `expected` is carried through the loop, so each comparison of the whole file also proves that
  // the "kept" entry and the entries of earlier cases were left alone.
  json expected = json::parse(*folder.read("user_settings.json"));
  for (const auto& c : cases) {
    json payload = {{"user_id", "u1"}, {"nickname", "ニック"}};
    if (c.connection) payload["connection_id"] = c.connection->to_string();
    h.deliver("lib-reader", ct::from_plugin("reader", Type::SetUserNickname, common::Destination::core(), payload));
    h.sync();
    // A new entry gets is_plx_ng false beside the nickname, and no bgColor. Indexing a json object
    // with a missing key creates it, which is how "__unknown__" first appears in `expected`.
    expected[c.site]["u1"] = {{"is_plx_ng", false}, {"nickname", "ニック"}};
    EXPECT_EQ(folder.read("user_settings.json"), file_bytes(expected)) << c.site;
  }
  // An entry that exists keeps its other members.
  h.deliver("lib-reader", ct::from_plugin("reader", Type::SetUserNickname, common::Destination::core(),
                                          {{"user_id", "kept"}, {"nickname", "new"}, {"connection_id", kStream.to_string()}}));
  h.sync();
  // Only the nickname changes: is_plx_ng stays true and bgColor stays "#111111", where a freshly
  // made entry would have had false and no colour.
  expected["tube"]["kept"]["nickname"] = "new";
  EXPECT_EQ(folder.read("user_settings.json"), file_bytes(expected));
  // One page message for each stored nickname: four cases plus the change to "kept" make five.
  EXPECT_THAT(h.page_messages(), SizeIs(cases.size() + 1));
}

// The stored u1 is a string, so there is no object to put a nickname into. The request is dropped
// with one log line instead of overwriting the value.
TEST_F(SettingsTest, ANicknameForAUserEntryThatIsNoObjectIsRefused) {
  h.greeted("reader", {"comment-provider"});
  const std::string before = R"({"tube": {"u1": "not an entry"}})";
  folder.write("user_settings.json", before);
  h.deliver("lib-reader", ct::from_plugin("reader", Type::SetUserNickname, common::Destination::core(),
                                          {{"user_id", "u1"}, {"nickname", "n"}, {"connection_id", kStream.to_string()}}));
  h.sync();
  // Compared with the raw text, not with file_bytes(), so a rewrite that kept the values but
  // changed the layout would fail here too.
  EXPECT_EQ(folder.read("user_settings.json"), before);
  EXPECT_THAT(h.page_messages(), IsEmpty());
  EXPECT_THAT(h.log->with_message("user_settings のユーザー項目の形式が不正です"), SizeIs(1));
}

// The fake plugin never answers GetSettings. The core asks it once, waits out the limit, warns,
// and answers an empty object as a success, so the page can still open the settings.
TEST_F(SettingsTest, ASilentPluginsSettingsAreEmptyAfterTheWaitAndThenSavedToItsLibrarysFile) {
  auto plugin = h.greeted("quiet", {}, "quiet-lib");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("get_settings", {{"target", "quiet"}}), CommandResult(json::object()));
  // The lower bound shows that the empty answer came from the expired wait and was not given at
  // once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, core::kSettingsWaitLimit);
  const auto warned = h.log->with_message("プラグインからの設定応答がタイムアウトしました。空データを返します");
  ASSERT_THAT(warned, SizeIs(1));
  EXPECT_EQ(warned[0].text_field("plugin"), "quiet");
  EXPECT_THAT(plugin->of_type(Type::GetSettings), SizeIs(1));

  const json data = {{"volume", 3}, {"names", {"a", "b"}}};
  ASSERT_EQ(call("update_settings", {{"target", "quiet"}, {"data", data}}), CommandResult(nullptr));
  // The file is named after the library, not the plugin: "quiet" lives in "quiet-lib", hence
  // quiet-lib.json. The plugin is also sent the new values.
  EXPECT_EQ(folder.read("quiet-lib.json"), file_bytes(data));
  EXPECT_THAT(plugin->of_type(Type::UpdateSettings), SizeIs(1));
  // The plugin is still silent, but after the update the core has data to answer with and no
  // longer falls back to the empty object.
  EXPECT_EQ(call("get_settings", {{"target", "quiet"}}), CommandResult(data));
}

TEST_F(SettingsTest, APluginReachesOnlyTheSettingsOfItsOwnLibrary) {
  auto own = h.greeted("a1", {}, "lib-a");
  // The second plugin says hello through the library that a1 already uses, so a1 and a2 share
  // lib-a while b1 belongs to lib-b.
  h.deliver("lib-a", ct::from_plugin("a2", Type::PluginHello, common::Destination::core(), ct::hello_payload("a2")));
  h.greeted("b1", {}, "lib-b");
  struct Case {
    Type type;
    std::string target;
    bool allowed;
  };
  // The requests all come from a1. Its own library's plugins are allowed, whichever of the two is
  // named; another library's plugin and the targets "core" and "user_settings" are refused for
  // reading and writing alike. The updates stand before the read of a2, so there are settings to
  // answer with by then.
  const std::vector<Case> cases = {
      {Type::UpdateSettings, "a1", true},        {Type::UpdateSettings, "a2", true},
      {Type::GetSettings, "a2", true},           {Type::UpdateSettings, "b1", false},
      {Type::GetSettings, "b1", false},          {Type::GetSettingsSchema, "b1", false},
      {Type::GetSettings, "core", false},        {Type::UpdateSettings, "core", false},
      {Type::GetSettingsSchema, "core", false},  {Type::GetSettings, "user_settings", false},
      {Type::UpdateSettings, "user_settings", false},
  };
  const auto request = *common::Uuid::parse("0e9a3f64-1111-4c2b-9e7f-1a2b3c4d5e6f");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(common::message_type_name(c.type)) + " " + c.target);
    // Empties what a1 received in earlier rounds. The request id is the same in each round, so an
    // old answer left here would be counted again.
    own->take();
    json payload = {{"target", c.target}};
    if (c.type == Type::UpdateSettings) payload["data"] = {{"from", "a1"}};
    h.deliver("lib-a", ct::from_plugin("a1", c.type, common::Destination::core(), payload, request));
    h.sync();
    std::vector<common::Message> answers;
    // a1 can also receive messages that are no answer to it, such as the forwarded update of its
    // own settings, so only those carrying the request id count.
    for (auto& m : own->take()) {
      if (m.request_id == request) answers.push_back(m);
    }
    ASSERT_THAT(answers, SizeIs(1));
    // Ties both directions together: a refused request must be answered with PluginError, and an
    // allowed one with anything else.
    EXPECT_EQ(answers[0].message_type == Type::PluginError, !c.allowed);
  }
  // Only the library's own file was written.
  EXPECT_THAT(folder.names(), ::testing::ElementsAre("lib-a.json"));
}

// What decides is the library a report arrives from, not the target written in its payload. b1
// reports v = 1 and an object schema for itself; a1 then claims v = 2 and a string schema for b1,
// and neither replaces the first.
TEST_F(SettingsTest, SettingsReportedForAnotherLibrarysPluginAreDropped) {
  h.greeted("a1", {}, "lib-a");
  h.greeted("b1", {}, "lib-b");
  h.deliver("lib-b", ct::from_plugin("b1", Type::SettingsData, common::Destination::core(),
                                     {{"target", "b1"}, {"data", {{"v", 1}}}}));
  h.deliver("lib-b", ct::from_plugin("b1", Type::SettingsSchema, common::Destination::core(),
                                     {{"target", "b1"}, {"schema", {{"type", "object"}}}}));
  h.deliver("lib-a", ct::from_plugin("a1", Type::SettingsData, common::Destination::core(),
                                     {{"target", "b1"}, {"data", {{"v", 2}}}}));
  h.deliver("lib-a", ct::from_plugin("a1", Type::SettingsSchema, common::Destination::core(),
                                     {{"target", "b1"}, {"schema", {{"type", "string"}}}}));
  h.sync();
  EXPECT_EQ(call("get_settings", {{"target", "b1"}}), CommandResult(json{{"v", 1}}));
  EXPECT_EQ(call("get_settings_schema", {{"target", "b1"}}), CommandResult(json{{"type", "object"}}));
  // Settings that a plugin reports are answered to the page but not written to disk; in these
  // tests a plugin's file appears only after an update.
  EXPECT_TRUE(folder.names().empty());
}

// The library id becomes the file name, so an id such as "core" or "user_settings" would land on
// the program's own files. The save is refused and the command fails, yet the plugin is still sent
// the update.
TEST_F(SettingsTest, ALibraryWhoseIdIsNoPluginSettingsNameSavesNothingAndTheUpdateFails) {
  for (const std::string library : {"core", "user_settings", "ng-words", ".hidden"}) {
    SCOPED_TRACE(library);
    // The length of the library id makes the plugin ids distinct: p4, p13, p8 and p7. Two
    // libraries with ids of equal length would collide here.
    const std::string id = "p" + std::to_string(library.size());
    auto plugin = h.greeted(id, {}, library);
    auto answer = call("update_settings", {{"target", id}, {"data", {{"theme", "mine"}}}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Failed to save settings: not a plugin settings file name: " + library);
    // The plugin still runs with what the user chose.
    EXPECT_THAT(plugin->of_type(Type::UpdateSettings), SizeIs(1));
  }
  EXPECT_TRUE(folder.names().empty());
  EXPECT_THAT(h.log->with_message("Refusing plugin settings file name"), SizeIs(4));
}

// The schema's x-ui-component "cookies-txt" marks updates for this plugin as requests to act on,
// not as values to keep. They are forwarded but not stored.
TEST_F(SettingsTest, ACookieFileRequestGoesToThePluginAndIsNotKeptAsItsSettings) {
  auto plugin = h.greeted("cookies", {}, "cookie-lib");
  h.deliver("cookie-lib", ct::from_plugin("cookies", Type::SettingsSchema, common::Destination::core(),
                                          {{"target", "cookies"}, {"schema", {{"x-ui-component", "cookies-txt"}}}}));
  h.deliver("cookie-lib", ct::from_plugin("cookies", Type::SettingsData, common::Destination::core(),
                                          {{"target", "cookies"}, {"data", {{"files", json::array()}}}}));
  h.sync();
  const json add = {{"action", "add"}, {"name", "main"}, {"path", "/home/u/cookies.txt"}};
  ASSERT_EQ(call("update_settings", {{"target", "cookies"}, {"data", add}}), CommandResult(nullptr));
  const auto forwarded = plugin->of_type(Type::UpdateSettings);
  ASSERT_THAT(forwarded, SizeIs(1));
  // The plugin receives the request unchanged, wrapped with its target, so it can carry out the
  // "add" itself.
  EXPECT_EQ(forwarded[0].payload, json({{"target", "cookies"}, {"data", add}}));
  EXPECT_FALSE(folder.read("cookie-lib.json"));
  // Still the list the plugin reported earlier. Had the request been kept as settings, the page
  // would now read back the action, name and path.
  EXPECT_EQ(call("get_settings", {{"target", "cookies"}}), CommandResult(json{{"files", json::array()}}));
}

TEST_F(SettingsTest, TheCoreSchemaIsAnsweredForCoreAndUserSettingsIsNoSchemaTarget) {
  auto schema = call("get_settings_schema", {{"target", "core"}});
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(*schema, core::build_core_settings_schema());
  // user_settings is a valid target for get_settings and update_settings, but for the schema it is
  // looked up as a plugin id and not found.
  EXPECT_EQ(call("get_settings_schema", {{"target", "user_settings"}}),
            CommandResult(std::unexpected("Plugin not found: user_settings")));
  // An update without `data` is turned down while its arguments are read, so nothing is written,
  // not even an empty object.
  EXPECT_EQ(call("update_settings", {{"target", "core"}}),
            CommandResult(std::unexpected("invalid args `data` for command `update_settings`: command update_settings "
                                          "missing required key data")));
  EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace plx::app
