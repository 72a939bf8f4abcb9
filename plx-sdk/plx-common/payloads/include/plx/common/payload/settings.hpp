#pragma once
// Payloads of the settings exchange. A target names whose settings are meant: "core",
// "user_settings", or else the plugin id of a logical plugin; compared byte for byte.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>

#include "plx/common/codec.hpp"
#include "plx/common/payload/payload_codec.hpp"
#include "plx/common/payload/record_name.hpp"

namespace plx::common {

inline constexpr std::string_view kCoreSettingsTarget = "core";
inline constexpr std::string_view kUserSettingsTarget = "user_settings";

template <RecordName Name>
struct TargetPayload {
  std::string target{};

  friend bool operator==(const TargetPayload&, const TargetPayload&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields = std::tuple{field("target", &TargetPayload::target)};
};

// get-settings and get-settings-schema.
using GetSettingsPayload = TargetPayload<"GetSettingsPayload">;
using GetSettingsSchemaPayload = TargetPayload<"GetSettingsSchemaPayload">;

// A target with its settings; the "data" key must be present, null is a value.
template <RecordName Name>
struct TargetDataPayload {
  std::string target{};
  nlohmann::json data{};

  friend bool operator==(const TargetDataPayload&, const TargetDataPayload&) = default;

  static constexpr std::string_view json_name = Name.view();
  static constexpr auto json_fields = std::tuple{
      field("target", &TargetDataPayload::target),
      field("data", &TargetDataPayload::data),
  };
};

// settings-data and update-settings.
using SettingsDataPayload = TargetDataPayload<"SettingsDataPayload">;
using UpdateSettingsPayload = TargetDataPayload<"UpdateSettingsPayload">;

// settings-schema; the "schema" key must be present, null is a value.
struct SettingsSchemaPayload {
  std::string target{};
  nlohmann::json schema{};

  friend bool operator==(const SettingsSchemaPayload&, const SettingsSchemaPayload&) = default;

  static constexpr std::string_view json_name = "SettingsSchemaPayload";
  static constexpr auto json_fields = std::tuple{
      field("target", &SettingsSchemaPayload::target),
      field("schema", &SettingsSchemaPayload::schema),
  };
};

}  // namespace plx::common
