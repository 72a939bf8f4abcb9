// The page's connection and comment commands through the real dispatcher,
// the real core actor and the fixture site plugin, loaded from a plugins
// folder as the program loads it; the users of a real session.db and the
// page's own notices through the same dispatcher.
#include <dlfcn.h>

#include <chrono>
#include <expected>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/fixtures/fixture_probe.hpp>
#include <plx/fixtures/scratch.hpp>

#include "comment_fixtures.hpp"
#include "core_harness.hpp"
#include "plx/app/commands/commands.hpp"
#include "plx/app/comments/comment_store.hpp"
#include "plx/app/core/comment_list_events.hpp"
#include "plx/app/core/system_notices.hpp"
#include "written_keys.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ct = plx::core::testing;
using nlohmann::json;
using ::testing::HasSubstr;
using Type = common::MessageType;
using namespace std::chrono_literals;

const std::string kCreated = "11111111-2222-4333-8444-555555555555";   // fixture site, URL
const std::string kSiteless = "22222222-2222-4333-8444-555555555555";  // neither site nor URL
const std::string kNoUrl = "33333333-2222-4333-8444-555555555555";     // fixture site, no URL
const std::string kPending = "44444444-2222-4333-8444-555555555555";   // a site no plugin has
// Well formed but never inserted, so it passes the id parser and is refused only where the
// connection is looked up.
const std::string kUnknown = "99999999-2222-4333-8444-555555555555";

// For text known to be a valid id: the parse result is dereferenced without a check.
common::Uuid uuid(const std::string& text) { return *common::Uuid::parse(text); }

// Hands one call to the dispatcher; the future settles with its answer.
std::future<CommandResult> dispatch(const std::shared_ptr<const CommandHost>& host, const std::string& name,
                                    json args = json::object()) {
  // Shared with the reply callback, so the promise lives until the answer comes, even after this
  // function has returned.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto answer = promise->get_future();
  dispatch_command(host, CommandCall{name, std::move(args),
                                     [promise](CommandResult r) { promise->set_value(std::move(r)); }, nullptr});
  return answer;
}

// The wait is bounded, so a command that never replies shows up as the error "no answer" instead
// of hanging the test run.
CommandResult answer_of(std::future<CommandResult> answer) {
  if (answer.wait_for(ct::kNoHang) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return answer.get();
}

// The folder is taken by value because the coroutine outlives the call that starts it. The two
// pointers must stay valid until set_value; the fixture sees to that by blocking on the future.
asio::awaitable<void> load(core::PluginManager* plugins, fs::path folder, std::promise<std::size_t>* loaded) {
  auto scan = plugins->scan_and_load(std::move(folder));
  auto result = co_await std::move(scan);
  loaded->set_value(result.size());
}

// Builds the whole chain: a command goes through the dispatcher to the core actor and from there
// to the plugin, and messages for the page come back through the UI callback into page_messages.
// The constructor returns only after the plugin has loaded and its browser has been announced, so
// tests start from a settled state.
class PageCommands : public ::testing::Test {
 protected:
  PageCommands() {
    const fs::path dir = scratch.path() / "plugins" / "site";
    fs::create_directories(dir);
    library = dir / "plugin.so";
    // The copy gives the library a path of this fixture's own, which the manifest names for the
    // plugin manager and which is opened a second time below.
    fs::copy_file(plx::fixtures::fixture_path("plx_fixture_site_v2"), library);
    std::ofstream(dir / "plugin.json") << R"({"path":"plugin.so","id":"site"})";

    // The actor is set up completely before it is moved into the system. Afterwards it is reached
    // through its address, by messages.
    core::CoreActor actor;
    actor.set_connections_file(scratch.path() / "connections.json");
    // The callback comes from the actor's side while the test thread reads, so page_messages is
    // touched only inside page.change and page.wait.
    actor.set_ui_callback([this](common::Message m) { page.change([&] { page_messages.push_back(std::move(m)); }); });
    auto& connections = actor.connection_manager();
    // Restored as they are at start: waiting for their site's plugin.
    const core::ConnectionStatus waiting{core::ConnectionStatus::Kind::Pending};
    connections.insert(core::Connection{.connection_id = uuid(kCreated),
                                        .status = waiting,
                                        .site_id = "fixture_site",
                                        .url = "https://fixture.example/live/1",
                                        .name = "Created"});
    // Has no site to wait for, so it keeps the default status instead of Pending.
    connections.insert(core::Connection{.connection_id = uuid(kSiteless), .name = "Siteless"});
    connections.insert(
        core::Connection{.connection_id = uuid(kNoUrl), .status = waiting, .site_id = "fixture_site", .name = "No URL"});
    // The fixture plugin does not offer later_site, so this connection is still Pending after
    // loading, while the two fixture_site ones are released.
    connections.insert(core::Connection{.connection_id = uuid(kPending),
                                        .status = waiting,
                                        .site_id = "later_site",
                                        .url = "https://later.example/",
                                        .name = "Pending"});
    address = system.start_actor(std::move(actor));
    system.start();
    // Must come before the scan: what a plugin registers while it loads goes to the core through
    // this sink.
    plugins.set_core(core::make_core_sink(address));
    std::promise<std::size_t> loaded;
    auto done = loaded.get_future();
    asio::co_spawn(system.get_executor(), load(&plugins, scratch.path() / "plugins", &loaded), asio::detached);
    // Blocks until the scan is over, which also keeps the local promise alive for the coroutine
    // that writes to it.
    EXPECT_EQ(done.get(), 1u);
    // The plugin registers its browser last.
    EXPECT_TRUE(wait_for_page(Type::AddBrowser));

    AppState state;
    state.core = make_core_handle(address);
    // No page sink is given here; page messages arrive through the actor's UI callback. The
    // commands run on the pool, apart from the actor system's threads.
    host = std::make_shared<const CommandHost>(CommandHost{state, scratch.path(), nullptr, pool.get_executor()});
    // Opening a library that is already loaded yields the same image, so fixture_received reads
    // the record of the running plugin and not that of a second copy.
    probe = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    received_of = reinterpret_cast<const char* (*)()>(dlsym(probe, "fixture_received"));
  }
  // The system is stopped and joined first, so that no actor thread is still running when the
  // library handle is closed.
  ~PageCommands() override {
    stop();
    if (probe != nullptr) dlclose(probe);
  }

  // May run twice on one fixture: a test can call it to study the stopped core, and the destructor
  // calls it again.
  void stop() {
    system.stop();
    system.join();
  }

  CommandResult call(const std::string& name, json args = json::object()) {
    return answer_of(dispatch(host, name, std::move(args)));
  }

  // Looks at everything received since the fixture was built, as the list is never cleared. A type
  // that came earlier satisfies the wait at once, so this cannot tell a second message from the
  // first.
  bool wait_for_page(Type type) {
    return page.wait([&] {
      return std::ranges::any_of(page_messages, [&](const common::Message& m) { return m.message_type == type; });
    });
  }

  // The messages of one type the plugin received, as it received them. The
  // plugin gets them on the actor thread after the core has handed them on,
  // which no event of ours follows: asked again until they are there.
  std::vector<json> plugin_received(const std::string& type, std::size_t at_least = 1) {
    std::vector<json> out;
    for (auto end = std::chrono::steady_clock::now() + ct::kNoHang; std::chrono::steady_clock::now() < end;) {
      // The plugin hands out its whole record on every call, one JSON message per line. Without
      // the clear, each retry would count the same messages again.
      out.clear();
      std::istringstream lines(received_of());
      for (std::string line; std::getline(lines, line);) {
        auto message = json::parse(line);
        if (message["type"] == type) out.push_back(std::move(message));
      }
      // With at_least 0 one read is enough, which suits checks that nothing was sent. When time
      // runs out, the incomplete list is returned and the caller's own count fails.
      if (out.size() >= at_least) break;
      std::this_thread::sleep_for(5ms);
    }
    return out;
  }

  // Fetches a fresh list each time, so the answer shows the state at the moment of the call. Gives
  // JSON null if the id is not listed or the list cannot be had.
  json connection(const std::string& id) {
    auto listed = call("get_connections");
    for (const auto& c : listed ? listed->value() : json::array())
      if (c["connection_id"] == id) return c;
    return nullptr;
  }

  // Declared first and so destroyed last: the folder with the library and the connections file
  // outlasts the members below.
  plx::fixtures::ScratchDir scratch;
  fs::path library;
  platform::actor::ActorSystem system;
  platform::actor::Address<core::CoreActor> address;
  // Constructed from system, so it must be declared after it; it is also destroyed before it.
  core::PluginManager plugins{system};
  ct::Watch page;
  std::vector<common::Message> page_messages;
  asio::thread_pool pool{2};
  std::shared_ptr<const CommandHost> host;
  // The test's own handle to the plugin library, kept so that received_of stays valid until the
  // destructor closes it.
  void* probe = nullptr;
  const char* (*received_of)() = nullptr;
};

// One command with its arguments and the exact error text expected. The texts are compared whole,
// so a change of wording in a command fails here.
struct ErrorCase {
  std::string command;
  json args;
  std::string error;
};

TEST_F(PageCommands, RefusalsNameTheirFault) {
  // Positions in the id faults count from 1 and include a prefix: "urn:uuid:" has nine characters,
  // so the é after it is at 10. Lengths count the braces too, which makes "{1111}" six long. A
  // lone "-" splits into two empty groups, hence "found 2".
  const std::vector<ErrorCase> cases = {
      // The id parser's four faults, after the prefix of most commands.
      {"connect", {{"connectionId", "x1111111-2222-4333-8444-555555555555"}},
       "Invalid connection_id: invalid character: found `x` at 1"},
      {"remove_connection", {{"connectionId", "abc"}}, "Invalid connection_id: invalid length: found 3"},
      {"rename_connection", {{"connectionId", "1234-5678"}, {"newName", "n"}},
       "Invalid connection_id: invalid group count: expected 5, found 2"},
      {"fetch_account_info", {{"connectionId", "11111111-2222-4333-8444-55555555555"}},
       "Invalid connection_id: invalid group length in group 5: expected 12, found 11"},
      {"send_comment", {{"connectionId", "{1111}"}, {"text", "t"}, {"extra", nullptr}},
       "Invalid connection_id: invalid length: found 6"},
      {"get_comment_schema", {{"connectionId", "urn:uuid:é"}}, "Invalid connection_id: invalid character: found `é` at 10"},
      {"set_connection_site", {{"connectionId", ""}, {"siteId", "fixture_site"}}, "Invalid connection_id: invalid length: found 0"},
      {"update_connection_settings", {{"connectionId", "-"}}, "Invalid connection_id: invalid group count: expected 5, found 2"},
      // disconnect gives the fault alone.
      {"disconnect", {{"connectionId", "x"}}, "invalid character: found `x` at 1"},
      // One bad id of a list refuses the whole list.
      {"reorder_connections", {{"connectionIds", {kCreated, "not-a-uuid"}}}, "Invalid connection_id: invalid character: found `n` at 1"},
      // What the commands and the core refuse.
      {"connect", {{"connectionId", kUnknown}}, "Connection not found"},
      {"fetch_account_info", {{"connectionId", kUnknown}}, "Connection not found"},
      {"send_comment", {{"connectionId", kUnknown}, {"text", "t"}, {"extra", nullptr}}, "Connection not found"},
      {"send_comment", {{"connectionId", kSiteless}, {"text", "t"}, {"extra", nullptr}},
       "Plugin not assigned to this connection"},
      {"remove_connection", {{"connectionId", kUnknown}}, "接続が見つかりません: " + kUnknown},
      {"rename_connection", {{"connectionId", kUnknown}, {"newName", "n"}}, "接続が見つかりません: " + kUnknown},
      {"reorder_connections", {{"connectionIds", {kCreated, kCreated}}}, "並び替え対象の接続IDが現在の接続一覧と一致しません"},
      {"set_connection_site", {{"connectionId", kSiteless}, {"siteId", "nope"}}, "Site not found: nope"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r, CommandResult(std::unexpected(c.error))) << c.command << ' ' << c.args << " gave " << (r ? r->text() : r.error());
  }
  // The refused comments must not have reached the plugin. The count of 0 makes this a single look
  // instead of a wait.
  EXPECT_TRUE(plugin_received("send-comment", 0).empty());
  EXPECT_EQ(connection(kSiteless)["site_id"], nullptr);
}

TEST_F(PageCommands, EveryUsualFormOfAnIdIsAccepted) {
  const std::string digits = "11111111222243338444555555555555";
  // Plain digits, braces, the URN prefix and the hyphenated form all name the same connection, so
  // every pass renames kCreated.
  for (const std::string& form : {digits, "{" + kCreated + "}", "urn:uuid:" + kCreated, std::string("11111111-2222-4333-8444-555555555555")}) {
    EXPECT_EQ(call("rename_connection", {{"connectionId", form}, {"newName", " renamed "}}), CommandResult(nullptr)) << form;
  }
  // The spaces around the name are kept: the command does not trim.
  EXPECT_EQ(connection(kCreated)["name"], " renamed ");
}

TEST_F(PageCommands, RecordsReachThePageInTheirDeclaredMemberOrder) {
  struct Case {
    std::string command;
    std::string object;  // which object of the answer
    std::vector<std::string> keys;
  };
  // Complete lists, compared for equality, so an added, missing or moved member fails. The text of
  // the answer is examined because a parsed object would no longer show the written order.
  const std::vector<Case> cases = {
      {"get_connections", "/0",
       {"connection_id", "plugin_id", "status", "site_id", "url", "browser_id", "advanced_settings", "input_state",
        "comment_state", "input_info", "name", "account_info", "comment_availability"}},
      {"get_sites", "/0", {"site_id", "display_name", "plugin_id", "options_schema"}},
      {"get_plugins", "/0", {"plugin_id", "name", "role"}},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command);
    ASSERT_TRUE(answer.has_value()) << c.command << ": " << answer.error();
    EXPECT_EQ(testing::written_keys(answer->text(), c.object), c.keys) << c.command << " gave " << answer->text();
  }
}

TEST_F(PageCommands, ConnectChecksPendingThenSiteThenUrl) {
  // Each connection shows one step of the order. kPending has both site and URL, so only its
  // status can stop it. kSiteless lacks both, and its answer shows that the site is asked for
  // before the URL. kNoUrl has its site and is no longer pending once the plugin has loaded.
  const std::vector<ErrorCase> cases = {
      {"connect", {{"connectionId", kPending}}, "プラグインを読み込み中です。しばらく待ってから再度お試しください"},
      {"connect", {{"connectionId", kSiteless}}, "サイトが選択されていません"},
      {"connect", {{"connectionId", kNoUrl}}, "URLが入力されていません"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), CommandResult(std::unexpected(c.error))) << c.args;
  EXPECT_TRUE(plugin_received("connect", 0).empty());

  // An empty URL is the plugin's to judge.
  ASSERT_EQ(call("update_connection_settings", {{"connectionId", kNoUrl}, {"url", ""}}), CommandResult(nullptr));
  // The same connection was refused above with no URL at all. A URL that is set but empty passes
  // the check and goes to the plugin as it is.
  EXPECT_EQ(call("connect", {{"connectionId", kNoUrl}}), CommandResult(nullptr));
  EXPECT_EQ(plugin_received("connect").at(0)["payload"]["input"]["url"], "");
}

// Follows one connection through its whole life. The steps build on each other: the settings
// supply the URL, the site supplies the plugin, and connect needs both.
TEST_F(PageCommands, AConnectionIsAddedFoundByItsUrlConnectedAndDisconnected) {
  EXPECT_EQ(call("get_sites"), CommandResult(json::array({{{"site_id", "fixture_site"},
                                                            {"display_name", "Fixture Site"},
                                                            {"plugin_id", "fixture-site"},
                                                            {"options_schema", json::object()}}})));
  auto answered = call("get_browsers");
  ASSERT_TRUE(answered.has_value());
  const json browsers = answered->value();
  // The built-in "none" entry comes first, then the plugin's browser. The count can be relied on
  // because the fixture has already waited for AddBrowser.
  ASSERT_EQ(browsers.size(), 2u);
  EXPECT_EQ(browsers[0]["browser_id"], "none_00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(browsers[1]["browser_id"], "fixture-browser");

  ASSERT_EQ(call("add_connection"), CommandResult(json("")));
  auto listed = call("get_connections");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->value().size(), 5u);
  // The new id is taken from the list, where an added connection stands last: four from the
  // fixture and this one make five.
  const std::string id = listed->value().back()["connection_id"];
  EXPECT_TRUE(wait_for_page(Type::ConnectionAdded));

  const std::string url = "https://fixture.example/live/7";
  ASSERT_EQ(call("update_connection_settings",
                 {{"connectionId", id}, {"url", url}, {"advancedSettings", {{"quality", "low"}}}}),
            CommandResult(nullptr));
  EXPECT_EQ(call("detect_url", {{"url", url}}), CommandResult(json("fixture_site")));
  // A URL that no plugin claims is answered with null, not with an error.
  EXPECT_EQ(call("detect_url", {{"url", "https://elsewhere.example/"}}), CommandResult(nullptr));
  ASSERT_EQ(call("set_connection_site", {{"connectionId", id}, {"siteId", "fixture_site"}}), CommandResult(nullptr));
  // Choosing the site also fills in the plugin that serves it, which the commands need to know
  // where to send their messages.
  EXPECT_EQ(connection(id)["plugin_id"], "fixture-site");

  ASSERT_EQ(call("connect", {{"connectionId", id}}), CommandResult(nullptr));
  const json connect = plugin_received("connect").at(0)["payload"];
  EXPECT_EQ(connect["connection_id"], id);
  EXPECT_EQ(connect["input"]["input_type"], "url");
  EXPECT_EQ(connect["input"]["url"], url);
  EXPECT_EQ(connect["input"]["advanced_settings"], (json{{"quality", "low"}}));
  // No browser was chosen for this connection, so the plugin is told of the "none" entry instead
  // of getting no browser.
  EXPECT_EQ(connect["browser"], (json{{"name", "none"}, {"id", "none_00000000-0000-0000-0000-000000000000"}}));
  ASSERT_TRUE(wait_for_page(Type::CommentReceived));
  // The status is read only after this event. The answer to connect does not mean that the
  // connection stands, as the test of a failed connect shows.
  EXPECT_TRUE(wait_for_page(Type::Connected));
  EXPECT_EQ(connection(id)["status"], (json{{"type", "Connected"}}));

  ASSERT_EQ(call("disconnect", {{"connectionId", id}}), CommandResult(nullptr));
  EXPECT_TRUE(wait_for_page(Type::Disconnected));
  // An unknown connection is the core's business, not an error of the page.
  EXPECT_EQ(call("disconnect", {{"connectionId", kUnknown}}), CommandResult(nullptr));
}

// The answer to connect says only that the request was handed on. The plugin's failure comes later
// as ConnectFailed, and the connection is then back at Disconnected.
TEST_F(PageCommands, AFailedConnectReachesThePageAsAnEventOnly) {
  ASSERT_EQ(call("update_connection_settings", {{"connectionId", kCreated}, {"url", "https://fixture.example/fail"}}),
            CommandResult(nullptr));
  EXPECT_EQ(call("connect", {{"connectionId", kCreated}}), CommandResult(nullptr));
  EXPECT_TRUE(wait_for_page(Type::ConnectFailed));
  EXPECT_EQ(connection(kCreated)["status"], (json{{"type", "Disconnected"}}));
}

TEST_F(PageCommands, DetectUrlGivesUpAfterOneSecondWhileTheCoreWaitsTwo) {
  const std::string url = "https://fixture.example/hang";
  // The core's own check of the same URL, begun first: the page's answer must
  // come while it still waits for the silent plugin.
  auto [slot, pending] = platform::actor::make_reply_pair<std::optional<std::string>>();
  // Posted straight to the actor, past the dispatcher, so that the core's own check of the URL is
  // already under way when the page asks.
  ASSERT_TRUE(address.post(core::DetectUrl{url, std::move(slot)}));
  // The blocking wait needs a thread of its own, as the test thread goes on to time the page's
  // command.
  auto core_check = std::async(std::launch::async, [p = std::move(pending)]() mutable {
    return p.wait_blocking(ct::kNoHang);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("detect_url", {{"url", url}}), CommandResult(nullptr));
  // Rules out an early null: the page must have waited its full second for the plugin before
  // giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // The core began first and waits two seconds, the page one, so about one second of the core's
  // wait should remain here. If the core's answer were ready, the page's time limit would not be
  // its own.
  EXPECT_NE(core_check.wait_for(0s), std::future_status::ready) << "the page waited for the core's check";
  const auto core_answer = core_check.get();
  ASSERT_TRUE(core_answer) << "the core's check never ended";
  // Two layers of optional: the outer one says that the check ended in time, the inner one that it
  // found no site.
  EXPECT_EQ(*core_answer, std::nullopt);
}

TEST_F(PageCommands, AccountReadsGoToThePluginOnlyWithACookieSource) {
  // No browser is chosen yet, so there is no source of cookies. The command still answers with
  // success, but nothing goes to the plugin.
  EXPECT_EQ(call("fetch_account_info", {{"connectionId", kCreated}}), CommandResult(nullptr));
  ASSERT_EQ(call("update_connection_settings", {{"connectionId", kCreated}, {"browserId", "fixture-browser"}}),
            CommandResult(nullptr));
  EXPECT_EQ(call("fetch_account_info", {{"connectionId", kCreated}}), CommandResult(nullptr));
  const auto asked = plugin_received("fetch-account-info");
  // Both calls were made before this look, so a message for the first one would have made the
  // count two.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["src"], "core");
  EXPECT_EQ(asked[0]["request_id"], nullptr);
  EXPECT_EQ(asked[0]["payload"],
            (json{{"connection_id", kCreated}, {"browser", {{"name", "fixture-browser"}, {"id", "fixture-browser"}}}}));
}

TEST_F(PageCommands, CommentsArePostedThroughTheConnectionsPlugin) {
  // Not connected: the plugin decides what a comment on it means.
  EXPECT_EQ(call("send_comment", {{"connectionId", kCreated}, {"text", "hi"}, {"extra", nullptr}}),
            CommandResult(json("Comment sent")));
  // A missing extra and a null one give the same message to the plugin, without an "extra" member;
  // an object is passed on unchanged.
  EXPECT_EQ(call("send_comment", {{"connectionId", kCreated}, {"text", "no extra"}}), CommandResult(json("Comment sent")));
  EXPECT_EQ(call("send_comment", {{"connectionId", kCreated}, {"text", ""}, {"extra", {{"anonymous", true}}}}),
            CommandResult(json("Comment sent")));
  const auto sent = plugin_received("send-comment", 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["payload"], (json{{"connection_id", kCreated}, {"text", "hi"}}));
  EXPECT_EQ(sent[1]["payload"], (json{{"connection_id", kCreated}, {"text", "no extra"}}));
  EXPECT_EQ(sent[2]["payload"], (json{{"connection_id", kCreated}, {"text", ""}, {"extra", {{"anonymous", true}}}}));
  // After three comments the connection holds the text and extra of the last one.
  EXPECT_EQ(connection(kCreated)["comment_state"], (json{{"extra", {{"anonymous", true}}}, {"text", ""}}));
}

TEST_F(PageCommands, AConnectionWithoutItsOwnFormGetsTheBuiltInOne) {
  const json builtin = {{"type", "object"},
                        {"properties", {{"text", {{"type", "string"}, {"title", "コメント"}}}}},
                        {"required", {"text"}}};
  // An unknown id gets the same built-in form as a known connection whose plugin offers none, and
  // no error.
  for (const std::string& id : {kUnknown, kCreated})
    EXPECT_EQ(call("get_comment_schema", {{"connectionId", id}}),
              CommandResult(json{{"connection_id", id}, {"schema", builtin}}))
        << id;
}

TEST_F(PageCommands, AfterTheCoreHasStoppedEveryCommandSaysSo) {
  // Only the actor system stops. The dispatcher and the pool still run, so each command answers
  // with an error instead of leaving its caller waiting.
  stop();
  // The wording differs by command: some give the mailbox's error alone, some put a prefix before
  // it, and detect_url has a text of its own. The connection ids are valid, so the stopped core is
  // the cause and not the id parser.
  const std::vector<ErrorCase> cases = {
      {"get_connections", json::object(), "Mailbox has closed"},
      {"get_sites", json::object(), "Mailbox has closed"},
      {"get_browsers", json::object(), "Mailbox has closed"},
      {"add_connection", json::object(), "Failed to send message to core: Mailbox has closed"},
      {"remove_connection", {{"connectionId", kCreated}}, "Mailbox has closed"},
      {"rename_connection", {{"connectionId", kCreated}, {"newName", "n"}}, "Mailbox has closed"},
      {"reorder_connections", {{"connectionIds", {kCreated}}}, "Mailbox has closed"},
      {"set_connection_site", {{"connectionId", kCreated}, {"siteId", "s"}}, "Failed to set connection site: Mailbox has closed"},
      {"update_connection_settings", {{"connectionId", kCreated}}, "Failed to update connection settings: Mailbox has closed"},
      {"connect", {{"connectionId", kCreated}}, "Mailbox has closed"},
      {"disconnect", {{"connectionId", kCreated}}, "Mailbox has closed"},
      {"detect_url", {{"url", "https://fixture.example/"}}, "URL検出チャンネルが閉じました"},
      {"fetch_account_info", {{"connectionId", kCreated}}, "Mailbox has closed"},
      {"send_comment", {{"connectionId", kCreated}, {"text", "t"}, {"extra", nullptr}}, "Mailbox has closed"},
      {"get_comment_schema", {{"connectionId", kCreated}}, "Failed to send get-send-comment-schema: Mailbox has closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), CommandResult(std::unexpected(c.error))) << c.command;
}

// ---- commands without the core: the users of the comment store, page notices ----

// What reaches the page; with a refusal set, the shell's error text instead.
class RecordingPage final : public PageSink {
 public:
  // Each emission adds one entry to both lists, so the same index in events and texts means the
  // same event.
  void emit(std::string_view event, const PageJson& payload) override {
    events.emplace_back(std::string(event), payload.value());
    texts.push_back(payload.text());
  }
  // A refused event leaves no trace in the lists, which lets a test prove that nothing was shown.
  // An accepted one goes through emit and is recorded in the same way.
  std::expected<void, std::string> try_emit(std::string_view event, const PageJson& payload) override {
    if (refusal) return std::unexpected(*refusal);
    emit(event, payload);
    return {};
  }
  std::optional<std::string> refusal;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> texts;  // as the page receives them
};

// Gives commands a store and a page but no core, so what is tested here must work without one.
// Each call builds a new host from the fixture's present members.
class StoreAndPage : public ::testing::Test {
 protected:
  // Tests that need several stores at once pass different names, which keeps the databases apart
  // within one folder.
  std::shared_ptr<SharedCommentStore> open_store(const std::string& name = "session.db") {
    auto opened = CommentStore::open(scratch.path() / name);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return std::make_shared<SharedCommentStore>(std::move(*opened));
  }
  std::shared_ptr<const CommandHost> host(std::shared_ptr<SharedCommentStore> store) {
    AppState state;
    state.comment_store = std::move(store);
    // Read anew for each host, so a test can replace comment_list before its call and have the
    // command use the new one.
    state.comment_list = comment_list;
    return std::make_shared<const CommandHost>(CommandHost{state, scratch.path(), page, pool.get_executor()});
  }
  CommandResult call(std::shared_ptr<SharedCommentStore> store, const std::string& name, json args = json::object()) {
    return answer_of(dispatch(host(std::move(store)), name, std::move(args)));
  }
  static std::shared_ptr<CommentListEvents> listened_by(std::shared_ptr<PageSink> page) {
    auto list = std::make_shared<CommentListEvents>();
    list->open(std::move(page));
    return list;
  }

  plx::fixtures::ScratchDir scratch;
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  // Its initialiser uses page, so page must be declared first. The list is already open here, so
  // events reach the page without being held.
  std::shared_ptr<CommentListEvents> comment_list = listened_by(page);
  asio::thread_pool pool{2};
};

TEST_F(StoreAndPage, UsersAreListedLatestSeenFirstInTheirStoredForm) {
  auto store = open_store();
  {
    // The lock must be released before get_users runs, since the command needs the store too. The
    // inner block ends its life in time.
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    // The first star opens the result of locking, which may be a failure and was checked above;
    // the second reaches the store behind the guard.
    CommentStore& s = **guard;
    const common::ProviderBadge moderator{"mod", "Moderator", "https://example.test/mod.png"};
    CommentRecord first = testing::comment_row("m1", "u1", 100);
    first.avatar_url = "https://example.test/u1.png";
    CommentRecord latest = testing::comment_row("m2", "u1", 300);
    latest.user_name = {common::TextPart{"u1 renamed"}};
    latest.avatar_url = "https://example.test/u1.png";
    latest.badges = {moderator};
    // The same user id on another site is another user.
    for (const auto& row : {first, latest, testing::comment_row("m3", "u2", 200),
                            testing::comment_row("m4", "u1", 250, "chat", testing::kOtherConnection, "other")})
      ASSERT_TRUE(s.insert_comment(row));
    ASSERT_TRUE(s.mark_site_ng("tube", "u2"));
    // "gone" has no comment in the store, so nothing is known of this user but the mark. It must
    // be listed all the same.
    ASSERT_TRUE(s.set_site_ng_batch(std::vector<std::string>{"gone"}));
  }
  const auto user = [](std::string id, std::string site, json name, json avatar, json badges, std::string connection,
                       int count, int seen, bool ng) {
    return json{{"user_id", id},
                {"site_id", site},
                {"display_name", name},
                {"avatar_url", avatar},
                {"badges", badges},
                {"connection_id", connection},
                {"comment_count", count},
                {"last_seen", seen},
                {"is_site_ng", ng}};
  };
  // Worked out from the rows: u1 on tube wrote at 100 and 300, which gives count 2, last seen 300
  // and the newer name. Next come u1 on the other site at 250 and u2 at 200. "gone" has no
  // comments and ends the list with zeros and the site "__unknown__".
  const json expected = json::array(
      {user("u1", "tube", testing::text_parts("u1 renamed"), "https://example.test/u1.png",
            json::array({{{"id", "mod"}, {"name", "Moderator"}, {"image_url", "https://example.test/mod.png"}}}),
            testing::kConnection, 2, 300, false),
       user("u1", "other", testing::text_parts("name of u1"), nullptr, json::array(), testing::kOtherConnection, 1, 250,
            false),
       user("u2", "tube", testing::text_parts("name of u2"), nullptr, json::array(), testing::kConnection, 1, 200,
            true),
       user("gone", "__unknown__", json::array(), nullptr, json::array(), "", 0, 0, true)});
  const auto listed = call(store, "get_users");
  EXPECT_EQ(listed, CommandResult(expected));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(testing::written_keys(listed->text(), "/0"),
            (std::vector<std::string>{"user_id", "site_id", "display_name", "avatar_url", "badges", "connection_id",
                                      "comment_count", "last_seen", "is_site_ng"}));
}

TEST_F(StoreAndPage, UsersWithoutAStoreOrFromABrokenOne) {
  const auto poisoned = [&] {
    auto store = open_store("poisoned.db");
    try {
      // The guard must be alive when the exception is thrown: its destruction while the stack
      // unwinds is what poisons the lock.
      auto guard = store->lock();
      throw std::runtime_error("a task failed while it held the store");
    } catch (const std::runtime_error&) {
    }
    return store;
  };
  const auto without_users_table = [&] {
    auto store = open_store("dropped.db");
    // The guard is a temporary that ends with this statement, so the store is free again when the
    // command asks for it.
    EXPECT_TRUE((*store->lock())->database().exec("DROP TABLE users"));
    return store;
  };
  struct Case {
    std::string what;
    std::shared_ptr<SharedCommentStore> store;
    CommandResult answer;
  };
  // Having no store and having no users both give an empty list. Only a store that is there and
  // cannot be read gives an error.
  const std::vector<Case> cases = {
      {"no store", nullptr, json::array()},
      {"no users yet", open_store(), json::array()},
      {"poisoned lock", poisoned(), std::unexpected(std::string("poisoned lock: another task failed inside"))},
      {"query fails", without_users_table(), std::unexpected(std::string("no such table: users"))},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.store, "get_users"), c.answer) << c.what;
}

TEST_F(StoreAndPage, UsersAreReadOffTheCallingThreadOnceTheStoreIsFree) {
  auto store = open_store();
  std::future<CommandResult> answer;
  std::future<void> dispatched;
  bool returned_at_once = false;
  bool answered_while_held = false;
  {
    auto held = store->lock();
    ASSERT_TRUE(held);
    // Dispatched from another thread, so that a dispatcher that blocks on the held store is
    // noticed by the bounded wait and does not hang the test.
    dispatched = std::async(std::launch::async, [&] { answer = dispatch(host(store), "get_users"); });
    returned_at_once = dispatched.wait_for(ct::kNoHang) == std::future_status::ready;
    // The order of the two conditions matters: answer is written by the other thread and may be
    // read only once that thread has finished, which returned_at_once tells.
    answered_while_held = returned_at_once && answer.wait_for(0s) == std::future_status::ready;
  }
  // Had the dispatcher been waiting for the store, it can go on now that the lock is released.
  // After this wait, answer may be used without a race.
  dispatched.wait();
  EXPECT_TRUE(returned_at_once) << "the dispatcher waited for the store";
  EXPECT_FALSE(answered_while_held);
  EXPECT_EQ(answer_of(std::move(answer)), CommandResult(json::array()));
}

TEST_F(StoreAndPage, APageNoticeNamesAnyConnectionAndGetsAFreshId) {
  const std::string prefix = "frontend-notice-no such connection-";
  const json args = {{"connectionId", "no such connection"}, {"text", "URLの貼り付けに失敗しました: denied"}};
  // Sent twice with the same arguments, so that a difference between the two ids can come only
  // from the random part. The store is null because a notice does not need one.
  ASSERT_EQ(call(nullptr, "emit_system_notice", args), CommandResult(nullptr));
  ASSERT_EQ(call(nullptr, "emit_system_notice", args), CommandResult(nullptr));
  ASSERT_EQ(page->events.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& [event, rows] : page->events) {
    EXPECT_EQ(event, "comment-received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["connection_id"], "no such connection");
    EXPECT_EQ(rows[0]["text"], testing::text_parts("URLの貼り付けに失敗しました: denied"));
    const std::string id = rows[0]["id"];
    ASSERT_THAT(id, ::testing::StartsWith(prefix));
    // A random UUID in its lower-case hyphenated form.
    const std::string random = id.substr(prefix.size());
    auto parsed = common::Uuid::parse(random);
    ASSERT_TRUE(parsed) << random;
    // The parser accepts several spellings of an id, but to_string writes just one. Equality
    // therefore shows that the notice uses that spelling.
    EXPECT_EQ(parsed->to_string(), random);
    // Index 14 is the version digit: eight digits, a hyphen, four digits and another hyphen take
    // up 0 to 13. A random UUID has a 4 there.
    EXPECT_EQ(random.at(14), '4') << random;
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(testing::written_keys(page->texts[0], "/0"),
            (std::vector<std::string>{"id", "user_name", "user_id", "site_id", "badges", "text", "timestamp",
                                      "connection_id", "is_visible", "replaces_id", "kind", "is_first"}));
}

TEST_F(StoreAndPage, APageNoticeThatComesWhileRowsAreHeldForThePageWaitsBehindThem) {
  // Replaces the opened list of the fixture before any host is built, so the command below meets a
  // list that still holds its rows back.
  comment_list = std::make_shared<CommentListEvents>();  // the page does not listen yet
  const CommentRecord held = build_system_comment("connected-c-1", "c-1", "接続しました", 100);
  // Without a listening page the list keeps the row and still reports success. This row is the one
  // the notice must not overtake.
  ASSERT_TRUE(comment_list->emit("comment-received", PageJson::written(comment_rows_json(std::span(&held, 1))), 1));
  ASSERT_EQ(call(nullptr, "emit_system_notice", {{"connectionId", "c-1"}, {"text", "URLの貼り付けに失敗しました"}}),
            CommandResult(nullptr));
  EXPECT_TRUE(page->events.empty()) << "the notice went out while the rows before it were held";

  // Opening hands over what was held, in the order it came: first the row from before, then the
  // notice.
  comment_list->open(page);
  ASSERT_EQ(page->events.size(), 2u);
  EXPECT_EQ(page->events[0].second[0]["id"], "connected-c-1");
  EXPECT_EQ(page->events[1].second[0]["text"], testing::text_parts("URLの貼り付けに失敗しました"));
}

TEST_F(StoreAndPage, APageNoticeThatCannotBeShownFails) {
  struct Case {
    json args;
    std::optional<std::string> refusal;
    std::string error;
  };
  // The first two cases fail on their arguments before the page is involved. In the third the
  // arguments are good and the page refuses; its text becomes the command's error unchanged.
  const std::vector<Case> cases = {
      {{{"text", "t"}}, std::nullopt,
       "invalid args `connectionId` for command `emit_system_notice`: command emit_system_notice missing required key "
       "connectionId"},
      {{{"connectionId", "c"}, {"text", 5}}, std::nullopt,
       "invalid args `text` for command `emit_system_notice`: invalid type: integer `5`, expected a string"},
      {{{"connectionId", "c"}, {"text", "t"}}, "the window has closed", "the window has closed"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so a refusal does not carry over to the next one.
    page->refusal = c.refusal;
    EXPECT_EQ(call(nullptr, "emit_system_notice", c.args), CommandResult(std::unexpected(c.error))) << c.args;
  }
  EXPECT_TRUE(page->events.empty());
}

}  // namespace
}  // namespace plx::app
