/*
 * Defines the closed set of message kinds and ties each to its wire text purely by position: an
 * enumerator's number is the index of its string in the name table. The functions declared below
 * translate between kind, wire name and debug name, and map a request to the kind of its reply.
 * The traits specialisation at the end hands the same table to the generic enum codec, which the
 * message envelope uses for its "type" member, so there is one list of wire strings to maintain.
 */
#pragma once
// The 75 kinds of plugin message, in index order. Each has a wire name (the envelope's
// "type") and a debug name (log records, the reason of plugin-error).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "plx/common/codec/enum.hpp"

namespace plx::common {

// No enumerator has an explicit value, so numbering runs from 0 to 74 in declaration order.
// Inserting or moving one shifts all those after it, and the name table must change in the same
// place.
enum class MessageType : std::uint8_t {
  // Index 0, so a value-initialised MessageType is this kind; no enumerator stands for "unset".
  PluginHello,
  PluginHelloAck,
  PluginAdded,
  PluginRemoved,
  PluginError,
  // Neighbours are not always request and reply: GetPlugins is 5 and the next, GetBrowserPlugin,
  // is 6. Use reply_type_of rather than adding one.
  GetPlugins,
  GetBrowserPlugin,
  GetBrowserPluginAck,
  GetCookie,
  GetCookieAck,
  AddConnection,
  ConnectionAdded,
  ConnectionAddFailed,
  RemoveConnection,
  ConnectionRemoved,
  ConnectionRemoveFailed,
  RenameConnection,
  ConnectionUpdated,
  ReorderConnections,
  ConnectionsReordered,
  Connect,
  Connected,
  ConnectFailed,
  Disconnect,
  Disconnected,
  DisconnectFailed,
  GetConnectionStatus,
  GetConnectionInputSchema,
  ConnectionInputSchema,
  CommentReceived,
  SendComment,
  GetSendCommentSchema,
  SendCommentSchema,
  StreamMetadata,
  UpdateCommentEmotes,
  LogEntry,
  GetAppName,
  GetAppVersion,
  GetUserAgent,
  GetUserAgentAck,
  GetLogsDir,
  LogsDirAck,
  GetPluginsDir,
  PluginsDirAck,
  GetSettingsDir,
  SettingsDirAck,
  AddSite,
  AddSiteAck,
  GetSites,
  GetSitesAck,
  AddBrowser,
  AddBrowserAck,
  RemoveBrowser,
  GetBrowsers,
  GetBrowsersAck,
  UpdateConnectionSettings,
  GetSettingsSchema,
  SettingsSchema,
  GetSettings,
  SettingsData,
  UpdateSettings,
  UpdateConnectionAccount,
  FetchAccountInfo,
  UpdateConnectionCommentAvailability,
  CanHandleUrl,
  CanHandleUrlResult,
  DetectUrl,
  DetectUrlAck,
  GetConnections,
  SetSiteNgUsers,
  SetUserNickname,
  ShowPluginWindow,
  GetMainWindowState,
  MainWindowStateAck,
  // Index 74, which is message_type_count - 1.
  MainWindowStateChanged,
};

// Written by hand, not derived from the enum, so it has to grow with it.
inline constexpr std::size_t message_type_count = 75;

// Entry 8, "get-cookie", belongs to GetCookie, the enumerator with value 8. Too many strings fail
// to compile, but too few compile and leave empty names at the end, and two swapped strings also
// go unnoticed by the compiler.
inline constexpr std::array<std::string_view, message_type_count> message_type_wire_names = {
    "plugin-hello",
    "plugin-hello-ack",
    "plugin-added",
    "plugin-removed",
    "plugin-error",
    "get-plugins",
    "get-browser-plugin",
    "get-browser-plugin-ack",
    "get-cookie",
    "get-cookie-ack",
    "add-connection",
    "connection-added",
    "connection-add-failed",
    "remove-connection",
    "connection-removed",
    "connection-remove-failed",
    "rename-connection",
    "connection-updated",
    "reorder-connections",
    "connections-reordered",
    "connect",
    "connected",
    "connect-failed",
    "disconnect",
    "disconnected",
    "disconnect-failed",
    "get-connection-status",
    "get-connection-input-schema",
    "connection-input-schema",
    "comment-received",
    "send-comment",
    "get-send-comment-schema",
    "send-comment-schema",
    "stream-metadata",
    "update-comment-emotes",
    "log-entry",
    "get-app-name",
    "get-app-version",
    "get-user-agent",
    "get-user-agent-ack",
    "get-logs-dir",
    "logs-dir-ack",
    "get-plugins-dir",
    "plugins-dir-ack",
    "get-settings-dir",
    "settings-dir-ack",
    "add-site",
    "add-site-ack",
    "get-sites",
    "get-sites-ack",
    "add-browser",
    "add-browser-ack",
    "remove-browser",
    "get-browsers",
    "get-browsers-ack",
    "update-connection-settings",
    "get-settings-schema",
    "settings-schema",
    "get-settings",
    "settings-data",
    "update-settings",
    "update-connection-account",
    "fetch-account-info",
    "update-connection-comment-availability",
    "can-handle-url",
    "can-handle-url-result",
    "detect-url",
    "detect-url-ack",
    "get-connections",
    "set-site-ng-users",
    "set-user-nickname",
    "show-plugin-window",
    "get-main-window-state",
    "main-window-state-ack",
    "main-window-state-changed",
};

// The wire name, such as "plugin-hello-ack".
std::string_view message_type_name(MessageType type) noexcept;
// The kind whose wire name equals `name` exactly; otherwise the unknown-variant error
// listing all wire names in index order.
CodecResult<MessageType> message_type_from_name(std::string_view name);
// The debug name, such as "PluginHelloAck".
std::string_view message_type_debug_name(MessageType type) noexcept;
// The kind of the reply to a request of this kind, or none for kinds the core answers
// with plugin-error.
std::optional<MessageType> reply_type_of(MessageType request) noexcept;

// Must be declared before anything instantiates EnumTraits for MessageType.
template <>
struct EnumTraits<MessageType> {
  static constexpr std::string_view name = "MessageType";
  // A reference to the table, not a copy.
  static constexpr const auto& texts = message_type_wire_names;
};

}  // namespace plx::common
