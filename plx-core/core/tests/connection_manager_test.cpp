// The connection table on its own: default names, the input-state merge,
// reorders, restores and the page's JSON form of a connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/core/connection_manager.hpp"

namespace plx::core {
namespace {

namespace pc = plx::common;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = ConnectionStatus::Kind;

// Pads n with zeros to the twelve digits of the last group: id(1) ends in 000000000001. Equal
// numbers give equal ids, which the tests use to name a connection again.
pc::Uuid id(int n) { return *pc::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// Names in list order, so one comparison checks both which connections are held and how they are
// ordered.
std::vector<std::string> names(const ConnectionManager& m) {
  std::vector<std::string> out;
  for (const auto* c : m.list()) out.push_back(c->name);
  return out;
}

TEST(DefaultConnectionName, IsTheSmallestNumberNoHashNameUses) {
  // What follows the hash is read as a number, with leading zeros and one plus sign allowed: "#01"
  // and "#+2" take 1 and 2, so "#3" is next, and "#007" takes 7, which pushes the answer to "#8".
  // "#4294967296" is one past the 32-bit unsigned range and, like "#1a" or "#-1", takes no number.
  // Counting starts at 1, so "#0" blocks nothing.
  const struct {
    std::vector<std::string> held;
    const char* expected;
  } cases[] = {
      {{}, "#1"},
      {{"#1", "#3"}, "#2"},
      {{"#01", "#+2"}, "#3"},
      {{"#007", "#1", "#2", "#3", "#4", "#5", "#6"}, "#8"},
      {{"#", "#+", "#-1", "#1a", "# 1", "#4294967296", "#++1", "1"}, "#1"},
      {{"#0"}, "#1"},
      {{"#4294967295", "#1"}, "#2"},
  };
  for (const auto& c : cases) {
    ConnectionManager m;
    int n = 0;
    // Each name needs its own id, because adding a held id replaces that connection and would lose
    // a name.
    for (const auto& name : c.held) m.add(id(++n), name);
    EXPECT_EQ(default_connection_name(m.list()), c.expected) << ::testing::PrintToString(c.held);
  }
}

TEST(DefaultConnectionName, BlankMeansOnlyUnicodeWhiteSpace) {
  // The no-break, em and ideographic spaces are Unicode white space. The zero-width space U+200B
  // is not, so a name made only of it counts as a name.
  for (const char* blank : {"", " ", "\t\n", "\u3000", " \u00a0\u2003 "}) EXPECT_TRUE(is_blank_name(blank)) << blank;
  for (const char* named : {" a ", "\u200b", "#"}) EXPECT_FALSE(is_blank_name(named)) << named;
}

TEST(InputState, MergesOneLevelAndTheUrlFollowsItsUrlMember) {
  const struct {
    const char* what;
    std::optional<Json> before;
    Json given;
    std::optional<Json> after;
    std::optional<std::string> url;
  } cases[] = {
      {"null removes the key", Json{{"url", "u"}, {"k", 1}}, Json{{"url", nullptr}}, Json{{"k", 1}}, std::nullopt},
      {"other keys keep the url", Json{{"url", "u"}}, Json{{"k", 2}}, Json{{"k", 2}, {"url", "u"}}, "u"},
      {"nested objects replace whole", Json{{"o", {{"a", 1}, {"b", 2}}}}, Json{{"o", {{"c", 3}}}},
       Json{{"o", {{"c", 3}}}}, std::nullopt},
      {"a text on no state leaves the empty object", std::nullopt, Json("x"), Json::object(), std::nullopt},
      {"an absent state counts as empty", std::nullopt, Json{{"url", "v"}}, Json{{"url", "v"}}, "v"},
      {"a state that is no object stays", Json::array({1}), Json{{"url", "v"}}, Json::array({1}), std::nullopt},
      {"a url that is no text is no url", Json::object(), Json{{"url", 5}}, Json{{"url", 5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ConnectionManager m;
    // url starts as "stale", a value that no case expects. This proves that url is worked out
    // again from the resulting state on each update, even where the merge changes nothing, as with
    // the array state that keeps [1] and ends without a url.
    m.insert(Connection{.connection_id = id(1), .url = "stale", .input_state = c.before, .name = "c"});
    m.update_input_state(id(1), c.given);
    EXPECT_EQ(m.get(id(1))->input_state, c.after) << c.what;
    EXPECT_EQ(m.get(id(1))->url, c.url) << c.what;
  }
  ConnectionManager m;
  m.insert(Connection{.connection_id = id(1), .url = "u", .input_state = Json{{"url", "u"}}, .name = "c"});
  // Setting the state replaces it instead of merging, and clearing it clears the url with it.
  m.set_input_state(id(1), std::nullopt);
  EXPECT_EQ(m.get(id(1))->input_state, std::nullopt);
  EXPECT_EQ(m.get(id(1))->url, std::nullopt);
}

TEST(Reorder, NeedsExactlyTheHeldIds) {
  const std::string refused = "並び替え対象の接続IDが現在の接続一覧と一致しません";
  // The refused orders each defeat a simpler check. {1, 2, 2} has the right length but misses 3,
  // and {1, 2, 3, 3} contains each held id but one of them twice. A refusal must leave the old
  // order whole.
  const struct {
    std::vector<pc::Uuid> order;
    bool accepted;
    std::vector<std::string> after;
  } cases[] = {
      {{id(3), id(1), id(2)}, true, {"c", "a", "b"}},
      {{id(1), id(2)}, false, {"a", "b", "c"}},
      {{id(1), id(2), id(4)}, false, {"a", "b", "c"}},
      {{id(1), id(2), id(2)}, false, {"a", "b", "c"}},
      {{id(1), id(2), id(3), id(3)}, false, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    ConnectionManager m;
    m.add(id(1), "a");
    m.add(id(2), "b");
    m.add(id(3), "c");
    auto r = m.reorder(c.order);
    EXPECT_EQ(r.has_value(), c.accepted);
    if (!r) {
      EXPECT_EQ(r.error(), refused);
    }
    EXPECT_EQ(names(m), c.after);
  }
  ConnectionManager empty;
  // An empty order matches an empty table, so it is accepted and not treated as missing ids.
  EXPECT_TRUE(empty.reorder({}));
}

TEST(Remove, KeepsTheOthersInOrder) {
  ConnectionManager m;
  m.add(id(1), "a");
  m.add(id(2), "b");
  m.add(id(3), "c");
  // remove hands back the connection it took out, or nullopt for an id that is not held.
  EXPECT_EQ(m.remove(id(1))->name, "a");
  EXPECT_EQ(m.remove(id(9)), std::nullopt);
  EXPECT_THAT(names(m), ElementsAre("b", "c"));
  m.add(id(2), "b again");
  EXPECT_THAT(names(m), ElementsAre("b again", "c")) << "adding a held id replaces it in place";
}

TEST(Restore, FillsUrlAndStateFromEachOtherAndWaitsForTheSite) {
  // The first and last entries share id(1). The last one replaces the first in place, so the list
  // has three connections led by "second", while the returned count is still 4, one per saved
  // entry.
  const std::vector<PersistedConnection> saved = {
      {.connection_id = id(1), .name = "no site"},
      {.connection_id = id(2), .site_id = "tube", .url = "https://t/1", .name = "pending"},
      {.connection_id = id(3), .site_id = "known", .input_state = Json{{"url", 7}}, .name = "created"},
      {.connection_id = id(1), .input_state = Json{{"url", "https://t/2"}}, .name = "second"},
  };
  ConnectionManager m;
  // The callback gives the plugin for a site. A site it cannot resolve leaves the connection
  // Pending without a plugin; a resolved site, or no site at all, gives Created.
  const auto count = m.restore_connection(saved, [](std::string_view site) -> std::optional<std::string> {
    if (site == "known") return "known-plugin";
    return std::nullopt;
  });
  EXPECT_EQ(count, 4u);
  ASSERT_THAT(names(m), ElementsAre("second", "pending", "created"));
  const auto list = m.list();
  // This entry was saved with only an input state, and its url comes from there. "pending" goes
  // the other way and gets a state built from its url. The number 7 is no text, so "created" has
  // no url.
  EXPECT_EQ(list[0]->url, "https://t/2");
  EXPECT_EQ(list[0]->status.kind, Kind::Created);
  EXPECT_EQ(list[1]->status.kind, Kind::Pending);
  EXPECT_EQ(list[1]->plugin_id, std::nullopt);
  EXPECT_EQ(list[1]->input_state, Json({{"url", "https://t/1"}}));
  EXPECT_EQ(list[2]->status.kind, Kind::Created);
  EXPECT_EQ(list[2]->plugin_id, "known-plugin");
  EXPECT_EQ(list[2]->url, std::nullopt);

  // Sets up both sides of the status check: id(3) has left Pending, and id(4) waits for the same
  // site as id(2).
  m.set_status(id(3), ConnectionStatus{Kind::Disconnected, {}});
  m.insert(Connection{.connection_id = id(4), .site_id = "tube", .name = "later"});
  m.set_status(id(4), ConnectionStatus{Kind::Pending, {}});
  // Only Pending connections of that site get the plugin and turn to Created. Their ids come back
  // in list order.
  EXPECT_THAT(m.activate_pending("tube", "tube-plugin"), ElementsAre(id(2), id(4)));
  EXPECT_EQ(m.get(id(2))->plugin_id, "tube-plugin");
  EXPECT_EQ(m.get(id(2))->status.kind, Kind::Created);
  EXPECT_THAT(m.activate_pending("known", "other"), IsEmpty());
  EXPECT_EQ(m.get(id(3))->plugin_id, "known-plugin") << "a Disconnected connection keeps its plugin";
}

TEST(ConnectionJson, HasEveryKeyInFieldOrder) {
  ConnectionManager m;
  m.add(id(1), "#1");
  // The exact text is compared because parsed JSON would hide the key order. Unset members are
  // written as null, and the status carries a message only when it has one, as in the Error case
  // below.
  EXPECT_EQ(connection_to_json_text(*m.get(id(1))),
            R"({"connection_id":"00000000-0000-4000-8000-000000000001","plugin_id":null,"status":{"type":"Created"},)"
            R"("site_id":null,"url":null,"browser_id":null,"advanced_settings":null,"input_state":null,)"
            R"("comment_state":null,"input_info":"","name":"#1","account_info":null,"comment_availability":null})");
  // The connection's own keys keep field order, but nlohmann objects sort theirs, so {"z","a"}
  // comes out as a, z. The two optional texts differ: the account's unset third member is left
  // out, while an unset reason is written as null.
  Connection full{.connection_id = id(2),
                  .plugin_id = "p",
                  .status = {Kind::Error, "broken"},
                  .site_id = "s",
                  .url = "u",
                  .browser_id = "b",
                  .advanced_settings = Json{{"z", 1}, {"a", 2}},
                  .input_state = Json{{"url", "u"}},
                  .comment_state = Json{{"text", "hi"}, {"extra", nullptr}},
                  .name = "n",
                  .account_info = pc::AccountInfo{"u1", "User", std::nullopt},
                  .comment_availability = CommentAvailability{false, std::nullopt}};
  EXPECT_EQ(connection_to_json_text(full),
            R"({"connection_id":"00000000-0000-4000-8000-000000000002","plugin_id":"p",)"
            R"("status":{"type":"Error","message":"broken"},"site_id":"s","url":"u","browser_id":"b",)"
            R"("advanced_settings":{"a":2,"z":1},"input_state":{"url":"u"},"comment_state":{"extra":null,"text":"hi"},)"
            R"("input_info":"","name":"n","account_info":{"user_id":"u1","display_name":"User"},)"
            R"("comment_availability":{"can_post":false,"reason":null}})");
}

}  // namespace
}  // namespace plx::core
