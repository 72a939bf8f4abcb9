#pragma once
// Payloads by which logical plugins greet the core, leave it, learn of each other, hand
// over log records, and ask the core for its folders, its User-Agent text and the state of
// the main window.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/common/codec.hpp"
#include "plx/common/payload/payload_codec.hpp"

namespace plx::common {

// The one message schema version this host speaks, and the one a greeting without
// "message_schema_version" speaks.
inline constexpr std::uint32_t kMessageSchemaVersion = 1;

// plugin-hello. Only the first four fields are needed, in an array too; the greeting the
// recorder writes carries every key, absent ones as null.
struct PluginHelloPayload {
  std::string name{};
  std::string plugin_id{};
  std::vector<std::string> role{};
  std::string api_version{};
  std::optional<nlohmann::json> send_comment_schema{};
  std::uint32_t message_schema_version = kMessageSchemaVersion;
  std::optional<std::string> log_target{};
  std::optional<std::string> plugin_version{};

  friend bool operator==(const PluginHelloPayload&, const PluginHelloPayload&) = default;

  static constexpr std::string_view json_name = "PluginHelloPayload";
  static constexpr auto json_fields = std::tuple{
      field("name", &PluginHelloPayload::name),
      field("plugin_id", &PluginHelloPayload::plugin_id),
      field("role", &PluginHelloPayload::role),
      field("api_version", &PluginHelloPayload::api_version),
      defaulted_field("send_comment_schema", &PluginHelloPayload::send_comment_schema)
          .null_when_absent(),
      defaulted_field("message_schema_version", &PluginHelloPayload::message_schema_version,
                      [] { return kMessageSchemaVersion; }),
      defaulted_field("log_target", &PluginHelloPayload::log_target).null_when_absent(),
      defaulted_field("plugin_version", &PluginHelloPayload::plugin_version).null_when_absent(),
  };
};

struct PluginHelloAckPayload {
  std::string plugin_id{};

  friend bool operator==(const PluginHelloAckPayload&, const PluginHelloAckPayload&) = default;

  static constexpr std::string_view json_name = "PluginHelloAckPayload";
  static constexpr auto json_fields =
      std::tuple{field("plugin_id", &PluginHelloAckPayload::plugin_id)};
};

struct PluginAddedPayload {
  std::string name{};
  std::string plugin_id{};
  std::vector<std::string> role{};
  std::string api_version{};

  friend bool operator==(const PluginAddedPayload&, const PluginAddedPayload&) = default;

  static constexpr std::string_view json_name = "PluginAddedPayload";
  static constexpr auto json_fields = std::tuple{
      field("name", &PluginAddedPayload::name),
      field("plugin_id", &PluginAddedPayload::plugin_id),
      field("role", &PluginAddedPayload::role),
      field("api_version", &PluginAddedPayload::api_version),
  };
};

// The reply to get-plugins: every known logical plugin, in no particular order.
struct GetPluginsReplyPayload {
  std::vector<PluginAddedPayload> plugins{};

  friend bool operator==(const GetPluginsReplyPayload&, const GetPluginsReplyPayload&) = default;

  static constexpr std::string_view json_name = "GetPluginsReplyPayload";
  static constexpr auto json_fields =
      std::tuple{field("plugins", &GetPluginsReplyPayload::plugins)};
};

struct PluginRemovedPayload {
  std::string plugin_id{};

  friend bool operator==(const PluginRemovedPayload&, const PluginRemovedPayload&) = default;

  static constexpr std::string_view json_name = "PluginRemovedPayload";
  static constexpr auto json_fields =
      std::tuple{field("plugin_id", &PluginRemovedPayload::plugin_id)};
};

struct PluginErrorPayload {
  std::string reason{};

  friend bool operator==(const PluginErrorPayload&, const PluginErrorPayload&) = default;

  static constexpr std::string_view json_name = "PluginErrorPayload";
  static constexpr auto json_fields = std::tuple{field("reason", &PluginErrorPayload::reason)};
};

// logs-dir-ack, plugins-dir-ack and settings-dir-ack; the path is empty when the host holds
// no such folder.
struct LogsDirAckPayload {
  std::string path{};

  friend bool operator==(const LogsDirAckPayload&, const LogsDirAckPayload&) = default;

  static constexpr std::string_view json_name = "LogsDirAckPayload";
  static constexpr auto json_fields = std::tuple{field("path", &LogsDirAckPayload::path)};
};

struct GetUserAgentAckPayload {
  std::string user_agent{};

  friend bool operator==(const GetUserAgentAckPayload&, const GetUserAgentAckPayload&) = default;

  static constexpr std::string_view json_name = "GetUserAgentAckPayload";
  static constexpr auto json_fields =
      std::tuple{field("user_agent", &GetUserAgentAckPayload::user_agent)};
};

// log-entry. The level is kept as sent; the host files a text it does not know as trace.
// The array shape needs the first five elements, null for an absent field; the build
// profile may be left off at the end.
struct LogEntryPayload {
  std::string level{};
  std::string message{};
  std::optional<nlohmann::json> context{};
  std::optional<Uuid> connection_id{};
  std::optional<std::string> plugin_version{};
  std::optional<std::string> plugin_build_profile{};

  friend bool operator==(const LogEntryPayload&, const LogEntryPayload&) = default;

  static constexpr std::string_view json_name = "LogEntryPayload";
  static constexpr auto json_fields = std::tuple{
      field("level", &LogEntryPayload::level),
      field("message", &LogEntryPayload::message),
      optional_field("context", &LogEntryPayload::context),
      defaulted_field("connection_id", &LogEntryPayload::connection_id).omit_when_absent(),
      optional_field("plugin_version", &LogEntryPayload::plugin_version),
      defaulted_field("plugin_build_profile", &LogEntryPayload::plugin_build_profile).omit_when_absent(),
  };
};

// Position and size in physical pixels; the position may be negative.
struct MainWindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool always_on_top = false;

  friend bool operator==(const MainWindowState&, const MainWindowState&) = default;

  static constexpr std::string_view json_name = "MainWindowState";
  static constexpr auto json_fields = std::tuple{
      field("x", &MainWindowState::x),
      field("y", &MainWindowState::y),
      field("width", &MainWindowState::width),
      field("height", &MainWindowState::height),
      field("maximized", &MainWindowState::maximized),
      field("always_on_top", &MainWindowState::always_on_top),
  };
};

struct MainWindowStateChangedPayload {
  MainWindowState state{};

  friend bool operator==(const MainWindowStateChangedPayload&,
                         const MainWindowStateChangedPayload&) = default;

  static constexpr std::string_view json_name = "MainWindowStateChangedPayload";
  static constexpr auto json_fields = std::tuple{
      field("state", &MainWindowStateChangedPayload::state)};
};

// "state" is always written, as null before the host has reported any state.
struct MainWindowStateAckPayload {
  std::optional<MainWindowState> state{};

  friend bool operator==(const MainWindowStateAckPayload&,
                         const MainWindowStateAckPayload&) = default;

  static constexpr std::string_view json_name = "MainWindowStateAckPayload";
  static constexpr auto json_fields = std::tuple{
      field("state", &MainWindowStateAckPayload::state)};
};

}  // namespace plx::common
