#pragma once
// Payloads that carry the life of a connection: adding, removing, renaming, updating,
// reordering, connecting, disconnecting and listing it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/common/codec.hpp"
#include "plx/common/payload/payload_codec.hpp"
#include "plx/common/payload/record_name.hpp"

namespace plx::common {

// add-connection. An absent name lets the core choose one; [] and [null] read as absent.
struct AddConnectionPayload {
  std::optional<std::string> name{};

  friend bool operator==(const AddConnectionPayload&, const AddConnectionPayload&) = default;

  static constexpr std::string_view json_name = "AddConnectionPayload";
  static constexpr auto json_fields = std::tuple{
      defaulted_field("name", &AddConnectionPayload::name).omit_when_absent(),
  };
};

// A connection by its id and display name.
template <RecordName Name>
struct ConnectionNamePayload {
  Uuid connection_id{};
  std::string name{};

  friend bool operator==(const ConnectionNamePayload&, const ConnectionNamePayload&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &ConnectionNamePayload::connection_id),
      field("name", &ConnectionNamePayload::name),
  };
};

using ConnectionAddedPayload = ConnectionNamePayload<"ConnectionAddedPayload">;
// One connection of the get-connections reply.
using ConnectionListItem = ConnectionNamePayload<"ConnectionListItem">;

// The payloads that hold a connection id alone.
template <RecordName Name>
struct ConnectionIdPayload {
  Uuid connection_id{};

  friend bool operator==(const ConnectionIdPayload&, const ConnectionIdPayload&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields =
      std::tuple{field("connection_id", &ConnectionIdPayload::connection_id)};
};

// connection-removed, and remove-connection.
using ConnectionRemovedPayload = ConnectionIdPayload<"ConnectionRemovedPayload">;
using ConnectedPayload = ConnectionIdPayload<"ConnectedPayload">;
using DisconnectPayload = ConnectionIdPayload<"DisconnectPayload">;
using DisconnectedPayload = ConnectionIdPayload<"DisconnectedPayload">;

// connect-failed, connection-remove-failed and disconnect-failed.
struct ConnectFailedPayload {
  Uuid connection_id{};
  std::string reason{};

  friend bool operator==(const ConnectFailedPayload&, const ConnectFailedPayload&) = default;

  static constexpr std::string_view json_name = "ConnectFailedPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &ConnectFailedPayload::connection_id),
      field("reason", &ConnectFailedPayload::reason),
  };
};

struct RenameConnectionPayload {
  Uuid connection_id{};
  std::string new_name{};

  friend bool operator==(const RenameConnectionPayload&, const RenameConnectionPayload&) = default;

  static constexpr std::string_view json_name = "RenameConnectionPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &RenameConnectionPayload::connection_id),
      field("new_name", &RenameConnectionPayload::new_name),
  };
};

// connection-updated. Absent fields are left out; an array needs all five elements.
struct ConnectionUpdatedPayload {
  Uuid connection_id{};
  std::string name{};
  std::optional<std::string> site_id{};
  std::optional<nlohmann::json> input_state{};  // the connection form; the URL under "url"
  std::optional<nlohmann::json> advanced_settings{};

  friend bool operator==(const ConnectionUpdatedPayload&,
                         const ConnectionUpdatedPayload&) = default;

  static constexpr std::string_view json_name = "ConnectionUpdatedPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &ConnectionUpdatedPayload::connection_id),
      field("name", &ConnectionUpdatedPayload::name),
      optional_field("site_id", &ConnectionUpdatedPayload::site_id),
      optional_field("input_state", &ConnectionUpdatedPayload::input_state),
      optional_field("advanced_settings", &ConnectionUpdatedPayload::advanced_settings),
  };
};

// connections-reordered: every connection id in the new display order.
struct ConnectionsReorderedPayload {
  std::vector<Uuid> ordered_ids{};

  friend bool operator==(const ConnectionsReorderedPayload&,
                         const ConnectionsReorderedPayload&) = default;

  static constexpr std::string_view json_name = "ConnectionsReorderedPayload";
  static constexpr auto json_fields =
      std::tuple{field("ordered_ids", &ConnectionsReorderedPayload::ordered_ids)};
};

// The reply to get-connections, in display order.
struct ConnectionListPayload {
  std::vector<ConnectionListItem> connections{};

  friend bool operator==(const ConnectionListPayload&, const ConnectionListPayload&) = default;

  static constexpr std::string_view json_name = "ConnectionListPayload";
  static constexpr auto json_fields =
      std::tuple{field("connections", &ConnectionListPayload::connections)};
};

// A site or a browser inside a connect payload: a name and an id.
template <RecordName Name>
struct NamedIdInfo {
  std::string name{};
  std::string id{};

  friend bool operator==(const NamedIdInfo&, const NamedIdInfo&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields = std::tuple{
      field("name", &NamedIdInfo::name),
      field("id", &NamedIdInfo::id),
  };
};

using SiteInfo = NamedIdInfo<"SiteInfo">;
using BrowserInfo = NamedIdInfo<"BrowserInfo">;

// What a site plugin needs to find the stream: "input_type" and, beside it in the same
// object, every other key. `other` holds those keys as one JSON object, never
// "input_type" itself; null writes nothing beside the type. Read from an object only.
struct InputInfo {
  std::string input_type{};
  nlohmann::json other = nlohmann::json::object();

  friend bool operator==(const InputInfo&, const InputInfo&) = default;

  static constexpr std::string_view json_name = "InputInfo";
  static constexpr auto json_fields = std::tuple{
      field("input_type", &InputInfo::input_type),
      flattened(&InputInfo::other),
  };
};

// connect: what the page's connect command sends, and what the core passes on to the
// connection's site plugin. In an array the input must still be an object.
struct ConnectPayload {
  Uuid connection_id{};
  SiteInfo site{};
  InputInfo input{};
  BrowserInfo browser{};

  friend bool operator==(const ConnectPayload&, const ConnectPayload&) = default;

  static constexpr std::string_view json_name = "ConnectPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &ConnectPayload::connection_id),
      field("site", &ConnectPayload::site),
      field("input", &ConnectPayload::input),
      field("browser", &ConnectPayload::browser),
  };
};

// update-connection-settings. Absent settings stay as they are, so null and a missing key
// both mean "unchanged", and every absent field is written as null. An array may leave
// off the trailing input state.
struct UpdateConnectionSettingsPayload {
  Uuid connection_id{};
  std::optional<std::string> url{};
  std::optional<std::string> browser_id{};
  std::optional<nlohmann::json> advanced_settings{};
  std::optional<nlohmann::json> input_state{};

  friend bool operator==(const UpdateConnectionSettingsPayload&,
                         const UpdateConnectionSettingsPayload&) = default;

  static constexpr std::string_view json_name = "UpdateConnectionSettingsPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &UpdateConnectionSettingsPayload::connection_id),
      field("url", &UpdateConnectionSettingsPayload::url),
      field("browser_id", &UpdateConnectionSettingsPayload::browser_id),
      field("advanced_settings", &UpdateConnectionSettingsPayload::advanced_settings),
      defaulted_field("input_state", &UpdateConnectionSettingsPayload::input_state).null_when_absent(),
  };
};

}  // namespace plx::common
