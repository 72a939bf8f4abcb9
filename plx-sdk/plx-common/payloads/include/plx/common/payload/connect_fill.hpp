// Builds the connect payload that the page's connect command sends to the
// core, from the connection's stored state.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <plx/common/payload/account.hpp>
#include <plx/common/payload/connection.hpp>
#include <plx/common/uuid.hpp>
#include <string>
#include <string_view>

namespace plx::common {

// What the connect command knows of a connection once it has made sure that
// the connection has a site, a URL and a loaded plugin.
struct ConnectSource {
  Uuid connection_id{};
  std::string site_id{};
  std::string url{};
  std::optional<nlohmann::json> input_state{};        // the keys of an object are passed on
  std::optional<nlohmann::json> advanced_settings{};  // passed on under "advanced_settings"
  std::optional<std::string> browser_id{};            // none: the built-in none browser
};

// The site is named by its id in both "name" and "id", so is the browser.
// The input's type is always "url": the stored input state's keys come
// first, then "url" (replacing a stored one) and "advanced_settings". A
// stored "input_type" is dropped, since it would stand beside, and on
// writing overwrite, the payload's own type.
ConnectPayload fill_connect_payload(const ConnectSource& source);

// The fetch-account-info payload for a connection's site plugin.
FetchAccountInfoPayload fetch_account_info_payload(const Uuid& connection_id,
                                                   std::string_view browser_id);

}  // namespace plx::common
