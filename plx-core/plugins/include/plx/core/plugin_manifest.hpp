#pragma once
// plugin.json, the manifest beside a plugin library:
//
//   {"id": "sitereader", "path": "sitereader.so", "name": "Site reader"}
//
// "path" (also accepted as "entry") is the library relative to the manifest's folder; "id" and
// "name" may be absent, null or "". Other keys are ignored. An array [id, path, name] is accepted
// in place of the object.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plx::core {

struct PluginCandidate {
  std::filesystem::path dll_path;
  std::string id;                   // never empty
  std::optional<std::string> name;  // never empty when present
};

// Whether `text` can name a file inside a folder on its own: not empty, no "/", "\", NUL or other
// control character, and no leading ".".
bool is_plain_file_name(std::string_view text);

// Reads the manifest file at `manifest` (a leading UTF-8 byte order mark is skipped) and checks
// its library path. Refusals are logged (except an unreadable file) and give none.
std::optional<PluginCandidate> check_manifest_path(const std::filesystem::path& manifest,
                                                   const std::filesystem::path& base_dir,
                                                   std::string_view fallback_id);

}  // namespace plx::core
