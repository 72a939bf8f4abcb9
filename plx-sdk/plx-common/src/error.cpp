/*
 * Builds the errors of the codec and the texts that describe a wrong value. The factories that
 * quote input go through quoting, which writes the full message to text and, if the quoted value
 * is too long, a shortened one to cut_text. An empty cut_text thus means that nothing was cut.
 * Positions are added later by attach_position, since the factories do not know where the reader
 * stands.
 */
#include "plx/common/codec/error.hpp"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace plx::common {

// The first position wins: a later call on the same error changes nothing, so the text never gets
// two suffixes.
void CodecError::attach_position(std::uint32_t l, std::uint32_t c) {
  if (has_position()) return;
  line = l;
  column = c;
  const std::string position = fmt::format(" at line {} column {}", l, c);
  text += position;
  if (!cut_text.empty()) cut_text += position;
}

namespace {

CodecError make(CodecErrorKind kind, std::string text) {
  return CodecError{kind, std::move(text), 0, 0, {}};
}

// The first kLoggedValueLimit characters of `value` and "…"; nothing when it is not longer.
// Counts UTF-8 characters, so a cut never splits one.
std::optional<std::string> cut(std::string_view value) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Continuation bytes (10xxxxxx) do not start a character and are not counted.
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    // True at the first character past the limit, so i is the byte offset where the kept part
    // ends, and a value of exactly kLoggedValueLimit characters stays whole.
    if (characters++ == kLoggedValueLimit) {
      std::string kept(value.substr(0, i));
      // Never end on the first half of an escape sequence.
      std::size_t backslashes = 0;
      while (backslashes < kept.size() && kept[kept.size() - 1 - backslashes] == '\\') ++backslashes;
      // An odd run of trailing backslashes means the last one began an escape; an even run is made
      // of complete pairs.
      if (backslashes % 2 == 1) kept.pop_back();
      return kept + "…";
    }
  }
  return std::nullopt;
}

// A found-value description ("string \"…\"", as unexpected::string writes it) with its quoted
// string cut; nothing when it quotes no string or a short one.
std::optional<std::string> cut_description(std::string_view found) {
  constexpr std::string_view prefix = "string \"";
  // The size test stops the opening quote from also passing as the closing one, which would make
  // the length given to substr below wrap around.
  if (!found.starts_with(prefix) || found.size() < prefix.size() + 1 || !found.ends_with('"')) return std::nullopt;
  auto inner = cut(found.substr(prefix.size(), found.size() - prefix.size() - 1));
  if (!inner) return std::nullopt;
  return fmt::format("{}{}\"", prefix, *inner);
}

// An error whose text quotes one value of the input: `text_of(value)`, and `text_of(*shown)` as
// its log text when the value had to be cut.
template <class TextOf>
CodecError quoting(CodecErrorKind kind, std::string_view value, const std::optional<std::string>& shown,
                   TextOf text_of) {
  CodecError error = make(kind, text_of(value));
  if (shown) error.cut_text = text_of(std::string_view(*shown));
  return error;
}

}  // namespace

CodecError CodecError::syntax(std::string_view what) { return make(CodecErrorKind::Syntax, std::string(what)); }

CodecError CodecError::recursion_limit() {
  return make(CodecErrorKind::RecursionLimit, "recursion limit exceeded");
}

CodecError CodecError::invalid_type(std::string_view found, std::string_view expected) {
  return quoting(CodecErrorKind::InvalidType, found, cut_description(found),
                 [&](std::string_view f) { return fmt::format("invalid type: {}, expected {}", f, expected); });
}

CodecError CodecError::invalid_value(std::string_view found, std::string_view expected) {
  return quoting(CodecErrorKind::InvalidValue, found, cut_description(found),
                 [&](std::string_view f) { return fmt::format("invalid value: {}, expected {}", f, expected); });
}

CodecError CodecError::invalid_length(std::size_t n, std::string_view expected) {
  return make(CodecErrorKind::InvalidLength, fmt::format("invalid length {}, expected {}", n, expected));
}

CodecError CodecError::missing_field(std::string_view key) {
  return quoting(CodecErrorKind::MissingField, key, cut(key),
                 [](std::string_view k) { return fmt::format("missing field `{}`", k); });
}

CodecError CodecError::duplicate_field(std::string_view key) {
  return quoting(CodecErrorKind::DuplicateField, key, cut(key),
                 [](std::string_view k) { return fmt::format("duplicate field `{}`", k); });
}

// The tail with the allowed names is built once and never cut; only the found name is shortened.
// For x against a and b the text is: unknown variant `x`, expected one of: `a`, `b`.
CodecError CodecError::unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string tail;
  if (expected.empty()) {
    tail = ", there are no variants";
  } else {
    tail = ", expected one of: ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i != 0) tail += ", ";
      tail += '`';
      tail += expected[i];
      tail += '`';
    }
  }
  return quoting(CodecErrorKind::UnknownVariant, found, cut(found),
                 [&](std::string_view f) { return fmt::format("unknown variant `{}`{}", f, tail); });
}

CodecError CodecError::uuid(std::string_view reason) {
  return make(CodecErrorKind::Uuid, fmt::format("UUID parsing failed: {}", reason));
}

CodecError CodecError::flatten(std::string_view found) {
  return quoting(CodecErrorKind::Flatten, found, cut_description(found),
                 [](std::string_view f) { return fmt::format("can only flatten structs and maps (got {})", f); });
}

namespace unexpected {

std::string string(std::string_view s) { return "string " + quote_debug(s); }
std::string unsigned_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string signed_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }

std::string floating(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string digits(buf, end);
  // Keeps a float recognisable: 1.0 is written as 1 and gets its .0 back here. The n catches nan
  // and inf, which must stay as they are.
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
          // Bytes from 0x80 up also land here unchanged, so UTF-8 text stays readable.
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace plx::common
