/*
 * Gives message types their names and pairs requests with the type that answers them. The two name
 * conversions rely on the shared enum helpers, while the debug names come from a table indexed by
 * the numeric value of the enumerator. reply_type_of is a plain lookup and keeps no state.
 */
#include "plx/common/message_type.hpp"

namespace plx::common {

namespace {
// The entries must stand in the order of the MessageType enumerators, counted from 0. A surplus
// entry fails to compile, but a missing one leaves an empty name at the end, and one out of place
// silently gives wrong names to the types it shifts.
constexpr std::array<std::string_view, message_type_count> kDebugNames = {
    "PluginHello",
    "PluginHelloAck",
    "PluginAdded",
    "PluginRemoved",
    "PluginError",
    "GetPlugins",
    "GetBrowserPlugin",
    "GetBrowserPluginAck",
    "GetCookie",
    "GetCookieAck",
    "AddConnection",
    "ConnectionAdded",
    "ConnectionAddFailed",
    "RemoveConnection",
    "ConnectionRemoved",
    "ConnectionRemoveFailed",
    "RenameConnection",
    "ConnectionUpdated",
    "ReorderConnections",
    "ConnectionsReordered",
    "Connect",
    "Connected",
    "ConnectFailed",
    "Disconnect",
    "Disconnected",
    "DisconnectFailed",
    "GetConnectionStatus",
    "GetConnectionInputSchema",
    "ConnectionInputSchema",
    "CommentReceived",
    "SendComment",
    "GetSendCommentSchema",
    "SendCommentSchema",
    "StreamMetadata",
    "UpdateCommentEmotes",
    "LogEntry",
    "GetAppName",
    "GetAppVersion",
    "GetUserAgent",
    "GetUserAgentAck",
    "GetLogsDir",
    "LogsDirAck",
    "GetPluginsDir",
    "PluginsDirAck",
    "GetSettingsDir",
    "SettingsDirAck",
    "AddSite",
    "AddSiteAck",
    "GetSites",
    "GetSitesAck",
    "AddBrowser",
    "AddBrowserAck",
    "RemoveBrowser",
    "GetBrowsers",
    "GetBrowsersAck",
    "UpdateConnectionSettings",
    "GetSettingsSchema",
    "SettingsSchema",
    "GetSettings",
    "SettingsData",
    "UpdateSettings",
    "UpdateConnectionAccount",
    "FetchAccountInfo",
    "UpdateConnectionCommentAvailability",
    "CanHandleUrl",
    "CanHandleUrlResult",
    "DetectUrl",
    "DetectUrlAck",
    "GetConnections",
    "SetSiteNgUsers",
    "SetUserNickname",
    "ShowPluginWindow",
    "GetMainWindowState",
    "MainWindowStateAck",
    "MainWindowStateChanged",
};
}  // namespace

std::string_view message_type_name(MessageType type) noexcept { return enum_text(type); }

CodecResult<MessageType> message_type_from_name(std::string_view name) { return enum_from_text<MessageType>(name); }

std::string_view message_type_debug_name(MessageType type) noexcept {
  // A value outside the table, even a negative one, which becomes a huge index, yields an empty
  // view rather than a read past the end.
  const auto i = static_cast<std::size_t>(type);
  return i < kDebugNames.size() ? kDebugNames[i] : std::string_view{};
}

// Gives the type of a successful answer: AddConnection maps to ConnectionAdded, though a
// ConnectionAddFailed type exists too. An empty result means that no reply is paired with the type
// here, as for CommentReceived or for replies such as PluginHelloAck.
std::optional<MessageType> reply_type_of(MessageType request) noexcept {
  using T = MessageType;
  switch (request) {
    case T::PluginHello: return T::PluginHelloAck;
    // The answer carries the request's own type, as it does for RenameConnection, UpdateSettings
    // and GetConnections below, so the type alone cannot tell such a request from its reply.
    case T::GetPlugins: return T::GetPlugins;
    case T::GetBrowserPlugin: return T::GetBrowserPluginAck;
    case T::GetCookie: return T::GetCookieAck;
    case T::AddConnection: return T::ConnectionAdded;
    case T::RenameConnection: return T::RenameConnection;
    case T::GetConnectionInputSchema: return T::ConnectionInputSchema;
    case T::GetSendCommentSchema: return T::SendCommentSchema;
    case T::GetUserAgent: return T::GetUserAgentAck;
    case T::GetLogsDir: return T::LogsDirAck;
    case T::GetPluginsDir: return T::PluginsDirAck;
    case T::GetSettingsDir: return T::SettingsDirAck;
    case T::AddSite: return T::AddSiteAck;
    case T::AddBrowser: return T::AddBrowserAck;
    case T::GetBrowsers: return T::GetBrowsersAck;
    case T::GetSettingsSchema: return T::SettingsSchema;
    case T::GetSettings: return T::SettingsData;
    case T::UpdateSettings: return T::UpdateSettings;
    case T::CanHandleUrl: return T::CanHandleUrlResult;
    case T::DetectUrl: return T::DetectUrlAck;
    case T::GetConnections: return T::GetConnections;
    case T::GetMainWindowState: return T::MainWindowStateAck;
    // A new enumerator lands here without a compiler warning, so a request that expects an answer
    // needs its own case above.
    default: return std::nullopt;
  }
}

}  // namespace plx::common
