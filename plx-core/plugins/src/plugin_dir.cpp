/*
 * Turns entries of the plugins folder into plugin candidates, either from a plain directory or
 * from a ZIP unpacked under ".cache". Both paths end in check_manifest_path, and both answer
 * std::nullopt for an entry that is to be skipped, so a bad entry does not end the scan. File
 * types are tested without following links, because directories are deleted and written here.
 * Marker files steer the work: one asks for a plugin directory to be removed, another for a ZIP to
 * be unpacked again.
 */
#include "plx/core/plugin_dir.hpp"

#include <string>

#include <plx/common/utf8.hpp>

#include "plx/core/plugin_package.hpp"
#include "plx/logging/log.hpp"

namespace plx::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "plx::core::PluginManager";

// symlink_status looks at the link itself, so a link to a directory does not count as a directory.
// A missing path or a failed query yields a type other than the ones asked for here, hence false
// and no exception.
bool is_real(const fs::path& path, fs::file_type type) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == type;
}

// Only text is folded, so lower must already be in lower case. Folding by hand keeps the result
// independent of the locale: ".ZIP" matches ".zip", while bytes outside A to Z must be equal as
// they are.
bool lower_ascii_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Only exact multiples are shortened, so the logged limit is never rounded: 3145728 gives "3
  // MiB", 3145729 gives "3145729 bytes".
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<PluginCandidate> inspect_plugin_dir(const fs::directory_entry& entry) {
  const fs::path& dir = entry.path();
  if (!is_real(dir, fs::file_type::directory)) return std::nullopt;  // links are refused too
  const std::string name = dir.filename().string();
  // Skipping names with a leading dot also keeps the ".cache" folder, which prepare_zip_plugin
  // creates beside the plugins, from being taken for a plugin.
  if (!common::is_valid_utf8(name) || name.starts_with('.')) return std::nullopt;

  std::error_code ec;
  // The marker is looked for before the manifest, so a directory due for removal is not loaded
  // even if its plugin.json is still intact. A marker that is a broken link counts too.
  if (fs::exists(fs::symlink_status(dir / ".deleted.plugin.json", ec))) {
    PLX_INFO(kTarget, "Found .deleted.plugin.json — removing directory to complete forced update",
             plx::log::field("dir", dir.string()));
    fs::remove_all(dir, ec);  // a library still in use makes this fail; the next scan retries
    return std::nullopt;
  }
  const fs::path manifest = dir / "plugin.json";
  (void)fs::status(manifest, ec);
  if (ec) return std::nullopt;
  auto candidate = check_manifest_path(manifest, dir, name);
  if (!candidate) return std::nullopt;
  (void)fs::status(candidate->dll_path, ec);
  if (ec) {
    PLX_DEBUG(kTarget, "DLL not found in plugin directory, skipping",
              plx::log::field("dll", candidate->dll_path.string()));
    return std::nullopt;
  }
  return candidate;
}

// Unpacks only when the cache is missing or a marker asks for it; otherwise the existing cache is
// used as it is, so replacing the ZIP alone does not refresh it.
std::optional<PluginCandidate> prepare_zip_plugin(const fs::directory_entry& entry,
                                                  std::uint64_t max_bytes) {
  const fs::path& zip = entry.path();
  if (!is_real(zip, fs::file_type::regular)) return std::nullopt;
  const std::string extension = zip.extension().string();
  const std::string stem = zip.stem().string();
  if (!common::is_valid_utf8(extension) || !lower_ascii_equals(extension, ".zip")) return std::nullopt;
  if (!common::is_valid_utf8(stem)) return std::nullopt;
  // The stem names the cache folder: "." or ".." would put it outside ".cache".
  if (stem.empty() || stem.starts_with('.')) {
    PLX_WARN(kTarget, "Plugin ZIP name is not a plain file name, skipping",
             plx::log::field("zip", zip.string()));
    return std::nullopt;
  }

  plx::log::Span span(plx::log::Level::info, kTarget, "zip_plugin_scan");
  const fs::path plugins_dir = zip.parent_path();
  const fs::path cache_root = plugins_dir / ".cache";
  const fs::path cache = cache_root / stem;
  // For "foo.zip" the cache is ".cache/foo" and the marker is ".force-update-foo", both beside the
  // ZIP.
  const fs::path marker = plugins_dir / (".force-update-" + stem);
  std::error_code ec;
  // A link in place of ".cache" would let the clearing below remove files outside the plugins folder.
  if (fs::exists(fs::symlink_status(cache_root, ec)) && !is_real(cache_root, fs::file_type::directory)) {
    PLX_ERROR(kTarget, "Failed to create cache directory",
              plx::log::field("error", std::make_error_code(std::errc::not_a_directory).message()),
              plx::log::field("zip", zip.string()), plx::log::field("cache", cache.string()));
    return std::nullopt;
  }
  const bool cache_exists = fs::exists(fs::symlink_status(cache, ec));
  const bool marked = fs::exists(fs::symlink_status(marker, ec));

  if (!cache_exists || marked) {
    if (cache_exists) {
      PLX_INFO(kTarget, "Removing stale cache to re-extract updated ZIP",
               plx::log::field("cache", cache.string()));
      // A failure is logged but does not end the work: create_directories sets ec anew, and that
      // result decides whether to go on.
      fs::remove_all(cache, ec);  // removes a link itself, never what it points to
      if (ec) {
        PLX_WARN(kTarget, "Failed to remove stale cache", plx::log::field("error", ec.message()),
                 plx::log::field("cache", cache.string()));
      }
    }
    PLX_INFO(kTarget, "Extracting plugin ZIP to cache", plx::log::field("zip", zip.string()),
             plx::log::field("cache", cache.string()));
    fs::create_directories(cache, ec);
    // create_directories also succeeds when a link to a directory is already there, so a clear ec
    // does not prove that both levels are real directories. This must be known before anything is
    // written into them.
    if (!ec && (!is_real(cache_root, fs::file_type::directory) ||
                !is_real(cache, fs::file_type::directory))) {
      ec = std::make_error_code(std::errc::not_a_directory);  // a link in place of the cache
    }
    if (ec) {
      PLX_ERROR(kTarget, "Failed to create cache directory", plx::log::field("error", ec.message()),
                plx::log::field("zip", zip.string()), plx::log::field("cache", cache.string()));
      return std::nullopt;
    }
    auto extracted = extract_plugin_zip(zip, cache, max_bytes);
    if (!extracted) {
      const PackageError& error = extracted.error();
      switch (error.failure) {
        case PackageFailure::Open:
          PLX_ERROR(kTarget, "Failed to open plugin ZIP", plx::log::field("error", error.text));
          return std::nullopt;
        case PackageFailure::Read:
        case PackageFailure::Entry:  // not asked for here: entries that fail are skipped
          PLX_ERROR(kTarget, "Failed to read plugin ZIP", plx::log::field("error", error.text));
          break;
        case PackageFailure::TooLarge:
          PLX_ERROR(kTarget, "Plugin ZIP is larger than the extraction limit of {}, skipping",
                    size_text(max_bytes), plx::log::field("zip", zip.string()),
                    plx::log::field("error", error.text));
          break;
      }
      // Nothing half extracted may later pass for a good cache.
      fs::remove_all(cache, ec);
      return std::nullopt;
    }
    // The marker goes last, after a successful extraction. Removed earlier, it would lose the
    // request for an update whenever the extraction failed.
    fs::remove(marker, ec);
  }
  // Needed for the case where extraction was skipped: what already stood at the cache path may be
  // a file or a link.
  if (!is_real(cache, fs::file_type::directory)) return std::nullopt;
  return check_manifest_path(cache / "plugin.json", cache, stem);
}

}  // namespace plx::core
