#pragma once

// File helpers shared by the one-time migrations of the settings folder:
// their completion markers and the older version's text files. The settings
// files themselves are written through settings_files.hpp.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace plx::app {

// Whether the path's metadata can be read (links followed). A marker counts
// as present exactly then; any failure counts as missing.
bool metadata_readable(const std::filesystem::path& path);

// Writes the marker with `content`: empty when there was nothing to do, the
// time of completion after a migration.
std::expected<void, std::string> write_marker(const std::filesystem::path& marker, std::string_view content);

// UTC time as RFC 3339 text with a numeric "+00:00" offset; the fraction of
// a second is left out when zero, else written with 3, 6 or 9 digits, the
// fewest that are exact.
std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time);
std::string rfc3339_utc_now();

// The whole file as text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// The lines of a text: split at line feeds, a carriage return right before
// one dropped; a final line feed ends the last line rather than starting one.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace plx::app
