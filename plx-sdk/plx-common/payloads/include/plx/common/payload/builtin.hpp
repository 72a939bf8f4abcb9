// What the host holds without any plugin: the "none" cookie-source browser,
// the form schemas it answers with itself, and the order in which the site
// and browser registries list their entries.
#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <plx/common/payload/account.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/payload/site.hpp>
#include <plx/common/uuid.hpp>
#include <string_view>
#include <vector>

namespace plx::common {

inline constexpr std::string_view kNoneBrowserId = "none_00000000-0000-0000-0000-000000000000";
inline constexpr std::string_view kNoneBrowserName = "none";
inline constexpr std::string_view kNoneBrowserDisplayName = "なし";
// No plugin has this id: the core answers get-cookie sent to it itself.
inline constexpr std::string_view kNoneBrowserPluginId = "faceb00c-0000-0000-0000-000000000000";

// The built-in browser as the browser registry lists it.
BrowserListItem none_browser_entry();

// A browser as a connect or fetch-account-info payload names it: its id in
// both "name" and "id".
BrowserInfo browser_info_for(std::string_view browser_id);

// The built-in browser inside a connect payload: name "none", the none id.
BrowserInfo none_browser_info();

// {"properties":{"url":{"title":"URL","type":"string"}},"required":["url"],"type":"object"}
nlohmann::json connection_input_schema();

// The comment form of a connection whose plugin declared no schema of its own.
nlohmann::json default_send_comment_schema();

ConnectionInputSchemaPayload connection_input_schema_payload(const Uuid& connection_id);

// The plugin's declared send-comment schema when there is one, else the
// default form.
SendCommentSchemaPayload send_comment_schema_payload(
    const Uuid& connection_id, const std::optional<nlohmann::json>& declared_schema);

// Registry order: the none browser's id first, then ascending byte order (a
// shorter id before a longer one that begins with it).
bool registry_order_less(std::string_view a, std::string_view b);

// Sorts entries in registry order by the id that `id_of` projects.
template <class Entry, class IdOf>
void sort_in_registry_order(std::vector<Entry>& entries, IdOf id_of) {
  std::ranges::sort(entries, [&](const Entry& a, const Entry& b) {
    return registry_order_less(std::string_view(id_of(a)), std::string_view(id_of(b)));
  });
}

}  // namespace plx::common
