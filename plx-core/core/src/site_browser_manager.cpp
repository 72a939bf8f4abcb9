/*
 * Keeps the registered sites and browsers in memory, each under its id, and turns entries into
 * JSON. Adding an id that is already there replaces the entry, and the find methods lend a pointer
 * into the registry where the get methods copy. The none browser exists from construction on and
 * can be replaced but not removed. The lists are copies in a fixed order, whatever the order of
 * registration.
 */
#include "plx/core/site_browser_manager.hpp"

#include <plx/common/json/writer.hpp>
#include <plx/common/payload/builtin.hpp>
#include <plx/logging/log.hpp>

namespace plx::core {

namespace pc = plx::common;
using plx::log::field;
using Json = nlohmann::json;

namespace {
constexpr std::string_view kTarget = "plx::core::SiteBrowserManager";
}

Json site_entry_to_json(const SiteEntry& s) {
  return Json{{"site_id", s.site_id}, {"display_name", s.display_name}, {"plugin_id", s.plugin_id},
              {"options_schema", s.options_schema}};
}

Json browser_entry_to_json(const BrowserEntry& b) {
  return Json{{"browser_id", b.browser_id}, {"browser_name", b.browser_name}, {"display_name", b.display_name},
              {"plugin_id", b.plugin_id}};
}

// Writes the members in the order of the calls. Going through nlohmann::json would sort them by
// name and put display_name first.
std::string site_entry_to_json_text(const SiteEntry& s) {
  pc::json::JsonWriter w;
  w.begin_object();
  w.key("site_id");
  w.string(s.site_id);
  w.key("display_name");
  w.string(s.display_name);
  w.key("plugin_id");
  w.string(s.plugin_id);
  w.key("options_schema");
  w.value(s.options_schema);
  w.end_object();
  return std::move(w).take();
}

std::string browser_entry_to_json_text(const BrowserEntry& b) {
  pc::json::JsonWriter w;
  w.begin_object();
  // The first pair fixes the element type, so the others can be plain braces. The pointers avoid
  // copying the strings, and the list order is the order of the members in the text.
  for (auto [key, value] : {std::pair{"browser_id", &b.browser_id}, {"browser_name", &b.browser_name},
                            {"display_name", &b.display_name}, {"plugin_id", &b.plugin_id}}) {
    w.key(key);
    w.string(*value);
  }
  w.end_object();
  return std::move(w).take();
}

std::string none_browser_id() { return std::string(pc::kNoneBrowserId); }

SiteAndBrowserManager::SiteAndBrowserManager() {
  PLX_DEBUG(kTarget, "Creating new SiteAndBrowserManager");
  // The list is never without the none browser, because it is put in here and remove_browser
  // refuses its id.
  auto none = pc::none_browser_entry();
  browsers_.emplace(none.browser_id, std::move(none));
}

void SiteAndBrowserManager::add_site(SiteEntry site) {
  PLX_DEBUG(kTarget, "Adding site to manager", field("site_id", site.site_id), field("display_name", site.display_name),
            field("plugin_id", site.plugin_id));
  // The key needs its own copy, since the entry that holds the id is moved in the same call.
  auto id = site.site_id;
  sites_.insert_or_assign(std::move(id), std::move(site));
}

// The pointer leads into the registry: a later add_site with the same id changes what it shows.
// Use get_site for a copy that has to last.
const SiteEntry* SiteAndBrowserManager::find_site(std::string_view site_id) const {
  auto it = sites_.find(site_id);
  return it == sites_.end() ? nullptr : &it->second;
}

std::optional<SiteEntry> SiteAndBrowserManager::get_site(std::string_view site_id) const {
  if (const auto* s = find_site(site_id)) return *s;
  return std::nullopt;
}

std::optional<std::string> SiteAndBrowserManager::get_site_plugin(std::string_view site_id) const {
  if (const auto* s = find_site(site_id)) return s->plugin_id;
  return std::nullopt;
}

std::vector<SiteEntry> SiteAndBrowserManager::list_sites() const {
  // The map's byte order of ids is the list order.
  std::vector<SiteEntry> out;
  out.reserve(sites_.size());
  for (const auto& [id, s] : sites_) out.push_back(s);
  return out;
}

void SiteAndBrowserManager::add_browser(BrowserEntry browser) {
  PLX_DEBUG(kTarget, "Adding browser to manager", field("browser_id", browser.browser_id),
            field("browser_name", browser.browser_name), field("display_name", browser.display_name),
            field("plugin_id", browser.plugin_id));
  auto id = browser.browser_id;
  browsers_.insert_or_assign(std::move(id), std::move(browser));
}

bool SiteAndBrowserManager::remove_browser(std::string_view browser_id) {
  // Checked before the lookup, so the refusal holds even after a plugin has replaced the none
  // entry with its own.
  if (browser_id == pc::kNoneBrowserId) {
    PLX_WARN(kTarget, "\"なし\" ブラウザは削除できません", field("browser_id", browser_id));
    return false;
  }
  auto it = browsers_.find(browser_id);
  if (it == browsers_.end()) return false;
  // The id is logged after the erase, so the caller must not pass a view of the erased entry's own
  // string.
  browsers_.erase(it);
  PLX_DEBUG(kTarget, "Browser removed from manager", field("browser_id", browser_id));
  return true;
}

const BrowserEntry* SiteAndBrowserManager::find_browser(std::string_view browser_id) const {
  auto it = browsers_.find(browser_id);
  return it == browsers_.end() ? nullptr : &it->second;
}

std::optional<BrowserEntry> SiteAndBrowserManager::get_browser(std::string_view browser_id) const {
  if (const auto* b = find_browser(browser_id)) return *b;
  return std::nullopt;
}

std::vector<BrowserEntry> SiteAndBrowserManager::list_browsers() const {
  std::vector<BrowserEntry> out;
  out.reserve(browsers_.size());
  for (const auto& [id, b] : browsers_) out.push_back(b);
  // This sort puts the none browser in front: ids "aa", "none_…" and "zz" come out as "none_…",
  // "aa", "zz".
  pc::sort_in_registry_order(out, [](const BrowserEntry& b) -> const std::string& { return b.browser_id; });
  return out;
}

}  // namespace plx::core
