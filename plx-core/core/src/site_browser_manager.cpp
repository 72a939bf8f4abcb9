#include "plx/core/site_browser_manager.hpp"

#include <plx/common/payload/builtin.hpp>

namespace plx::core {

namespace pc = plx::common;

SiteAndBrowserManager::SiteAndBrowserManager() {
  auto none = pc::none_browser_entry();
  browsers_.emplace(none.browser_id, std::move(none));
}

void SiteAndBrowserManager::add_site(SiteEntry site) {
  auto id = site.site_id;
  sites_.insert_or_assign(std::move(id), std::move(site));
}

const SiteEntry* SiteAndBrowserManager::find_site(std::string_view site_id) const {
  auto it = sites_.find(site_id);
  return it == sites_.end() ? nullptr : &it->second;
}

std::optional<std::string> SiteAndBrowserManager::get_site_plugin(std::string_view site_id) const {
  if (const auto* s = find_site(site_id)) return s->plugin_id;
  return std::nullopt;
}

std::vector<SiteEntry> SiteAndBrowserManager::list_sites() const {
  std::vector<SiteEntry> out;
  out.reserve(sites_.size());
  for (const auto& [id, s] : sites_) out.push_back(s);
  pc::sort_in_registry_order(out, [](const SiteEntry& s) -> const std::string& { return s.site_id; });
  return out;
}

void SiteAndBrowserManager::add_browser(BrowserEntry browser) {
  auto id = browser.browser_id;
  browsers_.insert_or_assign(std::move(id), std::move(browser));
}

bool SiteAndBrowserManager::remove_browser(std::string_view browser_id) {
  if (browser_id == pc::kNoneBrowserId) return false;
  auto it = browsers_.find(browser_id);
  if (it == browsers_.end()) return false;
  browsers_.erase(it);
  return true;
}

const BrowserEntry* SiteAndBrowserManager::find_browser(std::string_view browser_id) const {
  auto it = browsers_.find(browser_id);
  return it == browsers_.end() ? nullptr : &it->second;
}

std::vector<BrowserEntry> SiteAndBrowserManager::list_browsers() const {
  std::vector<BrowserEntry> out;
  out.reserve(browsers_.size());
  for (const auto& [id, b] : browsers_) out.push_back(b);
  pc::sort_in_registry_order(out, [](const BrowserEntry& b) -> const std::string& { return b.browser_id; });
  return out;
}

}  // namespace plx::core
