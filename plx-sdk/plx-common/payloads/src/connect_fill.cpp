/*
 * Assembles the payloads that ask for a connection to be opened or for account info to be fetched,
 * from stored connection data. Ids double as names for the site and for a chosen browser; without
 * a browser id the none browser is used.
 */
#include "plx/common/payload/connect_fill.hpp"

#include "plx/common/payload/builtin.hpp"

namespace plx::common {

ConnectPayload fill_connect_payload(const ConnectSource& source) {
  nlohmann::json other = nlohmann::json::object();
  if (source.input_state && source.input_state->is_object()) {
    other = *source.input_state;
    // The type belongs to the payload, not to the stored form.
    other.erase("input_type");
  }
  // Written after the stored state is copied, so the source's URL replaces any stored one. Stored
  // advanced settings survive only when the source has none.
  other["url"] = source.url;
  if (source.advanced_settings) other["advanced_settings"] = *source.advanced_settings;

  return ConnectPayload{
      .connection_id = source.connection_id,
      .site = SiteInfo{.name = source.site_id, .id = source.site_id},
      .input = InputInfo{.input_type = "url", .other = std::move(other)},
      .browser = source.browser_id ? browser_info_for(*source.browser_id) : none_browser_info(),
  };
}

FetchAccountInfoPayload fetch_account_info_payload(const Uuid& connection_id,
                                                   std::string_view browser_id) {
  return FetchAccountInfoPayload{.connection_id = connection_id,
                                 .browser = browser_info_for(browser_id)};
}

}  // namespace plx::common
