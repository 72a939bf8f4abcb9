#include "plx/common/json/writer.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>

namespace plx::common::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

constexpr bool needs_escape(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

// The index of the first byte from `i` on that needs an escape, or s.size(). Eight bytes
// at a time: in each byte lane the "has a zero byte" test finds '"' and '\\' (xor-ed to
// zero) and bytes below 0x20; lanes at or above 0x80 are masked out, as they never need
// one. The test may flag lanes above a real find (borrows run upwards), never below it,
// so the lowest flagged lane is exact.
std::size_t next_escape(std::string_view s, std::size_t i) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    for (; s.size() - i >= 8; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      const std::uint64_t q = w ^ (ones * '"');
      const std::uint64_t b = w ^ (ones * '\\');
      const std::uint64_t found = (((q - ones) & ~q) | ((b - ones) & ~b) | (w - ones * 0x20)) & ~w & high;
      if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found) / 8);
    }
  }
  while (i < s.size() && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}
}  // namespace

void append_escaped_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    const auto c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keep it a floating-point number when read back.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void JsonWriter::unsigned_integer(std::uint64_t v) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
  comma_ = true;
}

void JsonWriter::signed_integer(std::int64_t v) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
  comma_ = true;
}

void JsonWriter::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:
      begin_object();
      for (const auto& [k, member] : *v.get_ptr<const nlohmann::json::object_t*>()) {
        key(k);
        value(member);
      }
      end_object();
      return;
    case T::array:
      begin_array();
      for (const auto& element : *v.get_ptr<const nlohmann::json::array_t*>()) value(element);
      end_array();
      return;
    case T::string: string(*v.get_ptr<const std::string*>()); return;
    case T::boolean: boolean(v.get<bool>()); return;
    case T::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); return;
    case T::number_integer: signed_integer(v.get<std::int64_t>()); return;
    case T::number_float: floating(v.get<double>()); return;
    case T::null:
    case T::binary:
    case T::discarded: null(); return;
  }
}

}  // namespace plx::common::json
