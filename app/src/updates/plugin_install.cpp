/*
 * Puts a plugin package from the registry into the plugins folder, and takes an installed plugin
 * out of it again. Both ways first check the names and claim the id, so that two changes of one
 * plugin do not overlap. An install looks up the version, downloads into a folder of its own,
 * checks the checksum, and swaps the package in with one rename; older forms are retired after
 * that, and the core rescans last. An uninstall removes package, folder and cache in that order,
 * with a queued removal for a folder that cannot go at once.
 */
#include "plx/app/updates/plugin_install.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <plx/common/utf8.hpp>
#include <plx/core/plugin_manifest.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/folders.hpp>
#include <utility>

#include "plx/app/updates/plugin_folder.hpp"
#include "plx/app/version.hpp"

namespace plx::app {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Id, version and channel become parts of file names below, so a text that could lead to another
// folder has to stop here. Empty result means the name is usable; otherwise the message shows the
// text quoted and escaped.
std::optional<std::string> name_fault(std::string_view what, std::string_view text) {
  if (is_plain_name(text)) return std::nullopt;
  return fmt::format("Invalid plugin {}: {:?} is not a plain file name", what, text);
}

// Looks at the entry itself, so a link whose target is gone still counts as existing and gets
// cleaned up. A lookup that fails, for instance for lack of permission, counts as not existing.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The install's own download folder, removed with everything in it when the
// install ends, however it ends.
class DownloadFolder {
 public:
  // An empty `base` means the private temp base of the platform. `mkdtemp` creates just the last
  // part of the path, so the base has to exist already.
  static std::expected<DownloadFolder, std::string> make(FolderOps& ops, fs::path base) {
    if (base.empty()) {
      auto temp = platform::os::private_temp_base();
      if (!temp) return std::unexpected(temp.error());
      base = *temp;
    }
    std::string pattern = (base / "plx-plugin-install-XXXXXX").string();
    // The six X at the end are overwritten in place, which is why `pattern` is a mutable string
    // and holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(std::string(std::strerror(errno)));
    return DownloadFolder(ops, fs::path(pattern));
  }
  // The source path is emptied explicitly, because an empty path is what tells the destructor that
  // it owns nothing. Without it, the temporary that `make` returns from would delete the folder on
  // its way out.
  DownloadFolder(DownloadFolder&& other) noexcept
      : ops_(other.ops_), path_(std::exchange(other.path_, {})) {}
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  ~DownloadFolder() {
    if (!path_.empty()) (void)ops_->remove_tree(path_.parent_path(), path_.filename());
  }
  const fs::path& path() const { return path_; }

 private:
  DownloadFolder(FolderOps& ops, fs::path path) : ops_(&ops), path_(std::move(path)) {}
  // Borrowed, not owned: the operations must outlive this object, since the destructor uses them.
  FolderOps* ops_;
  fs::path path_;
};

// Every other form of the plugin goes: extractions of older packages of the
// same id with their packages, and folder plugins of the id are disabled for
// the loader to remove.
void retire_other_forms(const fs::path& p, FolderOps& ops, const std::string& id) {
  const fs::path cache = p / cache_folder_name;
  PLX_INFO(main_target, "古いキャッシュを削除中", log::field("plugin_id", id),
           log::field("cache_dir", (cache / id).string()));
  (void)ops.remove_tree(p, fs::path(cache_folder_name) / id);

  std::error_code ec;
  // A missing cache folder sets `ec` and the loop does not run at all. Errors here do not fail the
  // install, as the new package is already in place.
  for (fs::directory_iterator it(cache, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    // The type of the entry itself counts, so a link inside the cache is passed over and not
    // treated as an extraction.
    if (!fs::is_directory(it->symlink_status(type_ec))) continue;
    const std::string name = it->path().filename().string();
    // The folder named exactly `id` was dealt with above. Leaving it out here also means that
    // `name + ".zip"` cannot be the package just installed.
    if (!common::is_valid_utf8(name) || name.starts_with('.') || name == id) continue;
    if (read_manifest_id(it->path() / manifest_file_name) != id) continue;
    // An extraction has the name of its package: for id `foo`, a cache folder `foo-1.0` whose
    // manifest says `foo` leads to `foo-1.0.zip`, and both go.
    const fs::path old_zip = p / (name + ".zip");
    if (exists_no_follow(old_zip)) {
      PLX_INFO(main_target, "旧形式 ZIP を削除", log::field("plugin_id", id),
               log::field("old_zip", old_zip.string()));
      (void)ops.remove_file(old_zip);
    }
    PLX_INFO(main_target, "旧形式キャッシュを削除", log::field("plugin_id", id),
             log::field("old_cache", it->path().string()));
    (void)ops.remove_tree(p, fs::path(cache_folder_name) / name);
  }

  for (fs::directory_iterator it(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Unlike the cache loop, this test follows links, so that a linked plugin folder is noticed
    // and reported below.
    if (!it->is_directory(type_ec)) continue;
    const fs::path manifest = it->path() / manifest_file_name;
    auto plugin = read_plugin_manifest(manifest);
    if (!plugin || plugin->id != id) continue;
    // A link to a folder elsewhere (a checkout linked in) is not ours to
    // change: moving its manifest would reach out of the plugins folder.
    if (it->is_symlink(type_ec)) {
      PLX_WARN(main_target, "Plugin folder is a symbolic link; it is not retired",
               log::field("plugin_id", id), log::field("path", it->path().string()));
      // The search goes on after a link, since a real folder with the same id may still follow.
      continue;
    }
    // Without a file of the manifest's name the folder no longer reads as a plugin, while its
    // other files stay untouched. As with the other folder operations, the result is true on
    // failure.
    if (auto moved = ops.rename(manifest, it->path() / deleted_manifest_name))
      PLX_WARN(main_target, "Failed to rename plugin.json to .deleted.plugin.json",
               log::field("error", moved.message()), log::field("path", manifest.string()));
    break;
  }
}

// The marker carries the id in its name and the version as its content. It is written after the
// package is in place, and a failure is logged without undoing the install.
void write_force_update_marker(const fs::path& p, FolderOps& ops, const std::string& id,
                               const std::string& version) {
  const fs::path marker = p / (std::string(force_update_prefix) + id);
  PLX_INFO(main_target, "強制再展開マーカーを作成", log::field("plugin_id", id),
           log::field("version", version), log::field("marker", marker.string()));
  if (auto written = ops.write_file(marker, version))
    PLX_ERROR(
        main_target,
        "強制再展開マーカーの作成に失敗（次回起動時に旧キャッシュが使われる可能性があります）",
        log::field("error", written.message()), log::field("plugin_id", id),
        log::field("marker", marker.string()));
}

// The caller must hold the claim on `id` and keep all the arguments alive until this coroutine
// ends, as they are taken by reference. Up to the rename, a failure leaves the old package where
// it was.
asio::awaitable<PluginChangeResult> install_claimed(const PluginInstallContext& context,
                                                    const std::string& id,
                                                    const std::string& version,
                                                    const std::string& channel) {
  FolderOps& ops = *context.folder.ops;
  const fs::path& p = context.folder.plugins_dir;

  const updater::RegistryClient client = context.registry.client();
  // Made before it is awaited: GCC 12 destroys argument objects made inside
  // a co_await expression twice.
  auto fetch = client.fetch_plugin_detail(id);
  auto detail = co_await std::move(fetch);
  if (!detail)
    co_return std::unexpected("Failed to fetch plugin detail: " + detail.error().message());
  const updater::PluginVersionDetail* wanted = nullptr;
  for (const auto& entry : detail->versions) {
    // Version and channel must both match exactly, and a version that is withdrawn or not public
    // is treated like one that does not exist.
    if (entry.version == version && entry.channel == channel && entry.is_public &&
        !entry.is_deleted) {
      wanted = &entry;
      break;
    }
  }
  if (wanted == nullptr)
    co_return std::unexpected(
        fmt::format("Plugin version not found: {} {} {}", id, version, channel));
  const std::string sha256 = wanted->sha256;

  // Made after the lookup, so an unknown version creates no folder. It lives in the coroutine's
  // frame, and each `co_return` below removes it with the download.
  auto folder = DownloadFolder::make(ops, context.temp_base);
  if (!folder) co_return std::unexpected("Failed to create temp directory: " + folder.error());
  const fs::path downloaded = folder->path() / fmt::format("{}-{}-{}.zip", id, version, channel);
  auto download =
      client.download_package(client.plugin_download_url(id, version, channel), downloaded);
  if (auto got = co_await std::move(download); !got)
    co_return std::unexpected("Failed to download plugin package: " + got.error().message());
  // Checked before the plugins folder is touched: a damaged download changes nothing there.
  if (auto verified = updater::verify_package_checksum(downloaded, sha256); !verified)
    co_return std::unexpected("Failed to verify plugin package checksum: " +
                              verified.error().message());

  if (auto made = ops.create_directories(p))
    co_return std::unexpected("Failed to create plugin directory: " + made.message());
  // An uninstall of the id that waits for the next start would hide the new
  // package until then: it is finished now, as that start would.
  if (!finish_pending_uninstall(p, id, ops))
    PLX_WARN(main_target,
             "Pending uninstall could not be finished; the plugin shows after a restart",
             log::field("plugin_id", id),
             log::field("pending", (p / (std::string(uninstall_prefix) + id)).string()));
  // The name holds the id alone, without version or channel, so an update lands on the package it
  // replaces.
  const fs::path dest = p / (id + ".zip");
  PLX_INFO(main_target, "ZIP をプラグインディレクトリへ配置中", log::field("plugin_id", id),
           log::field("dest", dest.string()));
  // The copy stands beside its destination because a rename replaces a file in one step just
  // within one file system, and the download folder may be on another. The process id, as in
  // `foo.zip.4321.tmp`, keeps two processes apart; within one process the claim does.
  const fs::path temporary = p / fmt::format("{}.zip.{}.tmp", id, ::getpid());
  (void)ops.remove_file(temporary);  // left by a crash of an earlier run with this process id
  // The copy is on disk before its name replaces the old package: a power
  // loss cannot leave an empty package where the old one stood.
  auto copied = ops.copy_file(downloaded, temporary);
  // The flush runs if the copy succeeded, so `copied` holds the first error of the two.
  if (!copied) copied = ops.flush_file(temporary);
  if (copied) {
    (void)ops.remove_file(temporary);
    co_return std::unexpected("Failed to copy plugin to plugins dir: " + copied.message());
  }
  // What goes into place is what was verified, not what the folder may have
  // been given meanwhile.
  if (auto verified = updater::verify_package_checksum(temporary, sha256); !verified) {
    (void)ops.remove_file(temporary);
    co_return std::unexpected("Failed to verify plugin package checksum: " +
                              verified.error().message());
  }
  // One rename over the old package: a failure leaves the old one in place.
  if (auto moved = ops.rename(temporary, dest)) {
    (void)ops.remove_file(temporary);
    co_return std::unexpected("Failed to install plugin: " + moved.message());
  }
  (void)ops.flush_folder(p);  // the rename itself reaches the disk with the folder
  PLX_INFO(main_target, "ZIP のインストール完了", log::field("plugin_id", id));

  // Older forms go after the new package stands, so that a failed install does not cost the user a
  // working plugin. The marker follows before the rescan, which then finds the folder in its final
  // state.
  retire_other_forms(p, ops, id);
  write_force_update_marker(p, ops, id, version);

  // A failed rescan is reported as an error, but nothing is rolled back: the new package stays
  // installed.
  auto rescan = context.core->rescan_plugins(p, context.plugin_manager);
  if (auto loaded = co_await std::move(rescan); !loaded)
    co_return std::unexpected("Failed to load plugin after install: " +
                              std::string(platform::actor::error_text(loaded.error())));
  co_return PluginChangeResult{};
}

}  // namespace

// The strings are taken by value so that the coroutine's frame owns them while it is suspended.
// `context` is a reference and must outlive the whole install.
asio::awaitable<PluginChangeResult> install_plugin_from_registry(
    const PluginInstallContext& context, std::string id, std::string version, std::string channel) {
  for (const auto& [what, text] :
       {std::pair{"id", &id}, std::pair{"version", &version}, std::pair{"channel", &channel}}) {
    if (auto fault = name_fault(what, *text)) co_return std::unexpected(std::move(*fault));
  }
  // A second change of the same id is refused at once instead of waiting. The claim stays in this
  // frame until the inner coroutine has finished.
  auto claim = context.folder.changes->claim(id);
  if (!claim) co_return std::unexpected(already_being_changed(id));
  auto install = install_claimed(context, id, version, channel);
  co_return co_await std::move(install);
}

PluginChangeResult uninstall_plugin(const PluginFolderAccess& folder, const std::string& id) {
  if (auto fault = name_fault("id", id)) return std::unexpected(std::move(*fault));
  auto claim = folder.changes->claim(id);
  if (!claim) return std::unexpected(already_being_changed(id));
  FolderOps& ops = *folder.ops;
  const fs::path& p = folder.plugins_dir;

  // Looked up before anything is removed, because the cache folder's name is what leads to a
  // package not named after the id, such as `foo-1.0.zip` for `foo`.
  const std::optional<std::string> cache_name = find_cache_dir_for_id(p, id);
  std::optional<fs::path> package;
  if (cache_name && exists_no_follow(p / (*cache_name + ".zip"))) {
    package = p / (*cache_name + ".zip");
  } else if (exists_no_follow(p / (id + ".zip"))) {
    package = p / (id + ".zip");
  }
  const fs::path cache_relative = fs::path(cache_folder_name) / cache_name.value_or(id);

  // The package goes first: if it cannot be removed, the uninstall ends here with folder and cache
  // untouched.
  if (package) {
    if (auto removed = ops.remove_file(*package))
      return std::unexpected(
          fmt::format("Failed to remove plugin '{}': {}", id, removed.message()));
  }

  const fs::path dir = p / id;
  const bool had_folder = exists_no_follow(dir);
  if (had_folder) {
    // Three attempts, each weaker than the one before: remove the folder, rename it to the pending
    // name, or leave a marker file of that name. The last two queue the removal, and an error is
    // returned if even the marker cannot be written.
    if (auto removed = ops.remove_tree(p, id); !removed) {
      PLX_INFO(main_target, "プラグインディレクトリを削除しました", log::field("id", id));
    } else {
      PLX_WARN(main_target,
               "プラグインディレクトリの即時削除に失敗（DLL ロック中の可能性）、リネームを試みます",
               log::field("id", id), log::field("dir", dir.string()),
               log::field("error", removed.message()));
      const fs::path pending = p / (std::string(uninstall_prefix) + id);
      if (auto moved = ops.rename(dir, pending); !moved) {
        PLX_INFO(main_target, "プラグインディレクトリをリネームしました。次回起動時に削除されます",
                 log::field("id", id), log::field("pending", pending.string()));
      } else {
        PLX_WARN(main_target,
                 "リネームにも失敗。アンインストールマーカーファイルを作成して次回起動時に再試行",
                 log::field("id", id), log::field("dir", dir.string()),
                 log::field("pending", pending.string()), log::field("error", moved.message()));
        if (auto marked = ops.write_file(pending, ""))
          return std::unexpected(
              fmt::format("Failed to queue plugin '{}' for removal: {}", id, marked.message()));
      }
    }
  }

  const fs::path cache_dir = p / cache_relative;
  if (exists_no_follow(cache_dir)) {
    // Leftover cache does not fail the uninstall: if removal and rename both fail, that is just
    // logged.
    if (auto removed = ops.remove_tree(p, cache_relative)) {
      PLX_WARN(main_target, "キャッシュディレクトリの削除に失敗。リネームを試みます",
               log::field("id", id), log::field("cache_dir", cache_dir.string()),
               log::field("error", removed.message()));
      const fs::path pending = p / cache_folder_name / (std::string(uninstall_prefix) + id);
      if (auto moved = ops.rename(cache_dir, pending))
        PLX_WARN(
            main_target,
            "キャッシュのリネームにも失敗。次回起動時に手動クリーンアップが必要な場合があります",
            log::field("id", id), log::field("cache_dir", cache_dir.string()),
            log::field("error", moved.message()));
    }
  }

  // Both values were recorded before the removals. A cache folder alone does not count as an
  // installed plugin: it is cleaned up, and the answer is still an error.
  if (!package && !had_folder)
    return std::unexpected(fmt::format("Plugin '{}' is not installed.", id));
  return {};
}

}  // namespace plx::app
