/*
 * Turns a version text into one number that can be compared: major times 1000000 plus minor times
 * 1000 plus patch, so "1.2.3" gives 1002003. The text is trimmed, split at its first two dots and
 * parsed strictly for major and minor but leniently for patch.
 */
#include "plx/log_core/version_number.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <string>

namespace plx::log_core {
namespace {

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text) {
  // Tests the character after i, or the one before it when going backward, and moves i past it if
  // it is white space. ICU sets c negative for malformed UTF-8, which ends the trimming there.
  auto is_space_at = [&](std::size_t& i, bool forward) {
    UChar32 c = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = static_cast<int32_t>(i);
    if (forward) {
      U8_NEXT(s, at, length, c);
    } else {
      U8_PREV(s, 0, at, c);
    }
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
    i = static_cast<std::size_t>(at);
    return true;
  };
  std::size_t begin = 0;
  while (begin < text.size() && is_space_at(begin, true)) {
  }
  std::size_t end = text.size();
  while (end > begin && is_space_at(end, false)) {
  }
  return text.substr(begin, end - begin);
}

// An optional '+' or '-' and one or more ASCII digits, nothing else, within
// the signed 64-bit range.
std::optional<std::int64_t> whole_number(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  // Catches both an empty piece and a lone sign, so "1..2" has no valid minor.
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative value fits.
  std::string digits = negative ? "-" : "";
  // A leading '+' was dropped above and is not put back, because std::from_chars does not accept
  // one.
  digits.append(piece);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> version_to_number(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const std::size_t first_dot = trimmed.find('.');
  // Without a dot, first_dot is npos and the whole text is the major: "3" gives 3000000.
  const auto major = whole_number(trimmed.substr(0, first_dot));
  if (!major) return std::nullopt;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  if (first_dot != std::string_view::npos) {
    const std::string_view after = trimmed.substr(first_dot + 1);
    const std::size_t second_dot = after.find('.');
    const auto parsed_minor = whole_number(after.substr(0, second_dot));
    if (!parsed_minor) return std::nullopt;
    minor = *parsed_minor;
    if (second_dot != std::string_view::npos) {
      const std::string_view rest = after.substr(second_dot + 1);
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits > 0) {
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, patch);
        if (ec != std::errc()) return std::nullopt;
      }
    }
  }
  // Wrapping arithmetic, done unsigned so that overflow is defined.
  const auto wrapped = static_cast<std::uint64_t>(*major) * 1000000u + static_cast<std::uint64_t>(minor) * 1000u +
                       static_cast<std::uint64_t>(patch);
  return static_cast<std::int64_t>(wrapped);
}

}  // namespace plx::log_core
