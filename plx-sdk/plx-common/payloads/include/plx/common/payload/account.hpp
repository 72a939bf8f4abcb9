#pragma once
// Payloads of the account exchange, the form schemas and the URL check.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "plx/common/codec.hpp"
#include "plx/common/payload/connection.hpp"
#include "plx/common/payload/payload_codec.hpp"
#include "plx/common/payload/record_name.hpp"

namespace plx::common {

// fetch-account-info addressed to the core; it also reads the site plugin's form below,
// skipping "browser".
using FetchAccountInfoRequestPayload = ConnectionIdPayload<"FetchAccountInfoRequestPayload">;

// fetch-account-info addressed to the connection's site plugin.
struct FetchAccountInfoPayload {
  Uuid connection_id{};
  BrowserInfo browser{};

  friend bool operator==(const FetchAccountInfoPayload&, const FetchAccountInfoPayload&) = default;

  static constexpr std::string_view json_name = "FetchAccountInfoPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &FetchAccountInfoPayload::connection_id),
      field("browser", &FetchAccountInfoPayload::browser),
  };
};

// The account a connection's browser is logged in with. Also written straight to text, in
// declared order, as the "account_info" of the connection record the page receives.
struct AccountInfo {
  std::string user_id{};
  std::string display_name{};
  std::optional<std::string> avatar_url{};

  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;

  static constexpr std::string_view json_name = "AccountInfo";
  static constexpr auto json_fields = std::tuple{
      field("user_id", &AccountInfo::user_id),
      field("display_name", &AccountInfo::display_name),
      optional_field("avatar_url", &AccountInfo::avatar_url),
  };
};

// update-connection-account; an absent account clears the connection's one.
struct UpdateConnectionAccountPayload {
  Uuid connection_id{};
  std::optional<AccountInfo> account{};

  friend bool operator==(const UpdateConnectionAccountPayload&,
                         const UpdateConnectionAccountPayload&) = default;

  static constexpr std::string_view json_name = "UpdateConnectionAccountPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &UpdateConnectionAccountPayload::connection_id),
      optional_field("account",
                                                        &UpdateConnectionAccountPayload::account),
  };
};

struct UpdateConnectionCommentAvailabilityPayload {
  Uuid connection_id{};
  bool can_post = false;
  std::optional<std::string> reason{};  // why posting is not possible, for people

  friend bool operator==(const UpdateConnectionCommentAvailabilityPayload&,
                         const UpdateConnectionCommentAvailabilityPayload&) = default;

  static constexpr std::string_view json_name = "UpdateConnectionCommentAvailabilityPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &UpdateConnectionCommentAvailabilityPayload::connection_id),
      field("can_post", &UpdateConnectionCommentAvailabilityPayload::can_post),
      optional_field("reason", &UpdateConnectionCommentAvailabilityPayload::reason),
  };
};

using GetConnectionInputSchemaPayload = ConnectionIdPayload<"GetConnectionInputSchemaPayload">;
using GetSendCommentSchemaPayload = ConnectionIdPayload<"GetSendCommentSchemaPayload">;

// A form schema for a connection; "schema" must be present, null is a value. Written
// straight to text (for the page) in declared order.
template <RecordName Name>
struct FormSchemaPayload {
  Uuid connection_id{};
  nlohmann::json schema{};
  std::optional<nlohmann::json> ui_schema{};
  std::optional<nlohmann::json> initial_data{};

  friend bool operator==(const FormSchemaPayload&, const FormSchemaPayload&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &FormSchemaPayload::connection_id),
      field("schema", &FormSchemaPayload::schema),
      optional_field("ui_schema", &FormSchemaPayload::ui_schema),
      optional_field("initial_data", &FormSchemaPayload::initial_data),
  };
};

using ConnectionInputSchemaPayload = FormSchemaPayload<"ConnectionInputSchemaPayload">;
using SendCommentSchemaPayload = FormSchemaPayload<"SendCommentSchemaPayload">;

// A URL alone: detect-url, and can-handle-url.
template <RecordName Name>
struct UrlPayload {
  std::string url{};

  friend bool operator==(const UrlPayload&, const UrlPayload&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields = std::tuple{field("url", &UrlPayload::url)};
};

using DetectUrlPayload = UrlPayload<"DetectUrlPayload">;
using CanHandleUrlPayload = UrlPayload<"CanHandleUrlPayload">;

// "site_id" is always written, as null when no plugin handles the URL.
struct DetectUrlAckPayload {
  std::optional<std::string> site_id{};

  friend bool operator==(const DetectUrlAckPayload&, const DetectUrlAckPayload&) = default;

  static constexpr std::string_view json_name = "DetectUrlAckPayload";
  static constexpr auto json_fields = std::tuple{field("site_id", &DetectUrlAckPayload::site_id)};
};

// A plugin's answer to can-handle-url; it counts as supported only when "supported" is
// true and a site id is present.
struct CanHandleUrlResultPayload {
  bool supported = false;
  std::optional<std::string> site_id{};

  friend bool operator==(const CanHandleUrlResultPayload&,
                         const CanHandleUrlResultPayload&) = default;

  static constexpr std::string_view json_name = "CanHandleUrlResultPayload";
  static constexpr auto json_fields = std::tuple{
      field("supported", &CanHandleUrlResultPayload::supported),
      optional_field("site_id", &CanHandleUrlResultPayload::site_id),
  };
};

}  // namespace plx::common
