#include "plx/common/utf8.hpp"

namespace plx::common {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Steps over the sequence at `at`: true when it is well-formed. Either way
// `at` moves past it; past an ill-formed one's longest valid beginning, at
// least one byte.
bool step(std::string_view text, std::size_t& at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at++);
  if (lead < 0x80) return true;
  // The continuation bytes still needed, and the range of the first one
  // (narrower after E0, ED, F0 and F4, which keeps out overlong forms,
  // surrogates and code points past U+10FFFF).
  std::size_t needed = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  for (; needed > 0; --needed) {
    if (at >= text.size() || byte(at) < low || byte(at) > high) return false;
    ++at;
    low = 0x80;
    high = 0xBF;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    if (!step(text, at)) return false;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (step(text, at)) {
      out.append(text.substr(start, at - start));
    } else {
      out.append(replacement);
    }
  }
  return out;
}

void make_valid_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = valid_utf8(text);
}

}  // namespace plx::common
