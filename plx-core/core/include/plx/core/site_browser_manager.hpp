// The sites and cookie-source browsers that plugins have registered with the
// core, each under the plugin that registered it.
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

class SiteAndBrowserManager {
 public:
  // Holds no site and the built-in "none" browser.
  SiteAndBrowserManager();

  // Registers (or replaces) a site.
  void add_site(SiteEntry site);
  [[nodiscard]] const SiteEntry* find_site(std::string_view site_id) const;
  // The plugin id that registered the site, if it is registered.
  [[nodiscard]] std::optional<std::string> get_site_plugin(std::string_view site_id) const;
  // Sorted with the none id first, then by site id byte order.
  [[nodiscard]] std::vector<SiteEntry> list_sites() const;

  // Registers (or replaces) a browser.
  void add_browser(BrowserEntry browser);
  // The built-in browser is never removed; false when nothing was removed.
  bool remove_browser(std::string_view browser_id);
  [[nodiscard]] const BrowserEntry* find_browser(std::string_view browser_id) const;
  // The none browser first, the others by browser id.
  [[nodiscard]] std::vector<BrowserEntry> list_browsers() const;

 private:
  std::map<std::string, SiteEntry, std::less<>> sites_;
  std::map<std::string, BrowserEntry, std::less<>> browsers_;
};

}  // namespace plx::core
