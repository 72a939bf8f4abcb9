#pragma once
// Payloads by which plugins register sites and cookie-source browsers, ask for the
// registered ones, find a browser's plugin and hand out cookies.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/common/codec.hpp"
#include "plx/common/payload/payload_codec.hpp"
#include "plx/common/payload/record_name.hpp"

namespace plx::common {

// add-site; "options_schema" must be present, null is a value.
struct AddSitePayload {
  std::string site_id{};
  std::string display_name{};
  nlohmann::json options_schema{};

  friend bool operator==(const AddSitePayload&, const AddSitePayload&) = default;

  static constexpr std::string_view json_name = "AddSitePayload";
  static constexpr auto json_fields = std::tuple{
      field("site_id", &AddSitePayload::site_id),
      field("display_name", &AddSitePayload::display_name),
      field("options_schema", &AddSitePayload::options_schema),
  };
};

// add-site-ack.
struct AddSiteAckPayload {
  std::string site_id{};

  friend bool operator==(const AddSiteAckPayload&, const AddSiteAckPayload&) = default;

  static constexpr std::string_view json_name = "AddSiteAckPayload";
  static constexpr auto json_fields = std::tuple{field("site_id", &AddSiteAckPayload::site_id)};
};

// get-sites carries no fields: any object reads, and so does an empty array.
struct GetSitesPayload {
  friend bool operator==(const GetSitesPayload&, const GetSitesPayload&) = default;

  static constexpr std::string_view json_name = "GetSitesPayload";
  static constexpr auto json_fields = std::tuple{};
};

// One registered site; the registering plugin and the options schema stay in the registry.
struct SiteListItem {
  std::string site_id{};
  std::string display_name{};

  friend bool operator==(const SiteListItem&, const SiteListItem&) = default;

  static constexpr std::string_view json_name = "SiteListItem";
  static constexpr auto json_fields = std::tuple{
      field("site_id", &SiteListItem::site_id),
      field("display_name", &SiteListItem::display_name),
  };
};

// get-sites-ack: every registered site, in registry order.
struct GetSitesAckPayload {
  std::vector<SiteListItem> sites{};

  friend bool operator==(const GetSitesAckPayload&, const GetSitesAckPayload&) = default;

  static constexpr std::string_view json_name = "GetSitesAckPayload";
  static constexpr auto json_fields = std::tuple{field("sites", &GetSitesAckPayload::sites)};
};

struct AddBrowserPayload {
  std::string browser_id{};
  std::string browser_name{};
  std::string display_name{};

  friend bool operator==(const AddBrowserPayload&, const AddBrowserPayload&) = default;

  static constexpr std::string_view json_name = "AddBrowserPayload";
  static constexpr auto json_fields = std::tuple{
      field("browser_id", &AddBrowserPayload::browser_id),
      field("browser_name", &AddBrowserPayload::browser_name),
      field("display_name", &AddBrowserPayload::display_name),
  };
};

// The payloads that hold a browser id alone.
template <RecordName Name>
struct BrowserIdPayload {
  std::string browser_id{};

  friend bool operator==(const BrowserIdPayload&, const BrowserIdPayload&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields =
      std::tuple{field("browser_id", &BrowserIdPayload::browser_id)};
};

// add-browser-ack, and the remove-browser notice the core gives the page.
using AddBrowserAckPayload = BrowserIdPayload<"AddBrowserAckPayload">;
using RemoveBrowserPayload = BrowserIdPayload<"RemoveBrowserPayload">;
using GetBrowserPluginPayload = BrowserIdPayload<"GetBrowserPluginPayload">;

// One registered browser, the plugin that answers get-cookie for it included.
struct BrowserListItem {
  std::string browser_id{};
  std::string browser_name{};
  std::string display_name{};
  std::string plugin_id{};

  friend bool operator==(const BrowserListItem&, const BrowserListItem&) = default;

  static constexpr std::string_view json_name = "BrowserListItem";
  static constexpr auto json_fields = std::tuple{
      field("browser_id", &BrowserListItem::browser_id),
      field("browser_name", &BrowserListItem::browser_name),
      field("display_name", &BrowserListItem::display_name),
      field("plugin_id", &BrowserListItem::plugin_id),
  };
};

// get-browsers-ack: every registered browser, the built-in one included, in registry order.
struct GetBrowsersAckPayload {
  std::vector<BrowserListItem> browsers{};

  friend bool operator==(const GetBrowsersAckPayload&, const GetBrowsersAckPayload&) = default;

  static constexpr std::string_view json_name = "GetBrowsersAckPayload";
  static constexpr auto json_fields =
      std::tuple{field("browsers", &GetBrowsersAckPayload::browsers)};
};

struct GetBrowserPluginAckPayload {
  std::string browser_id{};
  std::string plugin_id{};

  friend bool operator==(const GetBrowserPluginAckPayload&,
                         const GetBrowserPluginAckPayload&) = default;

  static constexpr std::string_view json_name = "GetBrowserPluginAckPayload";
  static constexpr auto json_fields = std::tuple{
      field("browser_id", &GetBrowserPluginAckPayload::browser_id),
      field("plugin_id", &GetBrowserPluginAckPayload::plugin_id),
  };
};

struct CookieItem {
  std::string name{};
  std::string value{};
  std::string domain{};
  std::string path{};

  friend bool operator==(const CookieItem&, const CookieItem&) = default;

  static constexpr std::string_view json_name = "CookieItem";
  static constexpr auto json_fields = std::tuple{
      field("name", &CookieItem::name),
      field("value", &CookieItem::value),
      field("domain", &CookieItem::domain),
      field("path", &CookieItem::path),
  };
};

// get-cookie-ack.
struct GetCookieAckPayload {
  std::vector<CookieItem> cookies{};

  friend bool operator==(const GetCookieAckPayload&, const GetCookieAckPayload&) = default;

  static constexpr std::string_view json_name = "GetCookieAckPayload";
  static constexpr auto json_fields = std::tuple{field("cookies", &GetCookieAckPayload::cookies)};
};

}  // namespace plx::common
