// The connections the user keeps, in display order, as the core actor holds
// them. Only the core's handlers change the table; it sends nothing and
// touches no file itself.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/common/payload/account.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/uuid.hpp>

#include "plx/core/connection_persistence.hpp"

namespace plx::core {

class SiteAndBrowserManager;

struct ConnectionStatus {
  enum class Kind { Pending, Created, Connecting, Connected, Disconnected, Error };
  Kind kind = Kind::Created;
  std::string message{};  // Error only

  friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

// {"type": variant name}, with "message" for Error.
nlohmann::json status_to_json(const ConnectionStatus& status);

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
  // Secrets kept only for the file (see PersistedConnection): never sent to
  // the page or a plugin.
  SealedSecrets sealed_secrets{};
};

// The record as the page receives it: compact, the thirteen keys in field
// order, absent values as null.
std::string connection_to_json_text(const Connection& connection);

// The site's plugin id for a site id, when a plugin registered that site.
using SitePluginLookup = std::function<std::optional<std::string>(std::string_view site_id)>;

// Ordered table keyed by connection id; iteration is display order. An id the
// table does not hold makes every change a no-op.
class ConnectionManager {
 public:
  [[nodiscard]] std::vector<const Connection*> list() const;
  [[nodiscard]] const Connection* get(const common::Uuid& id) const { return find(id); }
  [[nodiscard]] const Connection* find(const common::Uuid& id) const;
  [[nodiscard]] Connection* find(const common::Uuid& id);
  [[nodiscard]] bool contains(const common::Uuid& id) const { return by_id_.contains(id); }
  [[nodiscard]] std::size_t size() const noexcept { return order_.size(); }

  // A new Created connection at the end, or in place of the one held under its id.
  void add(const common::Uuid& id, std::string name);
  // Appends a record, or replaces the record held under its id in place.
  void insert(Connection connection);
  std::optional<Connection> remove(const common::Uuid& id);
  // `ordered_ids` must hold every current id exactly once.
  std::expected<void, std::string> reorder(std::span<const common::Uuid> ordered_ids);

  [[nodiscard]] std::optional<ConnectionStatus> get_status(const common::Uuid& id) const;
  void set_status(const common::Uuid& id, ConnectionStatus status);
  // False when the id is unknown.
  bool rename(const common::Uuid& id, std::string name);
  // Sets the site and the plugin that serves it; the status stays.
  void set_site(const common::Uuid& id, std::string_view site_id, std::string_view plugin_id);
  void set_browser(const common::Uuid& id, std::optional<std::string> browser_id);
  // Merges an object into the input state one level deep (null removes a
  // key); the url follows the state's "url" member.
  void update_input_state(const common::Uuid& id, const nlohmann::json& value);
  // Replaces the input state whole; the url follows its "url" member.
  void set_input_state(const common::Uuid& id, std::optional<nlohmann::json> value);
  void set_advanced_settings(const common::Uuid& id, std::optional<nlohmann::json> value);
  void set_comment_state(const common::Uuid& id, std::optional<nlohmann::json> value);
  void set_account_info(const common::Uuid& id, std::optional<common::AccountInfo> account);
  void set_comment_availability(const common::Uuid& id, std::optional<CommentAvailability> availability);

  // Re-creates the saved connections in file order: Pending without a plugin
  // when a site is named that `sites` does not know, otherwise Created. An id
  // met twice keeps the first one's place with the later one's data. Returns
  // the number of entries processed.
  std::size_t restore_connection(std::span<const PersistedConnection> saved, const SitePluginLookup& sites);
  std::size_t restore_connection(std::span<const PersistedConnection> saved, const SiteAndBrowserManager& sites);
  // Every Pending connection of the site becomes Created with the plugin;
  // their ids in display order.
  std::vector<common::Uuid> activate_pending(std::string_view site_id, std::string_view plugin_id);

  [[nodiscard]] std::vector<PersistedConnection> to_persisted() const;

 private:
  std::vector<common::Uuid> order_;
  std::unordered_map<common::Uuid, Connection> by_id_;
};

// "#N" with the smallest N from 1 that no connection's name "#" followed by an
// unsigned 32-bit number (one "+" and leading zeros allowed) stands for.
std::string default_connection_name(std::span<const Connection* const> connections);

// Whether a text is empty once Unicode white space is taken off its ends.
bool is_blank_name(std::string_view name);

// {connection_id, name} of each connection, in the given order.
std::vector<common::ConnectionListItem> connection_summaries(std::span<const Connection* const> connections);

// Those connections, in order, whose plugin id equals `plugin_id` exactly.
std::vector<const Connection*> connections_for_plugin(std::span<const Connection* const> connections,
                                                      std::string_view plugin_id);

// connection-updated's payload made from a connection.
common::ConnectionUpdatedPayload connection_updated_payload(const Connection& connection);

}  // namespace plx::core
