// The sites and cookie-source browsers that plugins have registered with the
// core, each under the plugin that registered it. Nothing of it is saved.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/common/payload/site.hpp>

namespace plx::core {

struct SiteEntry {
  std::string site_id;
  std::string display_name;
  std::string plugin_id;
  nlohmann::json options_schema;

  friend bool operator==(const SiteEntry&, const SiteEntry&) = default;
};

using BrowserEntry = common::BrowserListItem;

// {"site_id", "display_name", "plugin_id", "options_schema"} and
// {"browser_id", "browser_name", "display_name", "plugin_id"}: the page's forms.
nlohmann::json site_entry_to_json(const SiteEntry& site);
nlohmann::json browser_entry_to_json(const BrowserEntry& browser);
// The same, as text in field order.
std::string site_entry_to_json_text(const SiteEntry& site);
std::string browser_entry_to_json_text(const BrowserEntry& browser);

// The built-in none browser's id, as a new text.
std::string none_browser_id();

class SiteAndBrowserManager {
 public:
  // Holds no site and the built-in "none" browser.
  SiteAndBrowserManager();

  // Registers (or replaces) a site.
  void add_site(SiteEntry site);
  [[nodiscard]] const SiteEntry* find_site(std::string_view site_id) const;
  [[nodiscard]] std::optional<SiteEntry> get_site(std::string_view site_id) const;
  // The plugin id that registered the site, if it is registered.
  [[nodiscard]] std::optional<std::string> get_site_plugin(std::string_view site_id) const;
  // By site id in byte order; no id has a special place.
  [[nodiscard]] std::vector<SiteEntry> list_sites() const;

  // Registers (or replaces) a browser, the built-in one included.
  void add_browser(BrowserEntry browser);
  // The built-in browser is never removed; false when nothing was removed.
  bool remove_browser(std::string_view browser_id);
  [[nodiscard]] const BrowserEntry* find_browser(std::string_view browser_id) const;
  [[nodiscard]] std::optional<BrowserEntry> get_browser(std::string_view browser_id) const;
  // The none browser first, the others by browser id.
  [[nodiscard]] std::vector<BrowserEntry> list_browsers() const;

 private:
  std::map<std::string, SiteEntry, std::less<>> sites_;
  std::map<std::string, BrowserEntry, std::less<>> browsers_;
};

}  // namespace plx::core
