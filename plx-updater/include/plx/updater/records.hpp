#pragma once
// The records the registry server answers with. Keys are the server's, spelt and cased
// exactly as it sends them (the host-update and package records in camelCase, the rest in
// snake_case); members follow the project's naming. Field order is the order in which the
// host writes a record on (to the page, into the constraints cache).
//
// Reading is strict: a required key missing, a key repeated or a value of the wrong type
// fails the whole record (and a whole list); unknown keys are passed over. `null` stands
// for absence only on the optional texts and counts and on `min_version`; a defaulted key
// takes its default only when it is missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/common/codec.hpp"

namespace plx::updater {

// A host build offered as an update. An absent `fileSize` is left out when written; every
// other field is always written.
struct PlxUpdateInfo {
  std::string version{};
  std::string channel{};
  std::string file_name{};
  std::optional<std::uint64_t> file_size{};
  // Hexadecimal SHA-256 of the package; the download check ignores letter case.
  std::string sha256{};
  // Publication time, passed on unchanged.
  std::string uploaded_at{};

  friend bool operator==(const PlxUpdateInfo&, const PlxUpdateInfo&) = default;

  static constexpr std::string_view json_name = "PlxUpdateInfo";
  static constexpr auto json_fields = std::tuple{
      common::field("version", &PlxUpdateInfo::version),
      common::field("channel", &PlxUpdateInfo::channel),
      common::field("fileName", &PlxUpdateInfo::file_name),
      common::optional_field("fileSize", &PlxUpdateInfo::file_size),
      common::field("sha256", &PlxUpdateInfo::sha256),
      common::field("uploadedAt", &PlxUpdateInfo::uploaded_at),
  };
};

// One host version that must not run; matched by exact text.
struct CoreBlockedVersion {
  std::string version{};
  std::optional<std::string> reason{};

  friend bool operator==(const CoreBlockedVersion&, const CoreBlockedVersion&) = default;

  static constexpr std::string_view json_name = "CoreBlockedVersion";
  static constexpr auto json_fields = std::tuple{
      common::field("version", &CoreBlockedVersion::version),
      common::field("reason", &CoreBlockedVersion::reason),
  };
};

// The maker's rules for running host builds on one channel. Unlike the plugin records,
// `blocked_versions` is required here, and `min_version` is a single text.
struct CoreConstraintInfo {
  std::string channel{};
  std::optional<std::string> latest{};
  std::optional<std::string> latest_sha256{};
  std::optional<std::uint64_t> latest_file_size{};
  std::optional<std::string> min_version{};
  std::vector<CoreBlockedVersion> blocked_versions{};

  friend bool operator==(const CoreConstraintInfo&, const CoreConstraintInfo&) = default;

  static constexpr std::string_view json_name = "CoreConstraintInfo";
  static constexpr auto json_fields = std::tuple{
      common::field("channel", &CoreConstraintInfo::channel),
      common::field("latest", &CoreConstraintInfo::latest),
      common::field("latest_sha256", &CoreConstraintInfo::latest_sha256),
      common::field("latest_file_size", &CoreConstraintInfo::latest_file_size),
      common::field("min_version", &CoreConstraintInfo::min_version),
      common::field("blocked_versions", &CoreConstraintInfo::blocked_versions),
  };
};

// The newest version each channel offers; an absent entry means the channel offers none.
struct PluginChannels {
  std::optional<std::string> stable{};
  std::optional<std::string> beta{};
  std::optional<std::string> alpha{};

  friend bool operator==(const PluginChannels&, const PluginChannels&) = default;

  static constexpr std::string_view json_name = "PluginChannels";
  static constexpr auto json_fields = std::tuple{
      common::field("stable", &PluginChannels::stable),
      common::field("beta", &PluginChannels::beta),
      common::field("alpha", &PluginChannels::alpha),
  };
};

// The lowest version allowed on each channel; an absent entry means no minimum there.
struct PluginMinVersion {
  std::optional<std::string> stable{};
  std::optional<std::string> beta{};
  std::optional<std::string> alpha{};

  friend bool operator==(const PluginMinVersion&, const PluginMinVersion&) = default;

  static constexpr std::string_view json_name = "PluginMinVersion";
  static constexpr auto json_fields = std::tuple{
      common::field("stable", &PluginMinVersion::stable),
      common::field("beta", &PluginMinVersion::beta),
      common::field("alpha", &PluginMinVersion::alpha),
  };
};

// One plugin version that must not stay installed: an installed plugin matches when both
// its version and its channel equal these texts exactly.
struct BlockedVersion {
  std::string version{};
  std::string channel{};
  std::optional<std::string> reason{};

  friend bool operator==(const BlockedVersion&, const BlockedVersion&) = default;

  static constexpr std::string_view json_name = "BlockedVersion";
  static constexpr auto json_fields = std::tuple{
      common::field("version", &BlockedVersion::version),
      common::field("channel", &BlockedVersion::channel),
      common::field("reason", &BlockedVersion::reason),
  };
};

// One plugin of the registry's list.
struct PluginListItem {
  std::string id{};
  std::string name{};
  std::string description{};
  PluginChannels channels{};
  std::uint64_t download_count = 0;
  std::optional<PluginMinVersion> min_version{};
  std::vector<BlockedVersion> blocked_versions{};

  friend bool operator==(const PluginListItem&, const PluginListItem&) = default;

  static constexpr std::string_view json_name = "PluginListItem";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &PluginListItem::id),
      common::field("name", &PluginListItem::name),
      common::field("description", &PluginListItem::description),
      common::field("channels", &PluginListItem::channels),
      common::defaulted_field("download_count", &PluginListItem::download_count),
      common::field("min_version", &PluginListItem::min_version),
      common::defaulted_field("blocked_versions", &PluginListItem::blocked_versions),
  };
};

// One published plugin package. The install takes the first entry of the requested
// version and channel that is public and not deleted.
struct PluginVersionDetail {
  std::string version{};
  std::string channel{};
  std::string file_name{};
  std::string sha256{};
  bool is_public = true;
  bool is_deleted = false;

  friend bool operator==(const PluginVersionDetail&, const PluginVersionDetail&) = default;

  static constexpr std::string_view json_name = "PluginVersionDetail";
  static constexpr auto json_fields = std::tuple{
      common::field("version", &PluginVersionDetail::version),
      common::field("channel", &PluginVersionDetail::channel),
      common::field("fileName", &PluginVersionDetail::file_name),
      common::field("sha256", &PluginVersionDetail::sha256),
      common::defaulted_field("isPublic", &PluginVersionDetail::is_public, [] { return true; }),
      common::defaulted_field("isDeleted", &PluginVersionDetail::is_deleted, [] { return false; }),
  };
};

// One plugin with every package published for it. Unlike the list item, `description`
// may be left out.
struct PluginDetail {
  std::string id{};
  std::string name{};
  std::optional<std::string> description{};
  std::vector<PluginVersionDetail> versions{};

  friend bool operator==(const PluginDetail&, const PluginDetail&) = default;

  static constexpr std::string_view json_name = "PluginDetail";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &PluginDetail::id),
      common::field("name", &PluginDetail::name),
      common::field("description", &PluginDetail::description),
      common::field("versions", &PluginDetail::versions),
  };
};

// Whole response bodies. Only whitespace may follow the value; a list fails as a whole
// when any item fails. The error is the JSON reader's, with its position in the body.
common::CodecResult<PlxUpdateInfo> read_plx_update_info(std::string_view body);
common::CodecResult<CoreConstraintInfo> read_core_constraint_info(std::string_view body);
common::CodecResult<std::vector<PluginListItem>> read_plugin_list(std::string_view body);
common::CodecResult<PluginDetail> read_plugin_detail(std::string_view body);

}  // namespace plx::updater
