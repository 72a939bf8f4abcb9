#pragma once
// Extraction of a plugin package (a ZIP file) into its cache folder.

#include <cstdint>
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

// The most a package may unpack to, all its entries together. Plugins are far smaller; the cap
// keeps a small crafted archive from filling the disk.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

enum class PackageFailure {
  Open,      // the package file could not be opened
  Read,      // it could not be read as a ZIP archive
  TooLarge,  // its entries declare, or unpack to, more than the cap
  Entry,     // an entry could not be unpacked whole (EntryFailures::fail only)
};

// What an entry that cannot be unpacked does: a plugin package goes on without it (with a
// warning); a package whose every file counts stops there.
enum class EntryFailures { skip, fail };

struct PackageError {
  PackageFailure failure;
  std::string text;
};

// Extracts every readable entry of `zip` below `cache_dir`, which must exist, streaming each one
// to its file. An entry that cannot be decoded is skipped with a warning; so is a link entry.
// Nothing is written through a symbolic link or outside `cache_dir`. When the entries declare more
// than `max_bytes` in all, nothing is extracted; when they unpack to more, extraction stops there.
// Either way it fails with `TooLarge` and what was written stays for the caller to remove. With
// EntryFailures::fail the first entry that cannot be decoded, created or written whole ends the
// extraction as `Entry` ("Failed to access ZIP entry: …", "Failed to create directory: …",
// "Failed to create extracted file: …", "Failed to extract ZIP entry: …"); link entries are still
// skipped. Logs under plx::core::PluginManager.
std::expected<void, PackageError> extract_plugin_zip(const std::filesystem::path& zip,
                                                     const std::filesystem::path& cache_dir,
                                                     std::uint64_t max_bytes = kMaxPackageBytes,
                                                     EntryFailures on_entry_failure = EntryFailures::skip);

}  // namespace plx::core
