// Greeting of logical plugins, the plugin list, removal, broadcast and unicast.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_harness.hpp"

namespace plx::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The result of parse is dereferenced unchecked, so every literal here must be a well-formed UUID.
const pc::Uuid kHello = *pc::Uuid::parse("aaaaaaaa-1111-4c2b-9e7f-1a2b3c4d5e6f");
// The last digits make kFirst < kOther < kSecond, which is also the order in which the fixture
// inserts the connections. The expected sequence "first", "second" therefore fits both insertion
// order and id order.
const pc::Uuid kFirst = *pc::Uuid::parse("11111111-0000-4000-8000-000000000001");
const pc::Uuid kOther = *pc::Uuid::parse("11111111-0000-4000-8000-000000000002");
const pc::Uuid kSecond = *pc::Uuid::parse("11111111-0000-4000-8000-000000000003");

// Turns each registry call into one line of text, so a test can compare the calls and their order
// with plain strings. The mutex lets the calls arrive on one thread while the test reads them on
// another.
class RecordingRegistry final : public PluginLogRegistry {
 public:
  void register_plugin_log_info(std::string_view target, std::string_view id, std::string_view version) override {
    std::lock_guard lock(mutex);
    // With target "plx::site_b", id "site-b" and version "1.2.3" this gives "register plx::site_b
    // site-b 1.2.3".
    calls.push_back(fmt::format("register {} {} {}", target, id, version));
  }
  void unregister_plugin_log_info(std::string_view id) override {
    std::lock_guard lock(mutex);
    calls.push_back(fmt::format("unregister {}", id));
  }
  // Swaps the list for an empty one under the lock, so each call returns only what was recorded
  // since the previous one. Tests also use it to throw away the calls made by their own setup.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// Reduces messages to their kinds in arrival order, so that a whole sequence can be compared in
// one assertion without spelling out the payloads.
std::vector<Type> types(const std::vector<pc::Message>& messages) {
  std::vector<Type> out;
  for (const auto& m : messages) out.push_back(m.message_type);
  return out;
}

// Two connections served by "site-b" (one between them served by another
// plugin), an earlier plugin "site-a", and a log registry.
class Greeting : public ::testing::Test {
 protected:
  Greeting()
      : h([this](CoreActor& c) {
          c.set_plugin_log_registry(registry);
          // The middle connection belongs to site-x, which no test here greets. It shows that a
          // plugin is told only of its own connections, and it later serves as the target of a
          // unicast that cannot be routed.
          for (auto [id, plugin, name] : {std::tuple{kFirst, "site-b", "first"}, std::tuple{kOther, "site-x", "other"},
                                          std::tuple{kSecond, "site-b", "second"}}) {
            c.connection_manager().insert(Connection{.connection_id = id, .plugin_id = plugin, .name = name});
          }
        }) {
    // Greeting site-a already sends it messages; taking them here lets each test start with an
    // empty host.
    a = h.greeted("site-a");
    a->take();
  }

  // Without a request id the hello is a notification. Tests that check the acknowledgement pass
  // kHello.
  pc::Message hello(std::string_view id, Json payload, std::optional<pc::Uuid> request = std::nullopt) {
    return from_plugin(id, Type::PluginHello, pc::Destination::core(), std::move(payload), request);
  }

  // The callback given to h reads this member, and members are initialised in declaration order,
  // so registry has to stay above h.
  std::shared_ptr<RecordingRegistry> registry = std::make_shared<RecordingRegistry>();
  CoreHarness h;
  std::shared_ptr<FakeHost> a;
};

TEST_F(Greeting, ANewPluginIsAnnouncedToAllThenToldItsConnectionsThenAcknowledged) {
  auto b = h.library("lib-b");
  auto payload = hello_payload("site-b", {"comment-provider"}, "Site B", "2.1");
  // The log target and the plugin version go to the log registry. Neither appears in the
  // announcement expected below, which has just four fields.
  payload["log_target"] = "plx::site_b";
  payload["plugin_version"] = "1.2.3";
  h.deliver("lib-b", hello("site-b", payload, kHello));
  h.sync();

  const Json added = {{"name", "Site B"}, {"plugin_id", "site-b"}, {"role", {"comment-provider"}}, {"api_version", "2.1"}};
  const auto to_a = a->received();
  // site-a learns of the plugin but not of its connections, so it gets one message where site-b
  // gets four. Each copy of the announcement carries its receiver's id as destination.
  ASSERT_THAT(to_a, SizeIs(1));
  EXPECT_EQ(to_a[0].message_type, Type::PluginAdded);
  EXPECT_EQ(to_a[0].dst.text(), "site-a");
  EXPECT_EQ(to_a[0].payload, added);

  const auto to_b = b->received();
  // The new plugin is included in its own announcement, and the acknowledgement comes last. A
  // plugin that waits for the acknowledgement has thus already been sent the connections it
  // serves.
  ASSERT_EQ(types(to_b), (std::vector{Type::PluginAdded, Type::ConnectionAdded, Type::ConnectionAdded,
                                      Type::PluginHelloAck}));
  EXPECT_EQ(to_b[0].payload, added);
  EXPECT_EQ(to_b[1].payload, Json({{"connection_id", kFirst.to_string()}, {"name", "first"}}));
  EXPECT_EQ(to_b[2].payload, Json({{"connection_id", kSecond.to_string()}, {"name", "second"}}));
  for (int i : {1, 2}) EXPECT_EQ(to_b[i].dst.text(), "site-b");
  // The acknowledgement repeats the id of the hello, which is how the sender matches the two.
  EXPECT_EQ(to_b[3].request_id, kHello);
  EXPECT_EQ(to_b[3].payload, Json({{"plugin_id", "site-b"}}));
  EXPECT_THAT(registry->taken(), ElementsAre("register plx::site_b site-b 1.2.3"));
}

// The first hello fixes a plugin's record. A later one from the same library is acknowledged and
// announced again, but with the stored data, not with what it carries.
TEST_F(Greeting, ASecondHelloOnlyRepeatsTheFirstAnnouncement) {
  auto b = h.library("lib-b");
  h.deliver("lib-b", hello("site-b", hello_payload("site-b", {"comment-provider"}, "Site B")));
  h.sync();
  h.clear_hosts();
  a->take();
  (void)registry->taken();
  // Role, name, log target and version all differ from the first hello, so a value wrongly taken
  // over would show in the announcement or in the registry.
  auto changed = hello_payload("site-b", {"comment-processor"}, "Renamed B");
  changed["log_target"] = "plx::other";
  changed["plugin_version"] = "9";
  h.deliver("lib-site-a", hello("site-b", changed, kHello));
  h.sync();
  // site-a's library may not speak for site-b, which lib-b greeted.
  EXPECT_THAT(a->received(), IsEmpty());
  h.deliver("lib-b", hello("site-b", changed, kHello));
  h.sync();
  const auto to_b = b->received();
  // The connections are not listed a second time: two messages here against four after a first
  // hello.
  ASSERT_EQ(types(to_b), (std::vector{Type::PluginAdded, Type::PluginHelloAck}));
  EXPECT_EQ(to_b[0].payload.at("name"), "Site B");
  EXPECT_EQ(to_b[0].payload.at("role"), Json({"comment-provider"}));
  EXPECT_THAT(types(a->received()), ElementsAre(Type::PluginAdded));
  // The repeated hello carries both a log target and a version, yet it leads to no new
  // registration.
  EXPECT_THAT(registry->taken(), IsEmpty());
}

// The two table rows fail before anything is announced and leave one error record each. The hello
// after the loop is accepted and only its log target is left out.
TEST_F(Greeting, HellosThatRegisterNothing) {
  struct Case {
    const char* name;
    std::string library;
    Json payload;
    std::string error;
  };
  auto without_version = hello_payload("site-c");
  without_version["log_target"] = "plx::c";
  const std::vector<Case> cases = {
      {"library never registered", "lib-unknown", hello_payload("site-c"),
       "Physical plugin host not found: lib-unknown"},
      {"unreadable payload", "lib-c", Json{{"plugin_id", "site-c"}},
       "Failed to parse plugin-hello payload: missing field `name`"},
  };
  // Registering lib-c first makes the second row fail on its payload. The first row has a readable
  // payload, so it can fail only on its library.
  h.library("lib-c");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row expects exactly one error record, so the records of the previous row have to go
    // first.
    h.log->clear();
    h.deliver(c.library, hello("site-c", c.payload));
    h.sync();
    const auto errors = h.log->with_message("Failed to handle plugin-hello");
    ASSERT_THAT(errors, SizeIs(1));
    EXPECT_EQ(errors[0].text_field("error"), c.error);
    EXPECT_THAT(a->received(), IsEmpty());
  }
  // A log target without a version registers the plugin but no log target.
  h.deliver("lib-c", hello("site-c", without_version));
  h.sync();
  EXPECT_THAT(types(a->take()), ElementsAre(Type::PluginAdded));
  EXPECT_THAT(registry->taken(), IsEmpty());
}

// The same removal is delivered twice. The first one drops the plugin and tells site-a; the second
// finds nothing to remove and leaves only a log record.
TEST_F(Greeting, RemovalForgetsThePluginAndTellsTheOthers) {
  auto b = h.greeted("site-b", {}, "lib-b");
  h.clear_hosts();
  a->take();
  (void)registry->taken();
  const auto removed = from_plugin("site-b", Type::PluginRemoved, pc::Destination::core(), Json{{"plugin_id", "site-b"}});
  h.deliver("lib-b", removed);
  h.deliver("lib-b", removed);
  h.sync();
  const auto to_a = a->received();
  ASSERT_THAT(to_a, SizeIs(1));
  EXPECT_EQ(to_a[0].message_type, Type::PluginRemoved);
  EXPECT_EQ(to_a[0].payload, Json({{"plugin_id", "site-b"}}));
  EXPECT_THAT(b->received(), IsEmpty());
  // Unregistering happens on both deliveries, even though the second finds the plugin already
  // gone. A registry must therefore accept an id it no longer holds.
  EXPECT_THAT(registry->taken(), ElementsAre("unregister site-b", "unregister site-b"));
  EXPECT_THAT(h.log->with_message("PluginRemoved: plugin already removed (idempotent)"), SizeIs(1));
  auto plugins = h.core.request_blocking(GetPlugins{}, kNoHang);
  ASSERT_TRUE(plugins);
  ASSERT_THAT(*plugins, SizeIs(1));
  EXPECT_EQ((*plugins)[0].plugin_id, "site-a");
}

// Sent without a request id, the question is answered by one PluginAdded for each plugin, the
// asker included, instead of a single reply holding a list.
TEST_F(Greeting, GetPluginsNoticeListsEveryPluginToTheAsker) {
  h.greeted("site-b", {}, "lib-b");
  h.clear_hosts();
  a->take();
  h.deliver("lib-site-a", from_plugin("site-a", Type::GetPlugins, pc::Destination::core(), Json::object()));
  h.sync();
  const auto got = a->received();
  ASSERT_THAT(got, SizeIs(2));
  // A set leaves the order open. Together with the size check it still rules out duplicates:
  // site-a listed twice would pass the count of 2 but give a set of one.
  std::set<std::string> listed;
  for (const auto& m : got) {
    EXPECT_EQ(m.message_type, Type::PluginAdded);
    EXPECT_EQ(m.dst.text(), "site-a");
    listed.insert(m.payload.at("plugin_id"));
  }
  EXPECT_EQ(listed, (std::set<std::string>{"site-a", "site-b"}));
}

// The order is by the bytes of the library id: 'B' (66) comes before 'b' (98), and 'b' before 'l'
// (108). Greeting order would put lib-site-a first, and so would order by plugin id, so neither
// could pass by accident.
TEST_F(Greeting, GetPluginsRecordsComeInLibraryOrder) {
  h.greeted("z-plugin", {}, "b-lib");
  h.greeted("y-plugin", {}, "B-lib");
  auto plugins = h.core.request_blocking(GetPlugins{}, kNoHang);
  ASSERT_TRUE(plugins);
  std::vector<std::string> libs;
  for (const auto& p : *plugins) libs.push_back(p.physical_plugin_id);
  EXPECT_THAT(libs, ElementsAre("B-lib", "b-lib", "lib-site-a"));
}

TEST_F(Greeting, BroadcastAndUnicastAddressEachCopy) {
  auto b = h.greeted("site-b", {}, "lib-b");
  auto c = h.greeted("site-c", {}, "lib-b");  // a second plugin in the same library
  h.clear_hosts();
  a->take();
  const auto state = pc::MainWindowState{.x = 10, .y = 20, .width = 800, .height = 600};
  h.core.post(MainWindowStateChanged{state});
  h.core.post(MainWindowStateChanged{state});  // unchanged: nothing sent
  h.sync();
  EXPECT_THAT(a->received(), SizeIs(1));
  std::set<std::string> to_lib_b;
  // One library carrying two plugins gets two copies, one addressed to each plugin, and not a
  // single copy for the library.
  for (const auto& m : b->received()) to_lib_b.insert(std::string(m.dst.text()));
  EXPECT_EQ(to_lib_b, (std::set<std::string>{"site-b", "site-c"}));
  EXPECT_EQ(a->received()[0].payload.at("state").at("width"), 800);

  // A disconnect from the page for a connection served by site-b is sent on
  // to that plugin, its destination rewritten.
  h.clear_hosts();
  a->take();
  {
    // The payload names only the connection. The plugin is found through it: kFirst was inserted
    // with plugin_id "site-b".
    auto unicast = from_core(Type::Disconnect, pc::Destination::core(), Json{{"connection_id", kFirst.to_string()}});
    EXPECT_TRUE(h.ui(unicast));
  }
  // No h.sync() comes before this read; the test relies on the forward having been sent by the
  // time h.ui returns.
  const auto got = b->received();
  ASSERT_THAT(got, SizeIs(1));
  EXPECT_EQ(got[0].message_type, Type::Disconnect);
  EXPECT_EQ(got[0].dst.text(), "site-b");

  // Unicast to a plugin that has not greeted is dropped with a warning.
  h.log->clear();
  // kOther belongs to site-x, so the connection is found but its plugin is not. The message comes
  // from a plugin this time and takes the same unicast route as the one from the page.
  h.deliver("lib-site-a", from_plugin("site-a", Type::Disconnect, pc::Destination::core(),
                                      Json{{"connection_id", kOther.to_string()}}));
  h.sync();
  EXPECT_THAT(h.log->with_message("Plugin not found for unicast routing"), SizeIs(1));
}

}  // namespace
}  // namespace plx::core::testing
