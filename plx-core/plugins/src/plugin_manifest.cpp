/*
 * Turns a plugin's manifest text into a plugin candidate, or into nothing when the manifest is
 * refused. The text is decoded from either an object or an array into one common form, in which
 * exactly one of "path" and "entry" is set. The path is then checked as text before it is joined
 * to the base folder, and the id falls back to the caller's value when absent or empty. An
 * unreadable file gives no candidate without a log line here, while later refusals are logged.
 */
#include "plx/core/plugin_manifest.hpp"

#include <string>
#include <tuple>

#include "plx/common/codec.hpp"
#include "plx/logging/log.hpp"
#include "plx/platform/os/read_file.hpp"

namespace plx::core {

namespace fs = std::filesystem;
namespace pc = plx::common;

namespace {

constexpr const char* kTarget = "plx::core::PluginManager";

// The manifest as stored, "entry" being another name of "path".
struct PluginManifest {
  std::optional<std::string> id;
  // Optional here although a manifest needs it, because "entry" may stand in; read_manifest()
  // enforces that one of the two is given.
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<std::string> entry;

  static constexpr std::string_view json_name = "PluginManifest";
  static constexpr auto json_fields = std::tuple{
      pc::optional_field("id", &PluginManifest::id),
      pc::optional_field("path", &PluginManifest::path),
      pc::optional_field("name", &PluginManifest::name),
      pc::optional_field("entry", &PluginManifest::entry),
  };
};

// The array form [id, path, name], which has no second name for "path".
struct PluginManifestArray {
  std::optional<std::string> id;
  std::string path;
  std::optional<std::string> name;

  static constexpr std::string_view json_name = "PluginManifest";
  static constexpr auto json_fields = std::tuple{
      pc::optional_field("id", &PluginManifestArray::id),
      pc::field("path", &PluginManifestArray::path),
      pc::optional_field("name", &PluginManifestArray::name),
  };
};

// On success exactly one of `path` and `entry` holds a value, which check_manifest_path() relies
// on when it dereferences `entry` unchecked.
pc::CodecResult<PluginManifest> read_manifest(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text has no first character and falls through to the object decoder.
  if (first != std::string_view::npos && text[first] == '[') {
    auto array = pc::from_json_text<PluginManifestArray>(text);
    if (!array) return std::unexpected(std::move(array.error()));
    return PluginManifest{std::move(array->id), std::move(array->path), std::move(array->name), {}};
  }
  auto manifest = pc::from_json_text<PluginManifest>(text);
  // Giving both names is refused even when their values are equal.
  if (manifest && manifest->path && manifest->entry) {
    return std::unexpected(pc::CodecError::duplicate_field("path"));
  }
  if (manifest && !manifest->path && !manifest->entry) {
    return std::unexpected(pc::CodecError::missing_field("path"));
  }
  return manifest;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// A root, a leading separator, a drive letter or a device prefix ("\\?\", "\\server").
bool is_absolute_like(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  // Matches "C:\x" and "C:x" alike, and also a relative name such as "a:b".
  return path.size() >= 2 && path[1] == ':';
}

// Compares whole parts, so "a/../b" is refused although it ends up inside, while "a..b" and
// "..a/b" pass.
bool climbs(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool is_plain_file_name(std::string_view text) {
  if (text.empty() || text.front() == '.') return false;
  for (char c : text) {
    // Without the cast, bytes of non-ASCII UTF-8 text would be negative where char is signed and
    // would count as control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::optional<PluginCandidate> check_manifest_path(const fs::path& manifest, const fs::path& base_dir,
                                                   std::string_view fallback_id) {
  // Missing or not readable as a plain file (a folder, no access): no candidate.
  const auto text = platform::os::read_file(manifest);
  if (!text) return std::nullopt;
  std::string_view body = *text;
  // A byte order mark would otherwise hide a leading '[' from read_manifest().
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);

  auto parsed = read_manifest(body);
  if (!parsed) {
    PLX_ERROR(kTarget, "plugin.json parse failed", plx::log::field("plugin_id", fallback_id),
              plx::log::field("base_dir", base_dir.string()),
              plx::log::field("error", parsed.error().log_text()));
    return std::nullopt;
  }
  const std::string& path = parsed->path ? *parsed->path : *parsed->entry;
  // Must come before the join below: `base_dir / path` drops `base_dir` when `path` is absolute.
  if (is_absolute_like(path)) {
    PLX_ERROR(kTarget, "plugin.json: absolute path is not allowed: {}", path);
    return std::nullopt;
  }
  if (climbs(path)) {
    PLX_ERROR(kTarget, "plugin.json: path traversal is not allowed: {}", path);
    return std::nullopt;
  }
  std::string id = non_empty(parsed->id).value_or(std::string(fallback_id));
  // The id names the plugin's cache and settings files, so it must stay one file name.
  if (!is_plain_file_name(id)) {
    PLX_ERROR(kTarget, "plugin.json: id is not a plain file name: {:?}", id,
              plx::log::field("base_dir", base_dir.string()));
    return std::nullopt;
  }
  return PluginCandidate{base_dir / path, std::move(id), non_empty(std::move(parsed->name))};
}

}  // namespace plx::core
