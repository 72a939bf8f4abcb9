#include "plx/common/codec/error.hpp"

#include <charconv>

#include <fmt/format.h>

namespace plx::common {

void CodecError::attach_position(std::uint32_t l, std::uint32_t c) {
  if (has_position()) return;
  line = l;
  column = c;
  text += fmt::format(" at line {} column {}", l, c);
}

namespace {
CodecError make(CodecErrorKind kind, std::string text) {
  return CodecError{kind, std::move(text), 0, 0};
}
}  // namespace

CodecError CodecError::syntax(std::string_view what) { return make(CodecErrorKind::Syntax, std::string(what)); }

CodecError CodecError::recursion_limit() {
  return make(CodecErrorKind::RecursionLimit, "recursion limit exceeded");
}

CodecError CodecError::invalid_type(std::string_view found, std::string_view expected) {
  return make(CodecErrorKind::InvalidType, fmt::format("invalid type: {}, expected {}", found, expected));
}

CodecError CodecError::invalid_value(std::string_view found, std::string_view expected) {
  return make(CodecErrorKind::InvalidValue, fmt::format("invalid value: {}, expected {}", found, expected));
}

CodecError CodecError::invalid_length(std::size_t n, std::string_view expected) {
  return make(CodecErrorKind::InvalidLength, fmt::format("invalid length {}, expected {}", n, expected));
}

CodecError CodecError::missing_field(std::string_view key) {
  return make(CodecErrorKind::MissingField, fmt::format("missing field `{}`", key));
}

CodecError CodecError::duplicate_field(std::string_view key) {
  return make(CodecErrorKind::DuplicateField, fmt::format("duplicate field `{}`", key));
}

CodecError CodecError::unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string text = fmt::format("unknown variant `{}`", found);
  if (expected.empty()) {
    text += ", there are no variants";
  } else {
    text += ", expected one of: ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i != 0) text += ", ";
      text += '`';
      text += expected[i];
      text += '`';
    }
  }
  return make(CodecErrorKind::UnknownVariant, std::move(text));
}

CodecError CodecError::uuid(std::string_view reason) {
  return make(CodecErrorKind::Uuid, fmt::format("UUID parsing failed: {}", reason));
}

CodecError CodecError::flatten(std::string_view found) {
  return make(CodecErrorKind::Flatten, fmt::format("can only flatten structs and maps (got {})", found));
}

namespace unexpected {

std::string string(std::string_view s) { return "string " + quote_debug(s); }
std::string unsigned_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string signed_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }

std::string floating(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string digits(buf, end);
  if (digits.find_first_of(".eEn") == std::string::npos) digits += ".0";
  return fmt::format("floating point `{}`", digits);
}

std::string boolean(bool v) { return fmt::format("boolean `{}`", v); }

}  // namespace unexpected

std::string quote_debug(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace plx::common
