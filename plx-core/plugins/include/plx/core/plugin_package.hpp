#pragma once
// Extraction of a plugin package (a ZIP file) into its cache folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plx::core {

// An archive entry's stored name as a relative path below the extraction folder: split at "/" and
// "\", a leading root or drive prefix dropped, "." parts dropped, ".." removing the part before it.
// None for a name holding a NUL or control character or whose ".." climbs above the top.
std::optional<std::filesystem::path> safe_entry_path(std::string_view stored_name);

enum class PackageFailure {
  Open,  // the package file could not be opened
  Read,  // it could not be read as a ZIP archive
};

struct PackageError {
  PackageFailure failure;
  std::string text;
};

// Extracts every readable entry of `zip` below `cache_dir`, which must exist. An entry that
// cannot be decoded is skipped with a warning; so is a link entry. Nothing is written through a
// symbolic link or outside `cache_dir`. Logs under plx::core::PluginManager.
std::expected<void, PackageError> extract_plugin_zip(const std::filesystem::path& zip,
                                                     const std::filesystem::path& cache_dir);

}  // namespace plx::core
