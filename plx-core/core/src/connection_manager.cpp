/*
 * Holds the connections in two structures that must stay in step: by_id_ owns each connection, and
 * order_ lists the same ids in the order callers see. Inserting, removing and reordering keep them
 * matched, and list() depends on it because at() throws for an id the map lacks. Setters look a
 * connection up by id and leave the table alone when it is unknown. Saved records become live
 * connections in restore_connection, wait as Pending while their site has no plugin, and are
 * released by activate_pending; to_persisted goes the other way. The free functions turn
 * connections into JSON, names and filtered lists.
 */
#include "plx/core/connection_manager.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_set>

#include <plx/common/json/writer.hpp>
#include <plx/logging/log.hpp>

#include "plx/core/site_browser_manager.hpp"

namespace plx::core {

namespace pc = plx::common;
using plx::log::field;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kTarget = "plx::core::ConnectionManager";

// Gives a value only for an object whose "url" is a string. Missing state, another JSON type or
// {"url": 5} give nothing, so assigning the result to a connection's url also clears an outdated
// one.
std::optional<std::string> url_member(const std::optional<Json>& state) {
  if (!state || !state->is_object()) return std::nullopt;
  auto it = state->find("url");
  if (it == state->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string_view status_name(ConnectionStatus::Kind kind) {
  using K = ConnectionStatus::Kind;
  switch (kind) {
    case K::Pending: return "Pending";
    case K::Created: return "Created";
    case K::Connecting: return "Connecting";
    case K::Connected: return "Connected";
    case K::Disconnected: return "Disconnected";
    case K::Error: return "Error";
  }
  // Reached only by a value outside the named kinds. As the switch has no default label, compilers
  // can warn when a new kind lacks a name here.
  return "Error";
}

// One code point of UTF-8 text at `at`, moving `at` past it; bytes that do not
// form one count as themselves.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The lead byte decides the length: 0xE3 >> 4 is 0xE, so three bytes. A stray continuation byte
  // such as 0x80 matches no pattern and gets length 1.
  const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the reads of
  // s[at + i] below in bounds. On both paths `at` grows by at least one, so a caller's loop ends.
  if (length == 1 || at + length > s.size()) {
    ++at;
    return b;
  }
  // The mask keeps the payload bits of the lead byte: for three bytes 0x7F >> 3 is 0x0F. The bytes
  // E3 80 80 thus give 0x3, then 0xC0, then 0x3000, which is_white_space accepts.
  char32_t cp = b & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  at += length;
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The number a name "#N" stands for.
std::optional<std::uint32_t> default_name_number(std::string_view name) {
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  // std::from_chars accepts no plus sign, so one is removed by hand: "#+5" counts as 5.
  if (name.starts_with('+')) name.remove_prefix(1);
  // Rules out "#", "#-1", "#++1" and "#1a" before the conversion.
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  // A number above 4294967295 does not fit and gives nothing, so such a name reserves no number in
  // default_connection_name.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

void write_optional_text(pc::json::JsonWriter& w, const std::optional<std::string>& v) {
  if (v) w.string(*v);
  else w.null();
}

void write_optional_value(pc::json::JsonWriter& w, const std::optional<Json>& v) {
  if (v) w.value(*v);
  else w.null();
}

}  // namespace

// Has the same shape as the status object that connection_to_json_text writes by hand, so a change
// to one belongs in the other too.
Json status_to_json(const ConnectionStatus& status) {
  Json out{{"type", status_name(status.kind)}};
  if (status.kind == ConnectionStatus::Kind::Error) out["message"] = status.message;
  return out;
}

// Members come out in the order of the calls below. Absent optional members are written as null,
// except avatar_url, which is left out; the status message appears only for the Error kind.
std::string connection_to_json_text(const Connection& c) {
  pc::json::JsonWriter w;
  w.begin_object();
  w.key("connection_id");
  w.string(c.connection_id.to_string());
  w.key("plugin_id");
  write_optional_text(w, c.plugin_id);
  w.key("status");
  w.begin_object();
  w.key("type");
  w.string(status_name(c.status.kind));
  if (c.status.kind == ConnectionStatus::Kind::Error) {
    w.key("message");
    w.string(c.status.message);
  }
  w.end_object();
  w.key("site_id");
  write_optional_text(w, c.site_id);
  w.key("url");
  write_optional_text(w, c.url);
  w.key("browser_id");
  write_optional_text(w, c.browser_id);
  w.key("advanced_settings");
  write_optional_value(w, c.advanced_settings);
  w.key("input_state");
  write_optional_value(w, c.input_state);
  w.key("comment_state");
  write_optional_value(w, c.comment_state);
  w.key("input_info");
  w.string(c.input_info);
  w.key("name");
  w.string(c.name);
  w.key("account_info");
  if (c.account_info) {
    w.begin_object();
    w.key("user_id");
    w.string(c.account_info->user_id);
    w.key("display_name");
    w.string(c.account_info->display_name);
    if (c.account_info->avatar_url) {
      w.key("avatar_url");
      w.string(*c.account_info->avatar_url);
    }
    w.end_object();
  } else {
    w.null();
  }
  w.key("comment_availability");
  if (c.comment_availability) {
    w.begin_object();
    w.key("can_post");
    w.boolean(c.comment_availability->can_post);
    w.key("reason");
    write_optional_text(w, c.comment_availability->reason);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return std::move(w).take();
}

// ---- The table -------------------------------------------------------------------

std::vector<const Connection*> ConnectionManager::list() const {
  // The pointers refer to entries inside by_id_, so a pointer dangles once its connection is
  // removed. Copy the connections if they must outlive the table.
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

void ConnectionManager::add(const pc::Uuid& id, std::string name) {
  PLX_DEBUG(kTarget, "Adding connection", field("connection_id", id.to_string()), field("name", name));
  insert(Connection{.connection_id = id, .name = std::move(name)});
}

void ConnectionManager::insert(Connection connection) {
  // Copied first, because the connection is moved from on the next line and the id is still needed
  // for order_.
  const auto id = connection.connection_id;
  auto [it, added] = by_id_.insert_or_assign(id, std::move(connection));
  // An id that is already present gets its connection replaced but keeps its position; appending
  // it again would put a duplicate in order_.
  if (added) order_.push_back(id);
}

std::optional<Connection> ConnectionManager::remove(const pc::Uuid& id) {
  // Taking the node out of the map lets the connection be moved to the caller after its entry is
  // gone. An unknown id gives an empty node and leaves order_ alone.
  auto node = by_id_.extract(id);
  if (!node) return std::nullopt;
  std::erase(order_, id);
  return std::move(node.mapped());
}

// Accepts only a permutation of the current ids and changes nothing otherwise.
std::expected<void, std::string> ConnectionManager::reorder(std::span<const pc::Uuid> ordered_ids) {
  const auto refused = std::unexpected(std::string("並び替え対象の接続IDが現在の接続一覧と一致しません"));
  if (ordered_ids.size() != order_.size()) return refused;
  std::unordered_set<pc::Uuid> seen;
  for (const auto& id : ordered_ids) {
    // With equal sizes, known ids and no repeats, the new list must hold exactly the current ids.
    // For a current list A, B the request A, A has the right size but fails at the second A.
    if (!by_id_.contains(id) || !seen.insert(id).second) return refused;
  }
  order_.assign(ordered_ids.begin(), ordered_ids.end());
  return {};
}

std::optional<ConnectionStatus> ConnectionManager::get_status(const pc::Uuid& id) const {
  if (const auto* c = find(id)) return c->status;
  return std::nullopt;
}

void ConnectionManager::set_status(const pc::Uuid& id, ConnectionStatus status) {
  if (auto* c = find(id)) c->status = std::move(status);
}

bool ConnectionManager::rename(const pc::Uuid& id, std::string name) {
  auto* c = find(id);
  if (c == nullptr) return false;
  c->name = std::move(name);
  return true;
}

// Site and plugin change together, and the plugin id is taken as given, so the caller must have
// looked it up for this site. The status is not touched: a Pending connection stays Pending.
void ConnectionManager::set_site(const pc::Uuid& id, std::string_view site_id, std::string_view plugin_id) {
  auto* c = find(id);
  if (c == nullptr) return;
  PLX_DEBUG(kTarget, "Connection site updated", field("connection_id", id.to_string()), field("site_id", site_id),
            field("plugin_id", plugin_id));
  c->site_id = std::string(site_id);
  c->plugin_id = std::string(plugin_id);
}

void ConnectionManager::set_browser(const pc::Uuid& id, std::optional<std::string> browser_id) {
  auto* c = find(id);
  if (c == nullptr) return;
  PLX_DEBUG(kTarget, "Connection browser updated", field("connection_id", id.to_string()),
            field("browser_id", browser_id.value_or("")));
  c->browser_id = std::move(browser_id);
}

// Merges the top-level members of `value` into the stored state: {"url": "a", "k": 1} updated with
// {"url": "b", "k": null} becomes {"url": "b"}. Nested objects are replaced whole. If either side
// is not an object nothing is merged, though a missing state still becomes an empty object.
void ConnectionManager::update_input_state(const pc::Uuid& id, const Json& value) {
  auto* c = find(id);
  if (c == nullptr) return;
  Json state = c->input_state.value_or(Json::object());
  if (state.is_object() && value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (member.is_null()) state.erase(key);
      else state[key] = member;
    }
  }
  c->input_state = std::move(state);
  // The url mirrors the input state, so it is derived again after the merge; removing the "url"
  // member clears it.
  c->url = url_member(c->input_state);
}

// Replaces the whole state instead of merging as update_input_state does. Passing nothing clears
// both the state and the url.
void ConnectionManager::set_input_state(const pc::Uuid& id, std::optional<Json> value) {
  auto* c = find(id);
  if (c == nullptr) return;
  c->input_state = std::move(value);
  c->url = url_member(c->input_state);
}

void ConnectionManager::set_advanced_settings(const pc::Uuid& id, std::optional<Json> value) {
  auto* c = find(id);
  if (c == nullptr) return;
  PLX_DEBUG(kTarget, "Connection advanced settings updated", field("connection_id", id.to_string()),
            field("has_settings", value.has_value()));
  c->advanced_settings = std::move(value);
}

void ConnectionManager::set_comment_state(const pc::Uuid& id, std::optional<Json> value) {
  if (auto* c = find(id)) c->comment_state = std::move(value);
}

void ConnectionManager::set_account_info(const pc::Uuid& id, std::optional<pc::AccountInfo> account) {
  if (auto* c = find(id)) c->account_info = std::move(account);
}

void ConnectionManager::set_comment_availability(const pc::Uuid& id, std::optional<CommentAvailability> availability) {
  if (auto* c = find(id)) c->comment_availability = std::move(availability);
}

// Rebuilds connections in the order saved. Fields that are not persisted, such as the account info
// and the comment availability, start at their defaults. The result is the number of records
// given, including those marked Pending.
std::size_t ConnectionManager::restore_connection(std::span<const PersistedConnection> saved,
                                                  const SitePluginLookup& sites) {
  for (const auto& p : saved) {
    Connection c{.connection_id = p.connection_id,
                 .site_id = p.site_id,
                 .url = p.url,
                 .browser_id = p.browser_id,
                 .advanced_settings = p.advanced_settings,
                 .input_state = p.input_state,
                 .comment_state = p.comment_state,
                 .name = p.name,
                 .sealed_secrets = p.sealed_secrets};
    // Fills whichever of url and input state is missing from the other, so a record with only url
    // "a" gets {"url": "a"}. When both are present they are kept as saved, even if they differ.
    if (!c.url && c.input_state) {
      c.url = url_member(c.input_state);
    } else if (c.url && !c.input_state) {
      c.input_state = Json{{"url", *c.url}};
    }
    if (c.site_id) {
      // An empty lookup function counts as an unknown site. The plugin id is looked up afresh
      // because the saved record supplies none.
      if (auto plugin = sites ? sites(*c.site_id) : std::nullopt) {
        c.plugin_id = std::move(plugin);
      } else {
        PLX_WARN(kTarget, "Site not found during restoration, marking as Pending", field("connection_name", c.name),
                 field("site_id", *c.site_id));
        // The site id is kept, since activate_pending matches on it once a plugin offers the site.
        c.status.kind = ConnectionStatus::Kind::Pending;
      }
    }
    insert(std::move(c));
  }
  return saved.size();
}

std::size_t ConnectionManager::restore_connection(std::span<const PersistedConnection> saved,
                                                  const SiteAndBrowserManager& sites) {
  // The lambda borrows `sites`, which is fine because the lookup is used only during this call.
  return restore_connection(saved, [&](std::string_view site_id) { return sites.get_site_plugin(site_id); });
}

std::vector<pc::Uuid> ConnectionManager::activate_pending(std::string_view site_id, std::string_view plugin_id) {
  std::vector<pc::Uuid> activated;
  for (const auto& id : order_) {
    auto& c = by_id_.at(id);
    // A connection without a site compares unequal to any site id and is skipped, as is one that
    // is not Pending.
    if (c.status.kind != ConnectionStatus::Kind::Pending || c.site_id != site_id) continue;
    PLX_INFO(kTarget, "Activating pending connection", field("connection_id", id.to_string()),
             field("connection_name", c.name), field("site_id", site_id));
    c.plugin_id = std::string(plugin_id);
    // Back to the default status, which takes the connection out of Pending, so a second call for
    // the same site does not return it again.
    c.status = ConnectionStatus{};
    activated.push_back(id);
  }
  return activated;
}

std::vector<PersistedConnection> ConnectionManager::to_persisted() const {
  std::vector<PersistedConnection> out;
  out.reserve(order_.size());
  for (const auto* c : list()) {
    // Positional initialization: the values must follow the member order of PersistedConnection.
    // sealed_secrets has to go along, or secrets that could not be read back would vanish at the
    // next save.
    out.push_back({c->connection_id, c->site_id, c->url, c->browser_id, c->advanced_settings, c->input_state,
                   c->comment_state, c->name, c->sealed_secrets});
  }
  return out;
}

// ---- Helpers -----------------------------------------------------------------------

std::string default_connection_name(std::span<const Connection* const> connections) {
  // Wider than the 32-bit numbers it holds, so the candidate below can pass the largest of them
  // without wrapping.
  std::set<std::uint64_t> used;
  for (const auto* c : connections) {
    if (auto n = default_name_number(c->name)) used.insert(*n);
  }
  // Takes the lowest free number: "#1" and "#3" give "#2", and with no numbered names the result
  // is "#1". Names such as "#007" also reserve their number, here 7.
  std::uint64_t candidate = 1;
  while (used.contains(candidate)) ++candidate;
  return "#" + std::to_string(candidate);
}

// An empty name counts as blank. Text is checked by code point, so a name made of ideographic
// spaces is blank as well.
bool is_blank_name(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    if (!is_white_space(next_code_point(name, at))) return false;
  }
  return true;
}

std::vector<pc::ConnectionListItem> connection_summaries(std::span<const Connection* const> connections) {
  std::vector<pc::ConnectionListItem> out;
  out.reserve(connections.size());
  for (const auto* c : connections) out.push_back({c->connection_id, c->name});
  return out;
}

// Connections that have no plugin yet match no id, not even an empty one. The input order is kept.
std::vector<const Connection*> connections_for_plugin(std::span<const Connection* const> connections,
                                                      std::string_view plugin_id) {
  std::vector<const Connection*> out;
  for (const auto* c : connections) {
    if (c->plugin_id && *c->plugin_id == plugin_id) out.push_back(c);
  }
  return out;
}

pc::ConnectionUpdatedPayload connection_updated_payload(const Connection& c) {
  return {c.connection_id, c.name, c.site_id, c.input_state, c.advanced_settings};
}

}  // namespace plx::core
