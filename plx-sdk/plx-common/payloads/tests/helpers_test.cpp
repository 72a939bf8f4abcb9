/*
 * Checks the helpers that build payload records, turn them into JSON values, and pick a record by
 * message type. Most tests compare compact JSON text, in which object keys come out sorted, so the
 * expected strings list keys alphabetically whatever order the records declare. Expected texts may
 * hold id placeholders that test::with_ids expands before the comparison. The connect test also
 * reads its output back, tying the writing side to the reading side. The remaining tests pin the
 * registry order and the repair of folder paths that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload_cases.hpp"
#include "plx/common/payload/builtin.hpp"
#include "plx/common/payload/by_kind.hpp"
#include "plx/common/payload/connect_fill.hpp"
#include "plx/common/payload/replies.hpp"

namespace plx::common {
namespace {

using nlohmann::json;

// One stored connection state and the payload text it must produce. The wire text may hold $A,
// which is expanded at comparison time.
struct ConnectCase {
  std::string name;
  ConnectSource source;
  std::string wire;
};

TEST(FillConnectPayload, BuildsTheInputFromTheStoredState) {
  // Fields that a case leaves out of its designated initializer are empty optionals or defaults,
  // which is how the cases without form, settings or browser are expressed. Without a browser id
  // the payload names the none browser instead of dropping the browser object, and without
  // advanced settings the key is missing from the input rather than null.
  const ConnectCase cases[] = {
      {"stored form keys first, then the URL and advanced settings",
       {.connection_id = test::id_a(),
        .site_id = "s",
        .url = "https://new",
        .input_state = json{{"url", "https://old"}, {"quality", 3}},
        .advanced_settings = json{{"a", 1}},
        .browser_id = "b1"},
       R"({"browser":{"id":"b1","name":"b1"},"connection_id":"$A","input":{"advanced_settings":{"a":1},)"
       R"("input_type":"url","quality":3,"url":"https://new"},"site":{"id":"s","name":"s"}})"},
      {"no form, no settings, no browser: the none browser",
       {.connection_id = test::id_a(), .site_id = "s", .url = "u"},
       R"({"browser":{"id":"none_00000000-0000-0000-0000-000000000000","name":"none"},"connection_id":"$A",)"
       R"("input":{"input_type":"url","url":"u"},"site":{"id":"s","name":"s"}})"},
      {"a stored form that is no object adds nothing",
       {.connection_id = test::id_a(), .site_id = "s", .url = "u", .input_state = json("u")},
       R"({"browser":{"id":"none_00000000-0000-0000-0000-000000000000","name":"none"},"connection_id":"$A",)"
       R"("input":{"input_type":"url","url":"u"},"site":{"id":"s","name":"s"}})"},
      {"a stored input type does not replace the payload's own",
       {.connection_id = test::id_a(),
        .site_id = "s",
        .url = "u",
        .input_state = json{{"input_type", "channel"}, {"channel", "c"}}},
       R"({"browser":{"id":"none_00000000-0000-0000-0000-000000000000","name":"none"},"connection_id":"$A",)"
       R"("input":{"channel":"c","input_type":"url","url":"u"},"site":{"id":"s","name":"s"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectPayload payload = fill_connect_payload(c.source);
    // The free-form part of the input must not carry the type, because the writer puts input_type
    // on the wire itself. In the last case the stored "channel" type is dropped while the channel
    // key next to it stays.
    EXPECT_FALSE(payload.input.other.contains("input_type"));
    const auto value = connect_payload_to_value(payload);
    // An ASSERT leaves the whole test, so the dereferences below never touch a failed result; the
    // cases after a failure are then not run.
    ASSERT_TRUE(value.has_value()) << value.error().text;
    EXPECT_EQ(json_value_to_text(*value), test::with_ids(c.wire));
    // What the core's connect handler reads back is what the command filled.
    EXPECT_EQ(read_payload<ConnectPayload>(*value), payload);
  }
}

TEST(BuiltIns, NoneBrowserAndForms) {
  EXPECT_EQ(test::written(none_browser_entry()),
            R"({"browser_id":"none_00000000-0000-0000-0000-000000000000","browser_name":"none",)"
            R"("display_name":"なし","plugin_id":"faceb00c-0000-0000-0000-000000000000"})");
  EXPECT_EQ(
      json_value_to_text(connection_input_schema()),
      R"({"properties":{"url":{"title":"URL","type":"string"}},"required":["url"],"type":"object"})");
  // The schema payload must embed the same schema the getter returns, so the expected text is
  // assembled from that getter. A change to the schema then has to be made only in the literal
  // above.
  EXPECT_EQ(test::written(connection_input_schema_payload(test::id_a())),
            test::with_ids(R"({"connection_id":"$A","schema":)" +
                           json_value_to_text(connection_input_schema()) + "}"));
  EXPECT_EQ(json_value_to_text(default_send_comment_schema()),
            R"({"properties":{"text":{"title":"コメント","type":"string"}},"required":["text"],)"
            R"("type":"object"})");
  // With no schema declared, the default comment form is filled in.
  EXPECT_EQ(send_comment_schema_payload(test::id_a(), std::nullopt).schema,
            default_send_comment_schema());
  // A declared schema is passed on as it is, even with no properties: nothing from the default
  // form is merged into it.
  const json declared = {{"type", "object"}, {"properties", json::object()}};
  EXPECT_EQ(send_comment_schema_payload(test::id_a(), declared).schema, declared);
}

// The none browser is pinned to the front; by bytes alone its leading "n" would put it after "b".
// The rest compares byte by byte without regard to case or locale, so "B" (0x42) comes before "a"
// (0x61), and a prefix comes before the longer id, as "a" before "aa".
TEST(RegistryOrder, NoneBrowserFirstThenByteOrder) {
  std::vector<BrowserListItem> browsers;
  // The ids go in unsorted. The one starting with byte 0xC3 tells unsigned from signed comparison:
  // as a signed char it would be negative and sort before the ASCII ids instead of last.
  for (const char* id :
       {"b", "a", "ab", "B", "\xC3\xA9", "none_00000000-0000-0000-0000-000000000000", "aa"}) {
    browsers.push_back({.browser_id = id});
  }
  sort_in_registry_order(browsers, [](const BrowserListItem& b) { return b.browser_id; });
  std::vector<std::string> ids;
  for (const auto& b : browsers) ids.push_back(b.browser_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"none_00000000-0000-0000-0000-000000000000", "B", "a",
                                           "aa", "ab", "b", "\xC3\xA9"}));
}

// The value is already built when the table is initialised, so the loop only has to compare texts.
struct WireCase {
  std::string name;
  json value;
  std::string wire;
};

TEST(ReplyPayloads, WireForms) {
  // These records are declared ahead of the table because the list cases pass them as a pointer
  // and a count of one.
  const PluginAddedPayload plugin{
      .name = "P", .plugin_id = "p", .role = {"ui"}, .api_version = "v2"};
  // The two flags are left unset, so the expected texts with false for maximized and always_on_top
  // also pin their defaults.
  const MainWindowState window{.x = -8, .y = -8, .width = 800, .height = 600};
  const ConnectionListItem connection{.connection_id = test::id_a(), .name = "n"};
  const SiteListItem site{.site_id = "s", .display_name = "Site"};
  const BrowserListItem none = none_browser_entry();
  const CookieItem cookie{.name = "n", .value = "v", .domain = ".example.org", .path = "/"};
  // Empty lists must come out as [] and absent single values as null, never as a missing key: no
  // window state gives {"state":null}, and settings with only an id still write their other four
  // keys.
  const WireCase cases[] = {
      {"plugin id", plugin_id_payload_to_value("p"), R"({"plugin_id":"p"})"},
      {"plugin added", plugin_added_payload_to_value(plugin),
       R"({"api_version":"v2","name":"P","plugin_id":"p","role":["ui"]})"},
      {"no plugins", plugins_payload_to_value({}), R"({"plugins":[]})"},
      {"plugins", plugins_payload_to_value({&plugin, 1}),
       R"({"plugins":[{"api_version":"v2","name":"P","plugin_id":"p","role":["ui"]}]})"},
      {"plugin error", plugin_error_payload_to_value("r"), R"({"reason":"r"})"},
      {"unsupported request",
       plugin_error_payload_to_value(unsupported_request_reason(MessageType::GetConnectionStatus)),
       R"({"reason":"Unsupported plugin request message type: GetConnectionStatus"})"},
      {"no folder", path_payload_to_value(folder_path_text(std::nullopt)), R"({"path":""})"},
      {"user agent", user_agent_payload_to_value(user_agent_text("0.8.19", "dev@example.org")),
       R"({"user_agent":"Plenicast/0.8.19 contact-> dev@example.org"})"},
      {"no window state yet", main_window_state_ack_to_value(std::nullopt), R"({"state":null})"},
      {"window state", main_window_state_ack_to_value(window),
       R"({"state":{"always_on_top":false,"height":600,"maximized":false,"width":800,"x":-8,"y":-8}})"},
      {"window state changed", main_window_state_changed_to_value(window),
       R"({"state":{"always_on_top":false,"height":600,"maximized":false,"width":800,"x":-8,"y":-8}})"},
      {"settings data", target_data_payload_to_value("core", json::object()),
       R"({"data":{},"target":"core"})"},
      {"settings schema", target_schema_payload_to_value("p", nullptr),
       R"({"schema":null,"target":"p"})"},
      {"connection added", connection_added_payload_to_value(test::id_a(), "n"),
       R"({"connection_id":"$A","name":"n"})"},
      {"no connections", connections_payload_to_value({}), R"({"connections":[]})"},
      {"connections", connections_payload_to_value({&connection, 1}),
       R"({"connections":[{"connection_id":"$A","name":"n"}]})"},
      {"settings with only the id",
       update_connection_settings_to_value({.connection_id = test::id_a()}),
       R"({"advanced_settings":null,"browser_id":null,"connection_id":"$A","input_state":null,"url":null})"},
      {"no site for the URL", detect_url_result_to_value(std::nullopt), R"({"site_id":null})"},
      {"site for the URL", detect_url_result_to_value("s"), R"({"site_id":"s"})"},
      {"can handle url", serialize_can_handle_url_payload("https://x"), R"({"url":"https://x"})"},
      {"site added", site_id_payload_to_value("s"), R"({"site_id":"s"})"},
      {"no sites", sites_payload_to_value({}), R"({"sites":[]})"},
      {"sites", sites_payload_to_value({&site, 1}),
       R"({"sites":[{"display_name":"Site","site_id":"s"}]})"},
      {"browser added or removed", browser_id_payload_to_value("b"), R"({"browser_id":"b"})"},
      {"browser plugin", browser_plugin_ack_payload_to_value(kNoneBrowserId, kNoneBrowserPluginId),
       R"({"browser_id":"none_00000000-0000-0000-0000-000000000000","plugin_id":"faceb00c-0000-0000-0000-000000000000"})"},
      {"only the built-in browser", browsers_payload_to_value({&none, 1}),
       R"({"browsers":[{"browser_id":"none_00000000-0000-0000-0000-000000000000","browser_name":"none",)"
       R"("display_name":"なし","plugin_id":"faceb00c-0000-0000-0000-000000000000"}]})"},
      {"no cookies", cookies_payload_to_value({}), R"({"cookies":[]})"},
      {"cookies", cookies_payload_to_value({&cookie, 1}),
       R"({"cookies":[{"domain":".example.org","name":"n","path":"/","value":"v"}]})"},
      {"fetch account info", *to_json_value(fetch_account_info_payload(test::id_a(), "b1")),
       R"({"browser":{"id":"b1","name":"b1"},"connection_id":"$A"})"},
      {"reordered",
       *to_json_value(ConnectionsReorderedPayload{.ordered_ids = {test::id_b(), test::id_a()}}),
       R"({"ordered_ids":["$B","$A"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_value_to_text(c.value), test::with_ids(c.wire));
  }
}

// The message type is a template argument, so the record type that comes back is fixed at compile
// time. Each result is asserted before it is dereferenced.
TEST(PayloadOfKind, ReadsTheRecordOfEachKind) {
  // A payload text that repeats a key keeps its last value.
  const auto connected = read_payload_of<MessageType::Connected>(
      test::value(R"({"connection_id":"$A","connection_id":"$B"})"));
  ASSERT_TRUE(connected.has_value()) << connected.error().text;
  EXPECT_EQ(connected->connection_id, test::id_b());

  // A fetch-account-info in the site plugin's form reads as the request to the core.
  const auto fetch = read_payload_of<MessageType::FetchAccountInfo>(
      *to_json_value(fetch_account_info_payload(test::id_a(), "b1")));
  ASSERT_TRUE(fetch.has_value()) << fetch.error().text;
  // The browser object that the plugin's form also carries does not stop the read.
  EXPECT_EQ(fetch->connection_id, test::id_a());

  // remove-connection carries the connection-removed record, named so in its errors.
  const auto remove = read_payload_of<MessageType::RemoveConnection>(test::value("[]"));
  ASSERT_FALSE(remove.has_value());
  // An empty array is used because its length error spells out the record's name, which shows
  // which record the message type maps to.
  EXPECT_EQ(remove.error().text,
            "invalid length 0, expected struct ConnectionRemovedPayload with 1 element");
}

// Every ill-formed stretch becomes U+FFFD, one for each longest valid beginning of a sequence. E3
// 81 is a proper start of a three-byte character, so both bytes share one replacement. After ED
// only 80 to 9F may follow, so in ED A0 80 no two bytes belong together and each gets its own.
TEST(FolderPathText, ReplacesWhatIsNoUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/プレニ/logs", "/opt/プレニ/logs"},
      {"/a/\xFF\xFE", "/a/\uFFFD\uFFFD"},
      {"/a/\xE3\x81", "/a/\uFFFD"},  // a cut-off sequence is one replacement
      {"/a/\xE3\x81/b", "/a/\uFFFD/b"},
      {"/a/\xED\xA0\x80", "/a/\uFFFD\uFFFD\uFFFD"},            // a surrogate is no character
      {"/a/\xC0\xAF", "/a/\uFFFD\uFFFD"},                      // nor is an overlong form
      {"/a/\xF4\x90\x80\x80", "/a/\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& [raw, text] : cases) {
    // On POSIX systems a path keeps the bytes it is given, which is how ill-formed text gets as
    // far as the helper.
    EXPECT_EQ(folder_path_text(std::filesystem::path(raw)), text) << raw;
  }
}

}  // namespace
}  // namespace plx::common
