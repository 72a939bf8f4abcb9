#include "plx/updater/version_compare.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <system_error>

namespace plx::updater {
namespace {

// One piece as a number, or none when the piece is to be dropped.
std::optional<std::uint64_t> piece_value(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::uint64_t value = 0;
  const char* end = piece.data() + piece.size();
  // from_chars takes no sign and stops at the first non-digit; an empty piece, an
  // overflow or anything left after the digits drops the piece.
  const auto [ptr, ec] = std::from_chars(piece.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::array<std::uint64_t, 3> version_key(std::string_view text) {
  std::array<std::uint64_t, 3> key{};
  std::size_t filled = 0;
  for (std::uint64_t value : parse_version_parts(text)) {
    if (filled == key.size()) break;
    key[filled++] = value;
  }
  return key;
}

}  // namespace

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    if (auto value = piece_value(text.substr(0, dot))) parts.push_back(*value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  return version_key(a) <=> version_key(b);
}

}  // namespace plx::updater
