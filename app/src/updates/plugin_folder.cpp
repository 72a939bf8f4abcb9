/*
 * Reads the plugin folder from disk: which plugins are installed, which cache folder belongs to an
 * id, and which uninstalls are still to be finished. A plugin is either a folder with a manifest
 * or a zip whose manifest lies in the cache folder under the zip's stem. An entry named with the
 * uninstall prefix marks a removal not yet completed, and the scan hides the plugin with that id
 * until it is gone. Manifests that can't be read or lack an id are skipped, so one bad plugin does
 * not fail the scan.
 */
#include "plx/app/updates/plugin_folder.hpp"

#include <map>
#include <plx/common/utf8.hpp>
#include <plx/core/plugin_manifest.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/read_file.hpp>
#include <utility>

#include "plx/app/version.hpp"

namespace plx::app {

namespace fs = std::filesystem;

namespace {

// Every field is optional so that a manifest lacking one still parses; read_plugin_manifest
// decides which are required.
struct PluginJsonFull {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> channel;

  static constexpr std::string_view json_name = "PluginJsonFull";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &PluginJsonFull::id),
      common::field("name", &PluginJsonFull::name),
      common::field("version", &PluginJsonFull::version),
      common::field("channel", &PluginJsonFull::channel),
  };
};

// Reads the id alone, so a manifest that read_plugin_manifest rejects for its missing name can
// still be matched by id.
struct Manifest {
  std::optional<std::string> id;

  static constexpr std::string_view json_name = "Manifest";
  static constexpr auto json_fields = std::tuple{common::field("id", &Manifest::id)};
};

// Gives nothing for a file that is missing, unreadable, malformed or not a JSON object; callers
// can't tell which.
template <class T>
std::optional<T> read_manifest_as(const fs::path& path) {
  auto text = platform::os::read_file(path);
  if (!text) return std::nullopt;
  std::string_view body = *text;
  // These three bytes are the UTF-8 byte order mark. Left in place, it would be taken for the
  // first character and fail the test for "{".
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  // One object: the record reader would also take the array form.
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || body[first] != '{') return std::nullopt;
  auto parsed = common::from_json_text<T>(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A link counts as existing even when its target is gone. A path whose status can't be read counts
// as absent.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_valid_text(const fs::path& name) {
  return common::is_valid_utf8(name.native());
}

// Ignores ASCII case, so Tool.ZIP matches. A file named just .zip has no extension by the
// library's rules and does not.
bool has_zip_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4 || ext[0] != '.') return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(ext[1]) == 'z' && lower(ext[2]) == 'i' && lower(ext[3]) == 'p';
}

// Either form of pending uninstall counts, the folder moved aside or the marker file.
bool uninstall_pending(const fs::path& plugins_dir, std::string_view id) {
  return exists_no_follow(plugins_dir / (std::string(uninstall_prefix) + std::string(id)));
}

bool is_uninstall_name(const std::string& name) {
  return name.starts_with(uninstall_prefix);
}

// One pending uninstall P/NAME (NAME begins with ".uninstall-"): a folder
// moved aside is removed; a marker file goes once the folder it names is gone.
// Anything else is left alone. What cannot be removed stays for the next start.
void finish_pending_entry(const fs::path& plugins_dir, const std::string& name,
                          fs::file_status status, FolderOps& ops) {
  if (fs::is_directory(status)) {
    PLX_INFO(main_target, "Cleaning up pending uninstall directory",
             log::field("path", (plugins_dir / name).string()));
    (void)ops.remove_tree(plugins_dir, name);
  } else if (fs::is_regular_file(status)) {
    // For .uninstall-abc the rest is abc, the folder to remove.
    const std::string rest = name.substr(uninstall_prefix.size());
    // A marker naming no single folder of P is left alone.
    if (!is_plain_name(rest)) return;
    PLX_INFO(main_target, "Cleaning up plugin directory from uninstall marker",
             log::field("id", rest));
    // A true value here is an error: the folder is still there, so the marker must stay for
    // another try.
    if (exists_no_follow(plugins_dir / rest) && ops.remove_tree(plugins_dir, rest)) return;
    (void)ops.remove_file(plugins_dir / name);
  }
}

}  // namespace

bool is_plain_name(std::string_view text) {
  return core::is_plain_file_name(text);
}

// Requires a non-empty id and name; version and channel may be absent. A missing name is logged,
// with a message saying that the plugin is skipped for lacking that field, while a missing id is
// passed over silently.
std::optional<InstalledPlugin> read_plugin_manifest(const fs::path& path) {
  auto manifest = read_manifest_as<PluginJsonFull>(path);
  if (!manifest || !manifest->id || manifest->id->empty()) return std::nullopt;
  if (!manifest->name || manifest->name->empty()) {
    PLX_WARN(main_target, "plugin.json に name フィールドがないためプラグインをスキップします",
             log::field("path", path.string()), log::field("id", *manifest->id));
    return std::nullopt;
  }
  return InstalledPlugin{std::move(*manifest->id), std::move(*manifest->name),
                         std::move(manifest->version), std::move(manifest->channel)};
}

std::optional<std::string> read_manifest_id(const fs::path& path) {
  auto manifest = read_manifest_as<Manifest>(path);
  if (!manifest || !manifest->id || manifest->id->empty()) return std::nullopt;
  return std::move(*manifest->id);
}

// Lists installed plugins, one per id, in order of first appearance. A missing folder means none
// installed, but one that can't be opened is an error.
std::expected<std::vector<InstalledPlugin>, std::string> scan_plugin_dir(
    const fs::path& plugins_dir) {
  std::error_code ec;
  if (!fs::exists(plugins_dir, ec)) return std::vector<InstalledPlugin>{};
  fs::directory_iterator it(plugins_dir, ec);
  if (ec) return std::unexpected("Failed to read plugin directory: " + ec.message());

  std::map<std::string, InstalledPlugin> table;
  std::vector<std::string> order;  // first appearance of each id
  // A folder replaces whatever was recorded for its id and a zip only fills a gap, so the folder
  // wins in either listing order. If a.zip comes first and folder a later, the folder's data takes
  // over but the position in the list stays.
  auto put = [&](InstalledPlugin plugin, bool replace) {
    auto found = table.find(plugin.id);
    if (found == table.end()) {
      order.push_back(plugin.id);
      table.emplace(plugin.id, std::move(plugin));
    } else if (replace) {
      found->second = std::move(plugin);
    }
  };

  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing error midway keeps the plugins found so far.
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const fs::path name = entry.path().filename();
    std::error_code type_ec;
    // Follows links, so a link to a folder counts as a plugin folder.
    if (entry.is_directory(type_ec)) {
      // Skipping dot names also passes over folders moved aside for uninstall.
      if (!is_valid_text(name) || name.native().starts_with('.')) continue;
      // A folder carrying this file counts as deleted, even if its ordinary manifest is still
      // there.
      if (exists_no_follow(entry.path() / deleted_manifest_name)) continue;
      const fs::path manifest = entry.path() / manifest_file_name;
      if (!exists_no_follow(manifest)) continue;
      auto plugin = read_plugin_manifest(manifest);
      if (!plugin || uninstall_pending(plugins_dir, plugin->id)) continue;
      put(std::move(*plugin), true);
    } else if (!type_ec && has_zip_extension(name)) {
      // The zip itself is not opened: tool.zip is described by the manifest in the cache folder's
      // tool subfolder. Without that manifest the zip is not listed.
      const fs::path stem = name.stem();
      if (!is_valid_text(stem)) continue;
      auto plugin =
          read_plugin_manifest(plugins_dir / cache_folder_name / stem / manifest_file_name);
      if (!plugin || uninstall_pending(plugins_dir, plugin->id)) continue;
      put(std::move(*plugin), false);
    }
  }

  std::vector<InstalledPlugin> out;
  out.reserve(order.size());
  // Each id is in order exactly once, so moving out of the table is fine and at() finds it.
  for (const auto& id : order) out.push_back(std::move(table.at(id)));
  return out;
}

// Returns the folder's name, not its path. The match is on the id inside the manifest, because a
// cache folder is named after its zip and may differ from the id.
std::optional<std::string> find_cache_dir_for_id(const fs::path& plugins_dir, std::string_view id) {
  const fs::path cache = plugins_dir / cache_folder_name;
  std::error_code ec;
  fs::directory_iterator it(cache, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const fs::path name = it->path().filename();
    if (!is_valid_text(name)) return std::nullopt;
    if (name.native().starts_with('.')) continue;
    // A manifest without a usable id gives an empty optional, which compares unequal to any id.
    if (read_manifest_id(it->path() / manifest_file_name) == id) return name.string();
  }
  return std::nullopt;
}

// True means nothing is pending for this id any more, including when nothing was. False means the
// entry is still there or its status could not be read.
bool finish_pending_uninstall(const fs::path& plugins_dir, std::string_view id, FolderOps& ops) {
  const fs::path pending = plugins_dir / (std::string(uninstall_prefix) + std::string(id));
  std::error_code ec;
  const auto status = fs::symlink_status(pending, ec);
  if (!fs::exists(status)) return status.type() == fs::file_type::not_found;
  finish_pending_entry(plugins_dir, pending.filename().string(), status, ops);
  // Looks at the disk again, since finish_pending_entry reports no result.
  return !exists_no_follow(pending);
}

// Goes through the plugin folder, then its cache folder, finishing whatever earlier uninstalls
// left behind. Failures are not returned; such entries simply stay.
void cleanup_pending_uninstalls(const fs::path& plugins_dir, FolderOps& ops) {
  std::error_code ec;
  for (fs::directory_iterator it(plugins_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_text(name) || !is_uninstall_name(name)) continue;
    const auto status = it->symlink_status(ec);
    if (ec) {
      // ec is also the loop's condition, so it must be cleared or one unreadable entry would end
      // the sweep.
      ec.clear();
      continue;
    }
    finish_pending_entry(plugins_dir, name, status, ops);
  }

  const fs::path cache = plugins_dir / cache_folder_name;
  std::error_code cache_ec;
  const auto cache_status = fs::symlink_status(cache, cache_ec);
  // A cache folder that is itself a link is not entered.
  if (cache_ec || !fs::is_directory(cache_status)) return;
  for (fs::directory_iterator it(cache, cache_ec); !cache_ec && it != fs::directory_iterator();
       it.increment(cache_ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_text(name) || !is_uninstall_name(name)) continue;
    std::error_code type_ec;
    // In the cache only folders moved aside are removed; marker files have no meaning here and
    // stay.
    if (!fs::is_directory(it->symlink_status(type_ec))) continue;
    PLX_INFO(main_target, "Cleaning up pending uninstall cache directory",
             log::field("path", it->path().string()));
    (void)ops.remove_tree(plugins_dir, fs::path(cache_folder_name) / name);
  }
}

}  // namespace plx::app
