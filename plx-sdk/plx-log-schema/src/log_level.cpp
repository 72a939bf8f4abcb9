/*
 * Reads a level name in any letter case by lower-casing the text with ICU and looking it up in the
 * names table, whose positions are the enum's values.
 */
#include "plx/log_schema/log_level.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

namespace plx::log_schema {

std::expected<LogLevel, std::string> parse_log_level(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; Turkish rules would give "INFO" a
  // dotless i and match nothing.
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  for (std::size_t i = 0; i < log_level_names.size(); ++i) {
    if (lower == log_level_names[i]) return static_cast<LogLevel>(i);
  }
  return std::unexpected(fmt::format("Invalid log level: {}", text));
}

}  // namespace plx::log_schema
