// The envelope: message types, writing, every reading rule and error, building replies,
// and the debug text.

#include <string>

#include <gtest/gtest.h>

#include "plx/common/debug.hpp"
#include "plx/common/message.hpp"
#include "plx/common/received_message.hpp"

namespace pc = plx::common;
using pc::Message;
using pc::MessageType;
using nlohmann::json;

namespace {

// One expected row per message type: the enum value, its kebab-case name in JSON, and its name in
// debug output. The views point at string literals, so rows can be copied freely.
struct TypeRow {
  MessageType type;
  std::string_view wire, debug;
};
// Row order matters: the first test demands that each row's position equals the numeric value of
// its enum member. A new type therefore has to go in at its own index, not simply at the end.
const TypeRow kTypes[] = {
      {MessageType::PluginHello, "plugin-hello", "PluginHello"},
      {MessageType::PluginHelloAck, "plugin-hello-ack", "PluginHelloAck"},
      {MessageType::PluginAdded, "plugin-added", "PluginAdded"},
      {MessageType::PluginRemoved, "plugin-removed", "PluginRemoved"},
      {MessageType::PluginError, "plugin-error", "PluginError"},
      {MessageType::GetPlugins, "get-plugins", "GetPlugins"},
      {MessageType::GetBrowserPlugin, "get-browser-plugin", "GetBrowserPlugin"},
      {MessageType::GetBrowserPluginAck, "get-browser-plugin-ack", "GetBrowserPluginAck"},
      {MessageType::GetCookie, "get-cookie", "GetCookie"},
      {MessageType::GetCookieAck, "get-cookie-ack", "GetCookieAck"},
      {MessageType::AddConnection, "add-connection", "AddConnection"},
      {MessageType::ConnectionAdded, "connection-added", "ConnectionAdded"},
      {MessageType::ConnectionAddFailed, "connection-add-failed", "ConnectionAddFailed"},
      {MessageType::RemoveConnection, "remove-connection", "RemoveConnection"},
      {MessageType::ConnectionRemoved, "connection-removed", "ConnectionRemoved"},
      {MessageType::ConnectionRemoveFailed, "connection-remove-failed", "ConnectionRemoveFailed"},
      {MessageType::RenameConnection, "rename-connection", "RenameConnection"},
      {MessageType::ConnectionUpdated, "connection-updated", "ConnectionUpdated"},
      {MessageType::ReorderConnections, "reorder-connections", "ReorderConnections"},
      {MessageType::ConnectionsReordered, "connections-reordered", "ConnectionsReordered"},
      {MessageType::Connect, "connect", "Connect"},
      {MessageType::Connected, "connected", "Connected"},
      {MessageType::ConnectFailed, "connect-failed", "ConnectFailed"},
      {MessageType::Disconnect, "disconnect", "Disconnect"},
      {MessageType::Disconnected, "disconnected", "Disconnected"},
      {MessageType::DisconnectFailed, "disconnect-failed", "DisconnectFailed"},
      {MessageType::GetConnectionStatus, "get-connection-status", "GetConnectionStatus"},
      {MessageType::GetConnectionInputSchema, "get-connection-input-schema", "GetConnectionInputSchema"},
      {MessageType::ConnectionInputSchema, "connection-input-schema", "ConnectionInputSchema"},
      {MessageType::CommentReceived, "comment-received", "CommentReceived"},
      {MessageType::SendComment, "send-comment", "SendComment"},
      {MessageType::GetSendCommentSchema, "get-send-comment-schema", "GetSendCommentSchema"},
      {MessageType::SendCommentSchema, "send-comment-schema", "SendCommentSchema"},
      {MessageType::StreamMetadata, "stream-metadata", "StreamMetadata"},
      {MessageType::UpdateCommentEmotes, "update-comment-emotes", "UpdateCommentEmotes"},
      {MessageType::LogEntry, "log-entry", "LogEntry"},
      {MessageType::GetAppName, "get-app-name", "GetAppName"},
      {MessageType::GetAppVersion, "get-app-version", "GetAppVersion"},
      {MessageType::GetUserAgent, "get-user-agent", "GetUserAgent"},
      {MessageType::GetUserAgentAck, "get-user-agent-ack", "GetUserAgentAck"},
      {MessageType::GetLogsDir, "get-logs-dir", "GetLogsDir"},
      {MessageType::LogsDirAck, "logs-dir-ack", "LogsDirAck"},
      {MessageType::GetPluginsDir, "get-plugins-dir", "GetPluginsDir"},
      {MessageType::PluginsDirAck, "plugins-dir-ack", "PluginsDirAck"},
      {MessageType::GetSettingsDir, "get-settings-dir", "GetSettingsDir"},
      {MessageType::SettingsDirAck, "settings-dir-ack", "SettingsDirAck"},
      {MessageType::AddSite, "add-site", "AddSite"},
      {MessageType::AddSiteAck, "add-site-ack", "AddSiteAck"},
      {MessageType::GetSites, "get-sites", "GetSites"},
      {MessageType::GetSitesAck, "get-sites-ack", "GetSitesAck"},
      {MessageType::AddBrowser, "add-browser", "AddBrowser"},
      {MessageType::AddBrowserAck, "add-browser-ack", "AddBrowserAck"},
      {MessageType::RemoveBrowser, "remove-browser", "RemoveBrowser"},
      {MessageType::GetBrowsers, "get-browsers", "GetBrowsers"},
      {MessageType::GetBrowsersAck, "get-browsers-ack", "GetBrowsersAck"},
      {MessageType::UpdateConnectionSettings, "update-connection-settings", "UpdateConnectionSettings"},
      {MessageType::GetSettingsSchema, "get-settings-schema", "GetSettingsSchema"},
      {MessageType::SettingsSchema, "settings-schema", "SettingsSchema"},
      {MessageType::GetSettings, "get-settings", "GetSettings"},
      {MessageType::SettingsData, "settings-data", "SettingsData"},
      {MessageType::UpdateSettings, "update-settings", "UpdateSettings"},
      {MessageType::UpdateConnectionAccount, "update-connection-account", "UpdateConnectionAccount"},
      {MessageType::FetchAccountInfo, "fetch-account-info", "FetchAccountInfo"},
      {MessageType::UpdateConnectionCommentAvailability, "update-connection-comment-availability", "UpdateConnectionCommentAvailability"},
      {MessageType::CanHandleUrl, "can-handle-url", "CanHandleUrl"},
      {MessageType::CanHandleUrlResult, "can-handle-url-result", "CanHandleUrlResult"},
      {MessageType::DetectUrl, "detect-url", "DetectUrl"},
      {MessageType::DetectUrlAck, "detect-url-ack", "DetectUrlAck"},
      {MessageType::GetConnections, "get-connections", "GetConnections"},
      {MessageType::SetSiteNgUsers, "set-site-ng-users", "SetSiteNgUsers"},
      {MessageType::SetUserNickname, "set-user-nickname", "SetUserNickname"},
      {MessageType::ShowPluginWindow, "show-plugin-window", "ShowPluginWindow"},
      {MessageType::GetMainWindowState, "get-main-window-state", "GetMainWindowState"},
      {MessageType::MainWindowStateAck, "main-window-state-ack", "MainWindowStateAck"},
      {MessageType::MainWindowStateChanged, "main-window-state-changed", "MainWindowStateChanged"},
};

// Walks the table once and checks every name mapping in both directions, then sends each type
// through a complete envelope so that the writer and the reader are shown to use the same names.
TEST(MessageTypes, WireAndDebugNamesInIndexOrder) {
  // This has to be fatal. If the table and the enum differ in length, the index comparison below
  // would report a long run of shifted rows instead of the one real cause.
  ASSERT_EQ(std::size(kTypes), pc::message_type_count);
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    const auto& row = kTypes[i];
    SCOPED_TRACE(row.wire);
    // Ties the table to the enum's numbering: PluginHello must be 0, PluginHelloAck 1, and so on.
    // Together with the size check above, this means no value is missing or listed twice.
    EXPECT_EQ(static_cast<std::size_t>(row.type), i);
    EXPECT_EQ(pc::message_type_name(row.type), row.wire);
    EXPECT_EQ(pc::message_type_debug_name(row.type), row.debug);
    EXPECT_EQ(fmt::format("{}", row.type), row.debug);
    EXPECT_EQ(pc::message_type_from_name(row.wire).value(), row.type);
    // Written in an envelope and read back.
    const Message m = Message::notify(row.type, pc::Source::core(), pc::Destination::broadcast(), nullptr);
    const std::string text = pc::write_message_json(m);
    // The doubled brace is fmt's escape for a single one, so the first row expects the text to
    // begin with {"type":"plugin-hello", including the comma. That also fixes type as the first
    // key written.
    EXPECT_TRUE(text.starts_with(fmt::format(R"({{"type":"{}",)", row.wire)));
    EXPECT_EQ(pc::read_message_json(text).value().message_type, row.type);
  }
}

TEST(MessageTypes, NamesAreMatchedExactly) {
  // Each entry breaks the exact match in one way: the debug spelling, upper case, an underscore
  // for the hyphen, a leading space, and no text at all. The lookup must neither trim nor fold
  // case.
  for (std::string_view name : {"PluginHello", "PLUGIN-HELLO", "plugin_hello", " plugin-hello", ""}) {
    SCOPED_TRACE(name);
    auto t = pc::message_type_from_name(name);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, pc::CodecErrorKind::UnknownVariant);
    // The error quotes the rejected name unchanged and then lists the accepted names in table
    // order. Only the first three and the last two are compared, so adding a type in the middle
    // does not disturb this test.
    EXPECT_TRUE(t.error().text.starts_with(fmt::format("unknown variant `{}`, expected one of: `plugin-hello`, "
                                                       "`plugin-hello-ack`, `plugin-added`, ",
                                                       name)));
    EXPECT_TRUE(t.error().text.ends_with(", `main-window-state-ack`, `main-window-state-changed`"));
  }
}

// Checks which request types have a reply type and, just as important, that every other type
// yields nullopt.
TEST(MessageTypes, ReplyPairing) {
  using T = MessageType;
  // Each pair is a request and its reply. Four requests are answered with their own type:
  // GetPlugins, RenameConnection, UpdateSettings and GetConnections. Types absent from the first
  // column, such as Connect or GetSites, are expected to have no reply type even where a similarly
  // named result type exists.
  const std::pair<T, T> pairs[] = {
      {T::PluginHello, T::PluginHelloAck},
      {T::GetPlugins, T::GetPlugins},
      {T::GetBrowserPlugin, T::GetBrowserPluginAck},
      {T::GetCookie, T::GetCookieAck},
      {T::AddConnection, T::ConnectionAdded},
      {T::RenameConnection, T::RenameConnection},
      {T::GetConnectionInputSchema, T::ConnectionInputSchema},
      {T::GetSendCommentSchema, T::SendCommentSchema},
      {T::GetUserAgent, T::GetUserAgentAck},
      {T::GetLogsDir, T::LogsDirAck},
      {T::GetPluginsDir, T::PluginsDirAck},
      {T::GetSettingsDir, T::SettingsDirAck},
      {T::AddSite, T::AddSiteAck},
      {T::AddBrowser, T::AddBrowserAck},
      {T::GetBrowsers, T::GetBrowsersAck},
      {T::GetSettingsSchema, T::SettingsSchema},
      {T::GetSettings, T::SettingsData},
      {T::UpdateSettings, T::UpdateSettings},
      {T::CanHandleUrl, T::CanHandleUrlResult},
      {T::DetectUrl, T::DetectUrlAck},
      {T::GetConnections, T::GetConnections},
      {T::GetMainWindowState, T::MainWindowStateAck},
  };
  std::size_t paired = 0;
  for (const auto& row : kTypes) {
    SCOPED_TRACE(row.wire);
    // Searches by the first member only, so a type that occurs just as a reply, such as
    // PluginHelloAck, finds nothing and takes the nullopt branch.
    const auto* hit = std::find_if(std::begin(pairs), std::end(pairs), [&](const auto& p) { return p.first == row.type; });
    if (hit != std::end(pairs)) {
      EXPECT_EQ(pc::reply_type_of(row.type), hit->second);
      ++paired;
    } else {
      EXPECT_EQ(pc::reply_type_of(row.type), std::nullopt);
    }
  }
  // Each table row can match at most one pair, so the totals agree only if all 22 pairs were
  // reached. A pair repeated by its request type would otherwise hide behind the first match and
  // go unchecked.
  EXPECT_EQ(paired, std::size(pairs));
}

// ---------------------------------------------------------------------------------------
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Pins the output byte for byte: key order, no spaces, explicit null for an absent request id, and
// the escaping inside strings.
TEST(EnvelopeWriting, SixKeysInOrderWithoutWhitespace) {
  Message m;
  m.message_type = MessageType::ConnectionAdded;
  m.src = pc::Source::plugin(pc::PluginId("p\"1"));
  m.dst = pc::Destination::broadcast();
  m.timestamp = -1;
  // The keys are given as name, connection_id but expected as connection_id, name, because
  // nlohmann's default object keeps its keys sorted. The value mixes a slash, a multi-byte UTF-8
  // character and a newline to exercise escaping.
  m.payload = json{{"name", "n / \xe3\x81\x82\n"}, {"connection_id", "c"}};
  // Only the quote and the newline are escaped; the slash and the UTF-8 bytes go out as they are.
  // The expected text leaves the raw literal for the three bytes, since a raw literal would keep
  // the \x sequences as plain characters, while the \n inside it is meant to be a backslash and an
  // n.
  EXPECT_EQ(pc::write_message_json(m),
            R"({"type":"connection-added","src":"p\"1","dst":"broadcast","request_id":null,"timestamp":-1,)"
            R"("payload":{"connection_id":"c","name":"n / )" "\xe3\x81\x82" R"(\n"}})");
  m.request_id = pc::Uuid::parse(kId).value();
  m.payload = nullptr;
  std::string out = "prefix:";
  // This overload appends to the string and must leave what is already there, which the prefix
  // makes visible.
  pc::write_message_json(m, out);
  EXPECT_EQ(out, fmt::format(R"(prefix:{{"type":"connection-added","src":"p\"1","dst":"broadcast",)"
                             R"("request_id":"{}","timestamp":-1,"payload":null}})",
                             kId));
  // Dropping the seven characters of "prefix:" leaves the bare envelope, which the generic
  // to_json_text must reproduce exactly.
  EXPECT_EQ(pc::to_json_text(m).value(), out.substr(7));
}

// The received form reads every text as the envelope does: once its payload is parsed,
// the same message, or else the same error.
void expect_received_form_reads_alike(const std::string& text) {
  // Both readers get the same text. They differ in when the payload is parsed, so the comparison
  // has to go through parse_received_payload before the two results can be equal.
  auto message = pc::read_message_json(text);
  auto received = pc::read_received_message_json(text);
  // A fatal assertion in a helper leaves only the helper. The calling test goes on with its next
  // case, and the caller's SCOPED_TRACE names the text that failed.
  ASSERT_EQ(received.has_value(), message.has_value());
  if (!message) {
    EXPECT_EQ(received.error().text, message.error().text);
    EXPECT_EQ(received.error().kind, message.error().kind);
    return;
  }
  auto parsed = pc::parse_received_payload(*received);
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(*parsed, *message);
  // Also covers the opposite direction: a message turned into the received form and parsed again
  // must come back equal to the original.
  auto back = pc::parse_received_payload(pc::as_received(*message));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *message);
}

// Reads several spellings of one message and writes each back. Comparing the written text shows
// that the differences in spelling are gone after reading.
TEST(EnvelopeReading, AcceptedShapes) {
  // The form the writer produces: fixed key order, lower-case hyphenated UUID, sorted payload
  // keys.
  const std::string canonical = fmt::format(
      R"({{"type":"connect","src":"p","dst":"core","request_id":"{}","timestamp":5,"payload":{{"a":1,"b":[null]}}}})",
      kId);
  struct Case {
    std::string text;
    std::string written;  // empty: same as canonical
  };
  // In order: the canonical text; surrounding whitespace, reversed keys, an unknown version key
  // and a braced upper-case UUID; a positional array with a URN-style UUID; the type as a one-key
  // map, a UUID without hyphens and a repeated payload key, where the later "a":1 replaces "a":0;
  // a missing request_id, read as null; and the smallest 64-bit timestamp with a payload that is
  // not an object.
  const Case cases[] = {
      {canonical, ""},
      {fmt::format(" \r\n\t{{\"payload\":{{\"b\":[null],\"a\":1}},\"timestamp\":5,\"request_id\":\"{{{}}}\","
                   "\"dst\":\"core\",\"src\":\"p\",\"version\":[1,{{}}],\"type\":\"connect\"}}\n ",
                   "67E55044-10B1-426F-9247-BB680E5FE0C8"),
       ""},
      {fmt::format(R"(["connect","p","core","urn:uuid:{}",5,{{"a":1,"b":[null]}}])", kId), ""},
      {fmt::format(R"({{"type":{{"connect":null}},"src":"p","dst":"core","request_id":"{}","timestamp":5,)"
                   R"("payload":{{"a":0,"b":[null],"a":1}}}})",
                   "67e5504410b1426f9247bb680e5fe0c8"),
       ""},
      {R"({"type":"connect","src":"p","dst":"core","timestamp":5,"payload":null})",
       R"({"type":"connect","src":"p","dst":"core","request_id":null,"timestamp":5,"payload":null})"},
      {R"({"type":"connect","src":"p","dst":"core","request_id":null,"timestamp":-9223372036854775808,"payload":1.5})",
       R"({"type":"connect","src":"p","dst":"core","request_id":null,"timestamp":-9223372036854775808,"payload":1.5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = pc::read_message_json(c.text);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(pc::write_message_json(*m), c.written.empty() ? canonical : c.written);
    // The overload taking raw bytes must give the same message as the one taking text.
    auto from_bytes = pc::read_message_json(std::as_bytes(std::span(c.text)));
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(*from_bytes, *m);
    expect_received_form_reads_alike(c.text);
  }
}

// Source and destination share their text form but not their reserved words, so each text is read
// in both places at once.
TEST(EnvelopeReading, EndpointTextRules) {
  struct Case {
    std::string_view text;
    pc::Source::Kind src;
    pc::Destination::Kind dst;
  };
  using S = pc::Source::Kind;
  using D = pc::Destination::Kind;
  // "core" is reserved at both ends, while "broadcast" is reserved only as a destination and is an
  // ordinary plugin id as a source. Other case, a leading space or an empty text makes a plugin id
  // and is not an error.
  const Case cases[] = {
      {"core", S::Core, D::Core},         {"broadcast", S::Plugin, D::Broadcast}, {"Core", S::Plugin, D::Plugin},
      {"BROADCAST", S::Plugin, D::Plugin}, {"", S::Plugin, D::Plugin},             {" core", S::Plugin, D::Plugin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = pc::read_message_json(fmt::format(R"({{"type":"connect","src":"{0}","dst":"{0}","timestamp":0,"payload":0}})", c.text));
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->src.kind(), c.src);
    EXPECT_EQ(m->dst.kind(), c.dst);
    // Whatever kind was chosen, text() must return the spelling that was read, so "Core" stays
    // "Core" and is not normalised.
    EXPECT_EQ(m->src.text(), c.text);
    EXPECT_EQ(m->dst.text(), c.text);
  }
}

// The arguments are raw JSON fragments, so a string has to bring its own quotes. Expected columns
// follow from the fixed parts: the type value starts at column 9, and with "connect" as the type
// the request id starts at column 55. With a null request id the timestamp then starts at column
// 72.
std::string envelope(std::string_view type, std::string_view request_id, std::string_view timestamp) {
  return fmt::format(R"({{"type":{},"src":"p","dst":"core","request_id":{},"timestamp":{},"payload":null}})", type,
                     request_id, timestamp);
}

// Leaves out request_id, which is optional, so the payload starts at column 66. For example, the
// closing brace in {"a":} is its sixth character and is reported at column 71.
std::string payload_envelope(std::string_view payload) {
  return fmt::format(R"({{"type":"connect","src":"p","dst":"core","timestamp":0,"payload":{}}})", payload);
}

// Compares the full error text including line and column, so any change to the wording, to the
// order of checks or to how columns are counted shows up here.
TEST(EnvelopeReading, Errors) {
  struct Case {
    std::string text, error;
  };
  const std::string all_names_tail = ", `main-window-state-ack`, `main-window-state-changed`";
  // Some rows depend on the order of checks. With both type and dst missing, type is reported. A
  // repeated key is reported as soon as it is met, at the colon after it, even when required
  // fields are still missing. For timestamps, 9223372036854775808 is one above the i64 maximum and
  // stays an integer with an invalid value, whereas -9223372036854775809 and -0 are reported as
  // floating point.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\"connect\"", "invalid type: string \"connect\", expected struct Message at line 1 column 9"},
      {"5", "invalid type: integer `5`, expected struct Message at line 1 column 1"},
      {"null", "invalid type: null, expected struct Message at line 1 column 4"},
      {R"({"type":"connect","src":"p","dst":"core","timestamp":0})", "missing field `payload` at line 1 column 55"},
      {R"({"src":"p","timestamp":0,"payload":0})", "missing field `type` at line 1 column 37"},
      {R"({"Type":"connect","src":"p","dst":"core","timestamp":0,"payload":0})",
       "missing field `type` at line 1 column 67"},
      {R"({"type":"connect","src":"p","src":"p","dst":"core","timestamp":0,"payload":0})",
       "duplicate field `src` at line 1 column 34"},
      {R"({"type":"connect","type":"connect"})", "duplicate field `type` at line 1 column 25"},
      {R"({"payload":1,"payload":1})", "duplicate field `payload` at line 1 column 23"},
      {envelope("5", "null", "0"), "expected value at line 1 column 9"},
      {envelope("true", "null", "0"), "expected value at line 1 column 9"},
      {envelope("null", "null", "0"), "expected value at line 1 column 9"},
      {envelope(R"(["connect"])", "null", "0"), "expected value at line 1 column 9"},
      {envelope(R"({"connect":true})", "null", "0"), "invalid type: boolean `true`, expected unit variant at line 1 column 23"},
      {envelope(R"({"connect":null,"x":null})", "null", "0"), "expected `}` at line 1 column 28"},
      {envelope(R"({})", "null", "0"), "invalid value: map, expected map with a single key at line 1 column 10"},
      {R"({"type":"connect","src":5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"type":"connect","src":"p","dst":null})", "invalid type: null, expected a string at line 1 column 38"},
      {envelope(R"("connect")", R"("nope")", "0"),
       "UUID parsing failed: invalid character \"n\" at position 1 at line 1 column 60"},
      {envelope(R"("connect")", "5", "0"),
       "invalid type: integer `5`, expected a formatted UUID string at line 1 column 55"},
      {envelope(R"("connect")", "null", "1.0"), "invalid type: floating point `1.0`, expected i64 at line 1 column 74"},
      {envelope(R"("connect")", "null", R"("1")"), "invalid type: string \"1\", expected i64 at line 1 column 74"},
      {envelope(R"("connect")", "null", "-0"), "invalid type: floating point `-0.0`, expected i64 at line 1 column 73"},
      {envelope(R"("connect")", "null", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 90"},
      {envelope(R"("connect")", "null", "-9223372036854775809"),
       "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 91"},
      {R"(["connect","p","core",null,0])", "invalid length 5, expected struct Message with 6 elements at line 1 column 29"},
      {R"(["connect","p","core",null,0,null,7])", "trailing characters at line 1 column 35"},
      {R"(["connect","p","core",0,null])", "invalid type: integer `0`, expected a formatted UUID string at line 1 column 23"},
      {envelope(R"("connect")", "null", "0") + " x", "trailing characters at line 1 column 90"},
      {"{\"type\":\"connect\",\"src\":\"\xff\"}", "invalid unicode code point at line 1 column 26"},
      {payload_envelope(R"({"a":})"), "expected value at line 1 column 71"},
      {payload_envelope(R"([1,])"), "trailing comma at line 1 column 69"},
      {payload_envelope("\"\xc3\""), "invalid unicode code point at line 1 column 67"},
      {payload_envelope(R"({"a":1 "b":2})"), "expected `,` or `}` at line 1 column 73"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = pc::read_message_json(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text, c.error);
    // The received form must fail with the same text and kind, including for the rows whose fault
    // lies inside the payload. Putting off payload parsing must not put off its errors.
    expect_received_form_reads_alike(c.text);
  }
  // Kept out of the table because this message lists every type name; checking its start and its
  // end, with the position, is enough.
  auto unknown = pc::read_message_json(envelope(R"("Connect")", "null", "0"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text.starts_with("unknown variant `Connect`, expected one of: `plugin-hello`, "));
  EXPECT_TRUE(unknown.error().text.ends_with(all_names_tail + " at line 1 column 17"));
}

// The envelope object takes one level itself, so a payload of 126 nested arrays makes 127 levels
// and is read, while 127 makes 128 and is refused.
TEST(EnvelopeReading, DepthLimitCountsTheEnvelope) {
  auto with_payload = [](std::size_t depth) {
    return R"({"type":"connect","src":"p","dst":"core","timestamp":0,"payload":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(pc::read_message_json(with_payload(126)));
  EXPECT_EQ(pc::read_message_json(with_payload(127)).error().kind, pc::CodecErrorKind::RecursionLimit);
  for (const std::size_t depth : {126, 127}) {
    expect_received_form_reads_alike(with_payload(depth));
    // A payload kept apart reads exactly when the envelope around it does.
    const std::string payload = std::string(depth, '[') + std::string(depth, ']');
    // The payload text alone has one level less than the full message, yet it must be refused at
    // the same depth. Otherwise a payload could be accepted by itself and then fail once placed in
    // an envelope.
    EXPECT_EQ(pc::payload_value_from_text(payload).has_value(), pc::read_message_json(with_payload(depth)).has_value())
        << depth;
  }
  expect_received_form_reads_alike(R"({"type":"connect","src":"p","dst":"core","timestamp":0,"payload":{"a":[{}]}})" +
                                   std::string(""));
  // Unknown keys are skipped beyond the limit.
  const std::string deep = R"({"x":)" + std::string(500, '[') + std::string(500, ']') +
                           R"(,"type":"connect","src":"p","dst":"core","timestamp":0,"payload":0})";
  // The 500 levels sit under a key the envelope does not know, and ahead of the real fields, so
  // reading must also resume correctly after the skipped value.
  EXPECT_TRUE(pc::read_message_json(deep));
}

// ---------------------------------------------------------------------------------------
TEST(Constructors, RequestsNotificationsAndReplies) {
  // Taken before the message is built, so that its timestamp can be bracketed between two clock
  // readings without assuming an exact value.
  const auto before = pc::unix_time_now();
  const Message request = Message::new_(MessageType::GetSettings, pc::Source::core(),
                                        pc::Destination::plugin(pc::PluginId("p")), json::object());
  ASSERT_TRUE(request.request_id);
  // Version 4 is the random kind of UUID. The check further down that a second request gets a
  // different id relies on this.
  EXPECT_EQ(request.request_id->version(), 4U);
  EXPECT_GE(request.timestamp, before);
  EXPECT_LE(request.timestamp, pc::unix_time_now());
  // A notification expects no answer, so it carries no request id; that is the difference from
  // new_ checked here.
  const Message note = Message::notify(MessageType::Connected, pc::Source::core(), pc::Destination::broadcast(), 1);
  EXPECT_FALSE(note.request_id);
  EXPECT_NE(Message::new_(MessageType::GetSettings, pc::Source::core(), pc::Destination::core(), 1).request_id,
            request.request_id);
}

// A reply goes back to the sender and comes from the endpoint that was addressed. A broadcast has
// no single endpoint to answer as, so its reply comes from core.
TEST(Constructors, ReplySwapsTheEnds) {
  struct Case {
    std::string_view src, dst;
    std::string_view reply_src, reply_dst;
  };
  // In the last row the sender is a plugin whose id happens to be "broadcast". The reply must go
  // to that plugin alone and must not turn into a real broadcast.
  const Case cases[] = {
      {"p", "broadcast", "core", "p"},
      {"p", "core", "core", "p"},
      {"a", "b", "b", "a"},
      {"core", "b", "b", "core"},
      {"broadcast", "core", "core", "broadcast"},
  };
  // Runs every row with and without a request id, since the reply has to copy either state
  // unchanged.
  for (const bool with_id : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} -> {} {}", c.src, c.dst, with_id));
      auto received = pc::read_message_json(fmt::format(
          R"({{"type":"get-settings","src":"{}","dst":"{}","request_id":{},"timestamp":1,"payload":null}})", c.src,
          c.dst, with_id ? "\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"" : "null"));
      ASSERT_TRUE(received) << received.error().text;
      const Message reply = Message::reply(*received, MessageType::SettingsData, json{{"k", 1}});
      EXPECT_EQ(reply.message_type, MessageType::SettingsData);
      EXPECT_EQ(reply.src.text(), c.reply_src);
      EXPECT_EQ(reply.dst.text(), c.reply_dst);
      EXPECT_EQ(reply.src.is_core(), c.reply_src == "core");
      // The text alone cannot tell a plugin called "broadcast" from the broadcast destination, so
      // the kind is checked too: anything other than core must be a plugin.
      EXPECT_EQ(reply.dst.kind() == pc::Destination::Kind::Plugin, c.reply_dst != "core");
      EXPECT_EQ(reply.request_id, received->request_id);
      // The id arrives braced and in upper case but is written in lower case with hyphens only, so
      // finding this form shows that the reply holds the parsed value and not the original text.
      EXPECT_EQ(pc::write_message_json(reply).find("67e55044-10b1-426f-9247-bb680e5fe0c8") != std::string::npos,
                with_id);
    }
  }
}

// ---------------------------------------------------------------------------------------
TEST(DebugText, FormsOfEachType) {
  EXPECT_EQ(fmt::format("{}", pc::Source::core()), "Core");
  // The id is printed as a quoted string with its inner quote escaped, so an unusual id cannot
  // blur where the field ends.
  EXPECT_EQ(fmt::format("{}", pc::Source::plugin(pc::PluginId("a\"b"))), R"(Plugin { plugin_id: PluginId("a\"b") })");
  EXPECT_EQ(fmt::format("{}", pc::Destination::broadcast()), "Broadcast");
  EXPECT_EQ(fmt::format("{}", pc::Destination::core()), "Core");
  EXPECT_EQ(fmt::format("{}", pc::BrowserId("chrome")), R"(BrowserId("chrome"))");
  EXPECT_EQ(pc::debug_text(std::optional<pc::Uuid>{}), "None");
  EXPECT_EQ(pc::debug_text(std::optional<pc::Uuid>{pc::Uuid::parse(kId).value()}), fmt::format("Some({})", kId));

  Message m = Message::notify(MessageType::PluginHello, pc::Source::plugin(pc::PluginId("p")),
                              pc::Destination::core(), json{{"name", "n"}});
  // Replaces the clock value set by notify, so that the expected text below can be fixed.
  m.timestamp = 42;
  EXPECT_EQ(fmt::format("{}", m),
            R"(Message { message_type: PluginHello, src: Plugin { plugin_id: PluginId("p") }, dst: Core, )"
            R"(request_id: None, timestamp: 42, payload: {"name":"n"} })");
}

// Checks that masking removes the marked values and leaves ordinary neighbours readable, both in
// the payload text and in a formatted message.
TEST(DebugText, SecretsNeverShow) {
  // The same marker value appears under several spellings: a capitalised key, a camel-case key, a
  // snake-case key, a cookie key, and cookie-like objects inside arrays. One search for the marker
  // then covers them all.
  const json payload = json::parse(R"({
    "cookies": [{"name": "sid", "value": "S3CR3T", "domain": ".x"}],
    "list": [{"name": "sid", "value": "S3CR3T", "domain": ".x", "path": "/"}],
    "account": {"Password": "S3CR3T", "accessToken": "S3CR3T", "client_secret": "S3CR3T", "user": "u"},
    "set_cookie": "S3CR3T",
    "url": "https://x"
  })");
  const std::string text = pc::redacted_payload_text(payload);
  EXPECT_EQ(text.find("S3CR3T"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("user":"u")"), std::string::npos);
  EXPECT_NE(text.find(R"("url":"https://x")"), std::string::npos);
  // The array sits under the ordinary key "list" but holds a cookie-like object. It is replaced as
  // a whole by one string, not masked field by field, so the cookie's name and domain go too.
  EXPECT_NE(text.find(R"("list":"<redacted>")"), std::string::npos);
  const Message m = Message::notify(MessageType::GetCookieAck, pc::Source::core(), pc::Destination::core(), payload);
  // Formatting a whole message must mask its payload as well, because this is the form that ends
  // up wherever a message is printed.
  EXPECT_EQ(fmt::format("{}", m).find("S3CR3T"), std::string::npos);
}

}  // namespace
