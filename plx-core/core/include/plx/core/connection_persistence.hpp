// connections.json: the saved connection list, read once at start-up and
// written whole after every change to a saved field. The secret members of a
// connection's input state are kept protected for the current user.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/common/codec.hpp>
#include <plx/common/uuid.hpp>

namespace plx::core {

// Input-state member name to its value as the file stores it.
using SealedSecrets = std::map<std::string, nlohmann::json, std::less<>>;

// One saved connection: the fields of a connection that survive a restart.
struct PersistedConnection {
  common::Uuid connection_id{};
  std::optional<std::string> site_id{};
  std::optional<std::string> url{};
  std::optional<std::string> browser_id{};
  std::optional<nlohmann::json> advanced_settings{};
  std::optional<nlohmann::json> input_state{};
  std::optional<nlohmann::json> comment_state{};
  std::string name{};
  // Secret members of the input state that this run could not turn back into
  // text, in their stored form: not in `input_state`, written back as they
  // were unless the input state holds the member again.
  SealedSecrets sealed_secrets{};

  friend bool operator==(const PersistedConnection&, const PersistedConnection&) = default;

  static constexpr std::string_view json_name = "PersistedConnection";
  static constexpr auto json_fields = std::tuple{
      common::field("connection_id", &PersistedConnection::connection_id),
      common::field("site_id", &PersistedConnection::site_id),
      common::field("url", &PersistedConnection::url),
      common::field("browser_id", &PersistedConnection::browser_id),
      common::field("advanced_settings", &PersistedConnection::advanced_settings),
      common::field("input_state", &PersistedConnection::input_state),
      common::field("comment_state", &PersistedConnection::comment_state),
      common::field("name", &PersistedConnection::name),
  };
};

// The whole file.
struct ConnectionsStorage {
  std::string schema_version = "1.1";
  std::vector<PersistedConnection> connections{};

  // The empty content, schema "1.1".
  static ConnectionsStorage new_() { return {}; }

  friend bool operator==(const ConnectionsStorage&, const ConnectionsStorage&) = default;

  static constexpr std::string_view json_name = "ConnectionsStorage";
  static constexpr auto json_fields = std::tuple{
      common::field("schema_version", &ConnectionsStorage::schema_version),
      common::field("connections", &ConnectionsStorage::connections),
  };
};

// The members of an input state that hold credentials.
inline constexpr std::string_view kSecretInputMembers[] = {"bot_token", "password"};

// Turns a secret into its stored form and back; `member` names the input-state
// member it belongs to. Either may fail with a text that never holds the value.
struct SecretSealer {
  std::function<std::expected<std::string, std::string>(std::string_view plain, std::string_view member)> protect;
  std::function<std::expected<std::string, std::string>(std::string_view sealed, std::string_view member)> unprotect;
};

// The sealer of the current user's data protection key, opened on first use.
SecretSealer user_secret_sealer();

// A missing file gives the empty content. Protected members are turned back
// into text; one that cannot be moves to `sealed_secrets` with a warning
// naming the connection and the member.
std::expected<ConnectionsStorage, std::string> load_connections(const std::filesystem::path& path,
                                                                const SecretSealer& sealer = user_secret_sealer());

// Writes the pretty-printed text to a temporary file in the same folder,
// flushes it to disk and renames it over the old file. A secret that cannot
// be protected is left out of the file with a warning, never written in clear;
// a sealed secret is written in its stored form where the input state does
// not hold the member as text.
std::expected<void, std::string> save_connections(const ConnectionsStorage& storage,
                                                  const std::filesystem::path& path,
                                                  const SecretSealer& sealer = user_secret_sealer());

// The file's text: two-space indentation, one key or element per line,
// records in declared key order, JSON values with sorted keys, no final
// newline.
std::string connections_text(const ConnectionsStorage& storage);

// Copies an unreadable file aside as "<name>.corrupt-<UTC time stamp>" and
// returns the copy's path.
std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path);

}  // namespace plx::core
