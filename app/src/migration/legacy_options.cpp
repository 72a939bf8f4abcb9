/*
 * Reads options.txt of the older version and carries window geometry and site colours into
 * core.json. read_options makes the key-to-text table once; each migrate function then loads
 * core.json afresh, adds its keys and writes the whole file back, so the second builds on what the
 * first saved. Numbers go through parse_float and saturating_cast, colours through
 * legacy_color_to_hex, and text that does not parse counts as absent. A window position or site
 * colour already in core.json wins over the old one.
 */
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include <plx/common/json/value.hpp>
#include <plx/logging/log.hpp>

#include "legacy_steps.hpp"
#include "plx/app/migration/legacy_migration.hpp"
#include "plx/app/migration/migration_files.hpp"
#include "plx/app/settings/settings_files.hpp"

namespace plx::app::legacy {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view core_file_name = "core.json";

struct SiteColorRow {
  std::string_view option_prefix;
  std::string_view display_name;
};

// option_prefix plus "BackColor" or "ForeColor" is the key looked up in options.txt; display_name
// is the key written under site_colors. The two spellings can differ, so one cannot stand in for
// the other.
constexpr SiteColorRow site_color_rows[] = {
    {"Twitch", "Twitch"},           {"NicoLive", "ニコニコ生放送"}, {"YouTubeLive", "YouTube Live"},
    {"Openrec", "OPENREC.tv"},      {"Whowatch", "ふわっち"},       {"Twicas", "ツイキャス"},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lowers only a, so b has to be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

// A floating-point number as the older version wrote it: an optional sign,
// then digits with an optional fraction and exponent, or "inf", "infinity"
// or "nan" in any case; nothing around it.
std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits counts both sides of the point together, so "5." and ".5" pass while "." and "-" do
  // not.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    // An "e" with no digits after it makes the whole text invalid: "1e5" is read, "1e" and "1e+"
    // are not.
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  // The grammar is checked; strtod in the C locale gives the nearest value,
  // infinity on overflow and zero on underflow.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod needs a terminated string, which a view does not promise. The sign is already off and
  // is put back below.
  const std::string digits_text(body);
  const double magnitude = strtod_l(digits_text.c_str(), nullptr, c_locale);
  return negative ? -magnitude : magnitude;
}

// Fraction cut toward zero, clamped to the target's range, not-a-number as 0.
template <typename Int>
Int saturating_cast(double value) {
  // A plain cast of not-a-number or of a value outside Int's range is undefined, so these cases
  // are settled in double first. As int32, -7.9 gives -7 and 3000000000 gives 2147483647; as
  // uint32, -1 gives 0.
  if (std::isnan(value)) return 0;
  const double cut = std::trunc(value);
  if (cut <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (cut >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(cut);
}

// core.json as an object: a missing file is empty, as is one holding null
// when `null_is_empty`; none when the file is there but does not read as such.
std::optional<Json> load_core_object(const fs::path& file, bool null_is_empty) {
  // Missing is told apart from unreadable: the first lets the caller create the file, the second
  // gives none so that the caller leaves the file alone.
  if (!metadata_readable(file)) return Json::object();
  auto text = read_utf8_file(file);
  if (!text) return std::nullopt;
  auto value = common::json_value_from_text(*text);
  if (!value) return std::nullopt;
  if (value->is_null() && null_is_empty) return Json::object();
  if (!value->is_object()) return std::nullopt;
  return std::move(*value);
}

// Writes core.json back; false (and logged) when it failed.
bool write_core(const fs::path& file, const Json& core, std::string_view serialise_failed, std::string_view write_failed) {
  // The value is turned into text before the file is touched, so a failure there leaves core.json
  // as it was.
  auto text = settings_file_text(core);
  if (!text) {
    PLX_ERROR(legacy_migration_target, log::verbatim(serialise_failed), log::field("error", text.error()));
    return false;
  }
  if (auto written = replace_file(file, *text); !written) {
    PLX_ERROR(legacy_migration_target, log::verbatim(write_failed), log::field("error", written.error()));
    return false;
  }
  return true;
}

std::optional<double> option_number(const OptionTable& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end()) return std::nullopt;
  return parse_float(it->second);
}

std::optional<std::string> option_color(const OptionTable& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end()) return std::nullopt;
  return legacy_color_to_hex(it->second);
}

}  // namespace

OptionTable read_options(const fs::path& options_file) {
  OptionTable options;
  const auto text = read_utf8_file(options_file);
  if (!text) return options;
  for (std::string_view line : text_lines(*text)) {
    const auto equals = line.find('=');
    // "a=" is stored with an empty value, while "ab" and "a=b=c" are passed over.
    if (equals == std::string_view::npos || line.find('=', equals + 1) != std::string_view::npos) continue;
    options.insert_or_assign(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return options;
}

void migrate_window_geometry(const fs::path& settings_dir, const OptionTable& options) {
  const fs::path file = settings_dir / core_file_name;
  auto core = load_core_object(file, true);
  // window_x alone stands for the whole geometry: once it is there, nothing of the old position or
  // size is taken.
  if (!core || core->contains("window_x")) return;
  const auto left = option_number(options, "MainViewLeft");
  const auto top = option_number(options, "MainViewTop");
  const auto width = option_number(options, "MainViewWidth");
  const auto height = option_number(options, "MainViewHeight");
  // All four numbers or none, so a position is not written without its size. A negative left or
  // top is kept; the size has to be above zero.
  if (!left || !top || !width || !height) return;
  if (*width <= 0 || *height <= 0) return;

  (*core)["window_x"] = saturating_cast<std::int32_t>(*left);
  (*core)["window_y"] = saturating_cast<std::int32_t>(*top);
  (*core)["window_width"] = saturating_cast<std::uint32_t>(*width);
  (*core)["window_height"] = saturating_cast<std::uint32_t>(*height);
  (*core)["window_maximized"] = false;
  write_core(file, *core, "ウィンドウ状態のシリアライズに失敗しました", "core.json へのウィンドウ状態移行に失敗しました");
}

void migrate_site_colors(const fs::path& settings_dir, const OptionTable& options) {
  const fs::path file = settings_dir / core_file_name;
  auto core = load_core_object(file, false);
  if (!core) return;
  if (!core->contains("site_colors")) (*core)["site_colors"] = Json::object();
  Json& site_colors = (*core)["site_colors"];
  if (!site_colors.is_object()) return;

  std::uint64_t migrated = 0;
  for (const auto& row : site_color_rows) {
    const std::string name(row.display_name);
    // A site that already has an entry is skipped as a whole, even if it lacks one of the two
    // colours.
    if (site_colors.contains(name)) continue;
    const std::string prefix(row.option_prefix);
    Json colors = Json::object();
    if (auto back = option_color(options, prefix + "BackColor")) colors["bgColor"] = *back;
    if (auto fore = option_color(options, prefix + "ForeColor")) colors["textColor"] = *fore;
    if (colors.empty()) continue;
    site_colors[name] = std::move(colors);
    ++migrated;
  }
  // Leaves before writing, so an empty site_colors object added above does not reach the file.
  if (migrated == 0) return;

  // Both switches are set only when absent, so a colour mode already chosen stays.
  if (!core->contains("enable_color_by_plugin_or_connection")) (*core)["enable_color_by_plugin_or_connection"] = true;
  if (!core->contains("color_mode")) (*core)["color_mode"] = "site";
  if (write_core(file, *core, "サイト別配色のシリアライズに失敗しました", "core.json へのサイト別配色移行に失敗しました"))
    PLX_INFO(legacy_migration_target, "サイト別既定配色を移行しました", log::field("migrated", migrated));
}

}  // namespace plx::app::legacy
