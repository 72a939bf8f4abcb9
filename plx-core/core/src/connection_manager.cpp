#include "plx/core/connection_manager.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include <plx/common/json/value.hpp>

#include "plx/core/site_browser_manager.hpp"

namespace plx::core {

namespace pc = plx::common;

std::vector<const Connection*> ConnectionManager::list() const {
  std::vector<const Connection*> out;
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(&by_id_.at(id));
  return out;
}

const Connection* ConnectionManager::find(const pc::Uuid& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second;
}

Connection* ConnectionManager::find(const pc::Uuid& id) {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second;
}

void ConnectionManager::insert(Connection connection) {
  const auto id = connection.connection_id;
  auto [it, added] = by_id_.insert_or_assign(id, std::move(connection));
  if (added) order_.push_back(id);
}

bool ConnectionManager::remove(const pc::Uuid& id) {
  if (by_id_.erase(id) == 0) return false;
  std::erase(order_, id);
  return true;
}

bool ConnectionManager::reorder(std::span<const pc::Uuid> ordered_ids) {
  if (ordered_ids.size() != order_.size()) return false;
  std::unordered_set<pc::Uuid> seen;
  for (const auto& id : ordered_ids) {
    if (!by_id_.contains(id) || !seen.insert(id).second) return false;
  }
  order_.assign(ordered_ids.begin(), ordered_ids.end());
  return true;
}

void ConnectionManager::set_site(const pc::Uuid& id, std::string_view site_id, std::string_view plugin_id) {
  if (auto* c = find(id)) {
    c->site_id = std::string(site_id);
    c->plugin_id = std::string(plugin_id);
  }
}

std::size_t ConnectionManager::restore_connection(std::span<const PersistedConnection> saved,
                                                  const SiteAndBrowserManager& sites) {
  std::size_t restored = 0;
  for (const auto& p : saved) {
    if (by_id_.contains(p.connection_id)) continue;
    Connection c{.connection_id = p.connection_id,
                 .site_id = p.site_id,
                 .url = p.url,
                 .browser_id = p.browser_id,
                 .advanced_settings = p.advanced_settings,
                 .input_state = p.input_state,
                 .comment_state = p.comment_state,
                 .name = p.name};
    if (p.site_id) {
      if (auto plugin = sites.get_site_plugin(*p.site_id)) {
        c.plugin_id = std::move(plugin);
      } else {
        c.status.kind = ConnectionStatus::Kind::Pending;
      }
    }
    insert(std::move(c));
    ++restored;
  }
  return restored;
}

std::vector<PersistedConnection> ConnectionManager::to_persisted() const {
  std::vector<PersistedConnection> out;
  out.reserve(order_.size());
  for (const auto* c : list()) {
    out.push_back({c->connection_id, c->site_id, c->url, c->browser_id, c->advanced_settings, c->input_state,
                   c->comment_state, c->name});
  }
  return out;
}

std::vector<pc::ConnectionListItem> connection_summaries(std::span<const Connection* const> connections) {
  std::vector<pc::ConnectionListItem> out;
  out.reserve(connections.size());
  for (const auto* c : connections) out.push_back({c->connection_id, c->name});
  return out;
}

std::vector<const Connection*> connections_for_plugin(std::span<const Connection* const> connections,
                                                      std::string_view plugin_id) {
  std::vector<const Connection*> out;
  for (const auto* c : connections) {
    if (c->plugin_id && *c->plugin_id == plugin_id) out.push_back(c);
  }
  return out;
}

namespace {

using Json = nlohmann::json;

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<Json>& v) { return v ? *v : Json(nullptr); }

std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
  return it->get<std::string>();
}

std::optional<Json> read_optional_value(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::expected<PersistedConnection, std::string> read_persisted(const Json& v) {
  if (!v.is_object()) return std::unexpected(std::string("a saved connection is not an object"));
  PersistedConnection p;
  auto id = v.find("connection_id");
  if (id == v.end() || !id->is_string()) return std::unexpected(std::string("missing field `connection_id`"));
  auto uuid = pc::Uuid::parse(id->get<std::string>());
  if (!uuid) return std::unexpected(uuid.error().text);
  p.connection_id = *uuid;
  auto name = v.find("name");
  if (name == v.end() || !name->is_string()) return std::unexpected(std::string("missing field `name`"));
  p.name = name->get<std::string>();
  for (auto [key, member] : {std::pair{"site_id", &p.site_id}, {"url", &p.url}, {"browser_id", &p.browser_id}}) {
    auto text = read_optional_text(v, key);
    if (!text) return std::unexpected(text.error());
    *member = std::move(*text);
  }
  p.advanced_settings = read_optional_value(v, "advanced_settings");
  p.input_state = read_optional_value(v, "input_state");
  p.comment_state = read_optional_value(v, "comment_state");
  return p;
}

}  // namespace

std::expected<ConnectionsStorage, std::string> load_connections(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ConnectionsStorage{.schema_version = "1.1", .connections = {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("Failed to read {}", path.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = pc::json_value_from_text(text);
  if (!value) return std::unexpected(value.error().text);
  if (!value->is_object()) return std::unexpected(std::string("connections file is not an object"));
  ConnectionsStorage storage;
  if (auto v = value->find("schema_version"); v != value->end() && v->is_string()) storage.schema_version = *v;
  auto list = value->find("connections");
  if (list == value->end() || !list->is_array()) return std::unexpected(std::string("missing field `connections`"));
  for (const auto& item : *list) {
    auto p = read_persisted(item);
    if (!p) return std::unexpected(p.error());
    storage.connections.push_back(std::move(*p));
  }
  return storage;
}

std::expected<void, std::string> save_connections(const ConnectionsStorage& storage,
                                                  const std::filesystem::path& path) {
  Json list = Json::array();
  for (const auto& p : storage.connections) {
    list.push_back(Json{{"connection_id", p.connection_id.to_string()},
                        {"site_id", optional_text(p.site_id)},
                        {"url", optional_text(p.url)},
                        {"browser_id", optional_text(p.browser_id)},
                        {"advanced_settings", optional_value(p.advanced_settings)},
                        {"input_state", optional_value(p.input_state)},
                        {"comment_state", optional_value(p.comment_state)},
                        {"name", p.name}});
  }
  const Json doc{{"schema_version", storage.schema_version}, {"connections", std::move(list)}};
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("Failed to create {}: {}", path.parent_path().string(), ec.message()));
  auto tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return std::unexpected(fmt::format("Failed to write {}", tmp.string()));
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), ec.message()));
  return {};
}

}  // namespace plx::core
