#pragma once

// The plugins folder as the updates see it ("plugins" beside the executable):
// what is installed there, and the names through which installs, uninstalls
// and the core's loader hand over changes that cannot be made at once while a
// plugin's library is in use:
//
//   P/DIR/plugin.json             a folder plugin (any folder name not starting with ".")
//   P/DIR/.deleted.plugin.json    the folder is obsolete; the loader removes it
//   P/STEM.zip                    a package, extracted by the loader into P/.cache/STEM
//   P/.force-update-ID            the package's cache is to be extracted again
//   P/.uninstall-ID               a folder moved aside, or an empty file marking P/ID,
//                                 to be removed at the next start
//   P/.cache/.uninstall-ID        a cache folder moved aside, removed at the next start
//   P/ID.zip.PID.tmp              a package being put into place
//
// Everything here is synchronous file work on the caller's thread; logs go to
// "plx::main".

#include <expected>
#include <filesystem>
#include <optional>
#include <plx/common/codec.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/app/updates/folder_ops.hpp"

namespace plx::app {

inline constexpr std::string_view cache_folder_name = ".cache";
inline constexpr std::string_view manifest_file_name = "plugin.json";
inline constexpr std::string_view deleted_manifest_name = ".deleted.plugin.json";
inline constexpr std::string_view uninstall_prefix = ".uninstall-";
inline constexpr std::string_view force_update_prefix = ".force-update-";

// One installed plugin, as its manifest says; `id` and `name` are never empty.
struct InstalledPlugin {
  std::string id;
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> channel;

  friend bool operator==(const InstalledPlugin&, const InstalledPlugin&) = default;

  static constexpr std::string_view json_name = "InstalledPlugin";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &InstalledPlugin::id),
      common::field("name", &InstalledPlugin::name),
      common::field("version", &InstalledPlugin::version),
      common::field("channel", &InstalledPlugin::channel),
  };
};

// Whether a plugin id, version or channel can be used as one file name: not
// empty, no "/", "\", NUL or other control character, and no leading "." (so
// neither "." nor "..", nor a name of the folder's own markers). The same rule
// as the loader's for manifest ids.
bool is_plain_name(std::string_view text);

// The manifest at `path` (a leading byte-order mark dropped): none when it
// cannot be read, is no JSON object of optional texts, or has no id; one
// without a name is also none, with a warning.
std::optional<InstalledPlugin> read_plugin_manifest(const std::filesystem::path& path);
// The manifest's non-empty id, read by the same rules, without a log.
std::optional<std::string> read_manifest_id(const std::filesystem::path& path);

// The installed plugins, in no defined order: folder plugins win over packages
// of the same id; packages count only once the loader has extracted them, and
// nothing with a pending uninstall is listed. A missing folder is an empty
// list; one that cannot be listed is "Failed to read plugin directory: …".
std::expected<std::vector<InstalledPlugin>, std::string> scan_plugin_dir(
    const std::filesystem::path& plugins_dir);

// The name of the folder inside P/.cache whose manifest has this id.
std::optional<std::string> find_cache_dir_for_id(const std::filesystem::path& plugins_dir,
                                                 std::string_view id);

// Finishes at once the uninstall of `id` that had to wait for a restart, as
// the next start would: true when P/.uninstall-ID is gone (or was never
// there), false when it stays for the next start.
bool finish_pending_uninstall(const std::filesystem::path& plugins_dir, std::string_view id,
                              FolderOps& ops = system_folder_ops());

// Finishes the uninstalls that had to wait for a restart; never fails (what
// cannot be removed stays for the next start). Runs before the core's first
// scan of the folder.
void cleanup_pending_uninstalls(const std::filesystem::path& plugins_dir,
                                FolderOps& ops = system_folder_ops());

}  // namespace plx::app
