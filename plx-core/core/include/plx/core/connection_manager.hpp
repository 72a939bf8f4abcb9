// The connections the user keeps, in display order, as the core actor holds
// them. Only the core's handlers change the table; it sends nothing and
// touches no file itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>
#include <expected>

#include <nlohmann/json.hpp>

#include <plx/common/payload/account.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/uuid.hpp>

namespace plx::core {

class SiteAndBrowserManager;

struct ConnectionStatus {
  enum class Kind { Pending, Created, Connecting, Connected, Disconnected, Error };
  Kind kind = Kind::Created;
  std::string message{};  // Error only

  friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

struct CommentAvailability {
  bool can_post = false;
  std::optional<std::string> reason{};
  friend bool operator==(const CommentAvailability&, const CommentAvailability&) = default;
};

struct Connection {
  common::Uuid connection_id{};
  std::optional<std::string> plugin_id{};
  ConnectionStatus status{};
  std::optional<std::string> site_id{};
  std::optional<std::string> url{};
  std::optional<std::string> browser_id{};
  std::optional<nlohmann::json> advanced_settings{};
  std::optional<nlohmann::json> input_state{};
  std::optional<nlohmann::json> comment_state{};
  std::string input_info{};
  std::string name{};
  std::optional<common::AccountInfo> account_info{};
  std::optional<CommentAvailability> comment_availability{};
};

// The saved form of one connection (the element of the list in connections.json).
struct PersistedConnection {
  common::Uuid connection_id{};
  std::optional<std::string> site_id{};
  std::optional<std::string> url{};
  std::optional<std::string> browser_id{};
  std::optional<nlohmann::json> advanced_settings{};
  std::optional<nlohmann::json> input_state{};
  std::optional<nlohmann::json> comment_state{};
  std::string name{};

  friend bool operator==(const PersistedConnection&, const PersistedConnection&) = default;
};

struct ConnectionsStorage {
  std::string schema_version;
  std::vector<PersistedConnection> connections;
};

// Ordered table keyed by connection id; iteration is display order.
class ConnectionManager {
 public:
  [[nodiscard]] std::vector<const Connection*> list() const;
  [[nodiscard]] const Connection* find(const common::Uuid& id) const;
  [[nodiscard]] Connection* find(const common::Uuid& id);
  [[nodiscard]] std::size_t size() const noexcept { return order_.size(); }

  // Appends a new connection, or replaces the record held under its id in place.
  void insert(Connection connection);
  // False when the id is unknown.
  bool remove(const common::Uuid& id);
  // `ordered_ids` must hold every current id exactly once; false (nothing
  // changed) otherwise.
  bool reorder(std::span<const common::Uuid> ordered_ids);

  // Sets the connection's site and the plugin that serves it; an unknown id
  // changes nothing.
  void set_site(const common::Uuid& id, std::string_view site_id, std::string_view plugin_id);

  // Re-creates every saved connection: Pending without a plugin when its site
  // is not registered yet, otherwise Created with the site's plugin. Returns
  // how many were restored (a connection id already held is skipped).
  std::size_t restore_connection(std::span<const PersistedConnection> saved, const SiteAndBrowserManager& sites);

  [[nodiscard]] std::vector<PersistedConnection> to_persisted() const;

 private:
  std::vector<common::Uuid> order_;
  std::unordered_map<common::Uuid, Connection> by_id_;
};

// {connection_id, name} of each connection, in the given order.
std::vector<common::ConnectionListItem> connection_summaries(std::span<const Connection* const> connections);

// Those connections, in order, whose plugin id equals `plugin_id` exactly.
std::vector<const Connection*> connections_for_plugin(std::span<const Connection* const> connections,
                                                      std::string_view plugin_id);

// connections.json: read (a missing file gives an empty list) and written as
// two-space indented JSON through a temporary file in the same folder, the
// parent folder created when missing.
std::expected<ConnectionsStorage, std::string> load_connections(const std::filesystem::path& path);
std::expected<void, std::string> save_connections(const ConnectionsStorage& storage,
                                                  const std::filesystem::path& path);

}  // namespace plx::core
