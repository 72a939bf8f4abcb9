/*
 * Reads JSON from one text in a forward pass, either token by token or as a whole value. Callers
 * peek at the next kind, then use a read call, or open a container and loop on next_key or
 * next_element until it closes. read_value builds a json tree, and skip_value checks syntax
 * without building one. They share pos_, the next unread byte; depth_ counts open containers, and
 * first_ says whether the next member comes without a comma. Errors leave pos_ where parsing
 * stopped, so locate has to run before the reader is used further.
 */
#include "plx/common/json/reader.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <vector>

namespace plx::common::json {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";

// Length of the well-formed UTF-8 sequence starting at p (a byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  // The narrower ranges for the second byte depend on the lead byte: 0xA0 after 0xE0 and 0x90
  // after 0xF0 rule out overlong forms, 0x9F after 0xED rules out surrogates, and 0x8F after 0xF4
  // ends at U+10FFFF. The leads 0xC0, 0xC1 and those above 0xF4 fall through to 0, as does a stray
  // continuation byte.
  const unsigned c = p[0];
  // The bounds test comes first, and && stops at the first failed byte, so a sequence cut off by
  // the end is never read past it.
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// True for the bytes a string scan must look at: '"', '\\', controls and non-ASCII.
constexpr bool needs_attention(unsigned char c) noexcept { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The first byte in [p, end) that needs attention, or end. Strings are mostly plain
// ASCII, so this looks at eight bytes at a time: in each byte lane, the classic
// "has a zero byte" test finds '"' and '\\' (after xor-ing them to zero) and bytes below
// 0x20, and the lane's top bit finds non-ASCII. The tests may also flag lanes above a
// real find (borrows run upwards), never below it, so the lowest flagged lane is exact.
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) noexcept {
  // Finding the first byte from the lowest set bit needs the first byte in the lowest lane, which
  // holds only on little-endian machines; others use the byte loop.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t w;
      // memcpy avoids a misaligned load, as p may have any alignment.
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t q = w ^ (ones * '"');
      const std::uint64_t b = w ^ (ones * '\\');
      const std::uint64_t found =
          (((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w) | w) & high;
      // Each flag is the top bit of its lane: a quote in byte 2 sets bit 23, and 23 / 8 gives 2.
      if (found != 0) return p + (std::countr_zero(found) / 8);
      p += 8;
    }
  }
  while (p < end && !needs_attention(*p)) ++p;
  return p;
}

// Expects a code point that is no surrogate; scan_string rejects those before calling. U+20AC
// takes three bytes: 0xE2, 0x82, 0xAC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Steps over the offending byte so that position(), which counts only what lies before pos_,
// includes it.
CodecError JsonReader::fail_at_next(std::string_view what) {
  if (pos_ < in_.size()) ++pos_;
  return CodecError::syntax(what);
}

CodecError JsonReader::fail_eof(std::string_view what) {
  pos_ = in_.size();
  return CodecError::syntax(what);
}

// Rescans the input from its start, which keeps line counting out of the parsing itself. Columns
// count characters, not bytes, so a three-byte character adds 1.
Position JsonReader::position() const noexcept {
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_; ++i) {
    if (in_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  for (std::size_t i = line_start; i < pos_; ++i) {
    if ((static_cast<unsigned char>(in_[i]) & 0xC0) != 0x80) ++p.column;
  }
  return p;
}

// Looks at one byte only and leaves the token unread, so tru is still announced as Bool and fails
// later in read_bool.
CodecResult<TokenKind> JsonReader::peek() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  switch (in_[pos_]) {
    case '{': return TokenKind::BeginObject;
    case '[': return TokenKind::BeginArray;
    case '"': return TokenKind::String;
    case 't':
    case 'f': return TokenKind::Bool;
    case 'n': return TokenKind::Null;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return TokenKind::Number;
    default: return std::unexpected(fail_at_next("expected value"));
  }
}

// Paired with the --depth_ at the closing bracket in next_key, next_element and read_value_inner.
// Exactly max_depth open containers are allowed.
CodecStatus JsonReader::enter() {
  if (++depth_ > max_depth) return std::unexpected(CodecError::recursion_limit());
  return {};
}

CodecStatus JsonReader::begin_object() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] != '{') return std::unexpected(fail_at_next("expected `{`"));
  ++pos_;
  PLX_CODEC_TRY(enter());
  first_ = true;
  return {};
}

CodecStatus JsonReader::expect_colon() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofObject));
  if (in_[pos_] != ':') return std::unexpected(fail_at_next("expected `:`"));
  ++pos_;
  return {};
}

// Yields the next key with its colon already consumed, so the caller must read or skip the value
// before calling again. An empty optional means the object was closed. The view may point into
// scratch_ and is then overwritten by the next string that has escapes, so a key needed beyond its
// value must be copied.
CodecResult<std::optional<std::string_view>> JsonReader::next_key() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofObject));
  char c = in_[pos_];
  if (c == '}') {
    // One first_ serves all levels: the object just closed was itself a value, so whatever
    // encloses it must see a comma next.
    first_ = false;
    ++pos_;
    --depth_;
    return std::optional<std::string_view>{};
  }
  if (first_) {
    first_ = false;
  } else {
    if (c != ',') return std::unexpected(fail_at_next("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
    c = in_[pos_];
    // Checked before the quote test below, to give {"a":1,} its own message.
    if (c == '}') return std::unexpected(fail_at_next("trailing comma"));
  }
  if (c != '"') return std::unexpected(fail_at_next("key must be a string"));
  ++pos_;
  auto key = scan_string();
  if (!key) return std::unexpected(std::move(key.error()));
  PLX_CODEC_TRY(expect_colon());
  return std::optional<std::string_view>{*key};
}

CodecStatus JsonReader::begin_array() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] != '[') return std::unexpected(fail_at_next("expected `[`"));
  ++pos_;
  PLX_CODEC_TRY(enter());
  first_ = true;
  return {};
}

// True means an element should follow, which the caller must consume; it is not looked at for the
// first one, so for [,1] the following read reports the comma.
CodecResult<bool> JsonReader::next_element() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofList));
  const char c = in_[pos_];
  if (c == ']') {
    first_ = false;
    ++pos_;
    --depth_;
    return false;
  }
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return std::unexpected(fail_at_next("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] == ']') return std::unexpected(fail_at_next("trailing comma"));
  return true;
}

// Starts just behind the opening quote and ends just behind the closing one. Without escapes the
// result is a view into the input; otherwise it is a view of scratch_, valid until the next string
// with escapes.
CodecResult<std::string_view> JsonReader::scan_string() {
  const auto* const base = reinterpret_cast<const unsigned char*>(in_.data());
  const auto* const end = base + in_.size();
  const auto* const start = base + pos_;
  const auto* p = start;
  // p walks ahead while pos_ stays at the start, so each exit has to set pos_. Here it lands one
  // past the bad byte.
  auto fail_here = [&](std::string_view what) {
    pos_ = static_cast<std::size_t>(p - base) + 1;
    return std::unexpected(CodecError::syntax(what));
  };
  // Fast path: no escapes, the text is a view into the input.
  for (;;) {
    p = skip_plain(p, end);
    if (p >= end) return std::unexpected(fail_eof(kEofString));
    const unsigned c = *p;
    if (c == '"') {
      pos_ = static_cast<std::size_t>(p - base) + 1;
      return std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    }
    if (c == '\\') break;
    if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) return fail_here("invalid unicode code point");
    p += n;
  }

  // From the first backslash on, the text differs from the input, so the part passed so far is
  // copied and decoding goes on from p. For ab\nc the copy starts as ab.
  scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  // On failure p rests on the byte that is not a hex digit, or on end, which lets callers tell a
  // bad escape from input that stops early.
  auto read_hex4 = [&](std::uint32_t& cp) -> bool {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p >= end) return false;
      const int h = hex_value(static_cast<char>(*p));
      if (h < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++p;
    }
    return true;
  };
  for (;;) {
    const auto* const run = p;
    p = skip_plain(p, end);
    scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p >= end) break;
    const unsigned c = *p;
    if (c == '"') {
      pos_ = static_cast<std::size_t>(p - base) + 1;
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      ++p;
      if (p >= end) return std::unexpected(fail_eof(kEofString));
      const char e = static_cast<char>(*p);
      switch (e) {
        case '"': scratch_ += '"'; ++p; continue;
        case '\\': scratch_ += '\\'; ++p; continue;
        case '/': scratch_ += '/'; ++p; continue;
        case 'b': scratch_ += '\b'; ++p; continue;
        case 'f': scratch_ += '\f'; ++p; continue;
        case 'n': scratch_ += '\n'; ++p; continue;
        case 'r': scratch_ += '\r'; ++p; continue;
        case 't': scratch_ += '\t'; ++p; continue;
        case 'u': {
          ++p;
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) {
            if (p >= end) return std::unexpected(fail_eof(kEofString));
            return fail_here("invalid escape");
          }
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // read_hex4 left p behind the last digit; stepping back makes fail_here end at that
            // digit.
            --p;
            return fail_here("lone trailing surrogate in hex escape");
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            // p + 1 >= end is tested first so that p[1] exists when it is read.
            if (p + 1 >= end || p[0] != '\\' || p[1] != 'u') {
              if (p >= end) return std::unexpected(fail_eof(kEofString));
              return fail_here("lone leading surrogate in hex escape");
            }
            p += 2;
            if (!read_hex4(low)) {
              if (p >= end) return std::unexpected(fail_eof(kEofString));
              return fail_here("invalid escape");
            }
            if (low < 0xDC00 || low > 0xDFFF) {
              --p;
              return fail_here("lone leading surrogate in hex escape");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(scratch_, cp);
          continue;
        }
        default: return fail_here("invalid escape");
      }
    }
    if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) return fail_here("invalid unicode code point");
    scratch_.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return std::unexpected(fail_eof(kEofString));
}

// Expects pos_ on a minus sign or digit, which its callers check. Integers that fit stay exact; a
// fraction, an exponent or too large a value makes the result a double.
CodecStatus JsonReader::scan_number(Number& out) {
  const std::size_t start = pos_;
  const std::size_t size = in_.size();
  bool negative = false;
  if (in_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size) return std::unexpected(fail_eof(kEofValue));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero stands alone: 01 reads as 0 and leaves the 1 for the next call to reject.
  if (in_[pos_] == '0') {
    ++pos_;
  } else if (is_digit(in_[pos_])) {
    while (pos_ < size && is_digit(in_[pos_])) {
      const auto d = static_cast<std::uint64_t>(in_[pos_] - '0');
      // Tested before multiplying, so magnitude cannot wrap. At 1844674407370955161 a next digit 5
      // still fits, giving the largest uint64, while 6 overflows. Further digits are consumed but
      // no longer added.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
      } else if (!overflow) {
        magnitude = magnitude * 10 + d;
      }
      ++pos_;
    }
  } else {
    return std::unexpected(fail_at_next("invalid number"));
  }
  bool is_float = false;
  auto digits = [&]() -> CodecStatus {
    if (pos_ >= size) return std::unexpected(fail_eof(kEofValue));
    if (!is_digit(in_[pos_])) return std::unexpected(fail_at_next("invalid number"));
    while (pos_ < size && is_digit(in_[pos_])) ++pos_;
    return {};
  };
  if (pos_ < size && in_[pos_] == '.') {
    ++pos_;
    PLX_CODEC_TRY(digits());
    is_float = true;
  }
  if (pos_ < size && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    PLX_CODEC_TRY(digits());
    is_float = true;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = magnitude;
      return {};
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // Minus zero is left out because an integer would lose its sign; it goes on to become the
    // double -0.0.
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      out.kind = Number::Kind::Signed;
      // 2^63 has no positive int64 counterpart, so negating it after the cast would overflow.
      out.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
      return {};
    }
  }
  out.kind = Number::Kind::Float;
  const char* first = in_.data() + start;
  const char* last = in_.data() + pos_;
  auto [ptr, ec] = std::from_chars(first, last, out.d);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as (signed) zero or a subnormal; overflow is refused.
    const std::string copy(first, last);
    // from_chars reports both overflow and underflow as out of range, and strtod tells them apart:
    // 1e400 gives infinity, 1e-400 gives 0. It needs the copy because the input slice is not
    // null-terminated.
    out.d = std::strtod(copy.c_str(), nullptr);
    if (out.d == std::numeric_limits<double>::infinity() || out.d == -std::numeric_limits<double>::infinity())
      return std::unexpected(CodecError::syntax("number out of range"));
  } else if (ec != std::errc{} || ptr != last) {
    return std::unexpected(CodecError::syntax("invalid number"));
  }
  return {};
}

// Does not check what follows the word: for nullx the x is left to the next call.
CodecStatus JsonReader::scan_literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
    if (in_[pos_] != word[i]) return std::unexpected(fail_at_next("expected ident"));
    ++pos_;
  }
  return {};
}

CodecResult<std::string_view> JsonReader::read_string() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] != '"') return std::unexpected(fail_at_next("expected a string"));
  ++pos_;
  return scan_string();
}

CodecResult<Number> JsonReader::read_number() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] != '-' && !is_digit(in_[pos_])) return std::unexpected(fail_at_next("expected a number"));
  Number n;
  PLX_CODEC_TRY(scan_number(n));
  return n;
}

CodecResult<bool> JsonReader::read_bool() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] == 't') {
    PLX_CODEC_TRY(scan_literal("true"));
    return true;
  }
  if (in_[pos_] == 'f') {
    PLX_CODEC_TRY(scan_literal("false"));
    return false;
  }
  return std::unexpected(fail_at_next("expected a boolean"));
}

CodecStatus JsonReader::read_null() {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] != 'n') return std::unexpected(fail_at_next("expected null"));
  return scan_literal("null");
}

// Serves read_value_inner and skip_value, which do their own depth counting and do not use first_.
// On false the comma is consumed and pos_ is on an existing byte, which lets the callers index in_
// without a bounds test.
CodecResult<bool> JsonReader::close_or_comma(bool object) {
  const char close = object ? '}' : ']';
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(object ? kEofObject : kEofList));
  const char c = in_[pos_];
  if (c == close) {
    ++pos_;
    return true;
  }
  if (c != ',') return std::unexpected(fail_at_next(object ? "expected `,` or `}`" : "expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  if (in_[pos_] == close) return std::unexpected(fail_at_next("trailing comma"));
  return false;
}

CodecStatus JsonReader::read_value(nlohmann::json& out) { return read_value_inner(out); }

// Recurses once per nested value, and enter() bounds the depth. After an error out may hold a
// partly built value.
CodecStatus JsonReader::read_value_inner(nlohmann::json& out) {
  skip_ws();
  if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
  switch (in_[pos_]) {
    case '{': {
      ++pos_;
      PLX_CODEC_TRY(enter());
      out = nlohmann::json::object();
      auto& object = *out.get_ptr<nlohmann::json::object_t*>();
      skip_ws();
      if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofObject));
      if (in_[pos_] == '}') {
        ++pos_;
        --depth_;
        return {};
      }
      for (;;) {
        if (in_[pos_] != '"') return std::unexpected(fail_at_next("key must be a string"));
        ++pos_;
        // key may be a view of scratch_, so it is copied into the map below before the nested
        // value can overwrite it.
        auto key = scan_string();
        if (!key) return std::unexpected(std::move(key.error()));
        // A repeated key keeps the value read last.
        auto slot = object.try_emplace(std::string(*key)).first;
        PLX_CODEC_TRY(expect_colon());
        PLX_CODEC_TRY(read_value_inner(slot->second));
        auto closed = close_or_comma(true);
        if (!closed) return std::unexpected(std::move(closed.error()));
        if (*closed) {
          --depth_;
          return {};
        }
      }
    }
    case '[': {
      ++pos_;
      PLX_CODEC_TRY(enter());
      out = nlohmann::json::array();
      auto& array = *out.get_ptr<nlohmann::json::array_t*>();
      skip_ws();
      if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofList));
      if (in_[pos_] == ']') {
        ++pos_;
        --depth_;
        return {};
      }
      for (;;) {
        // The new element is filled in place; the reference holds because the nested call does not
        // grow this array.
        PLX_CODEC_TRY(read_value_inner(array.emplace_back()));
        auto closed = close_or_comma(false);
        if (!closed) return std::unexpected(std::move(closed.error()));
        if (*closed) {
          --depth_;
          return {};
        }
      }
    }
    case '"': {
      ++pos_;
      auto s = scan_string();
      if (!s) return std::unexpected(std::move(s.error()));
      out = std::string(*s);
      return {};
    }
    case 't': PLX_CODEC_TRY(scan_literal("true")); out = true; return {};
    case 'f': PLX_CODEC_TRY(scan_literal("false")); out = false; return {};
    case 'n': PLX_CODEC_TRY(scan_literal("null")); out = nullptr; return {};
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number n;
      PLX_CODEC_TRY(scan_number(n));
      switch (n.kind) {
        case Number::Kind::Unsigned: out = n.u; break;
        case Number::Kind::Signed: out = n.i; break;
        case Number::Kind::Float: out = n.d; break;
      }
      return {};
    }
    default: return std::unexpected(fail_at_next("expected value"));
  }
}

// Checks the same syntax as read_value but keeps the open containers in a bit stack instead of
// recursing. For {"a":[1]} it pushes an object and an array, then closes both behind the 1 until
// depth is 0. depth is local, and depth_ stays unchanged. Strings still pass through scan_string,
// so a key held as a view of scratch_ may be overwritten.
CodecStatus JsonReader::skip_value(Depth limit) {
  // One bit per open container (1 = object): no recursion, no depth limit.
  std::vector<std::uint64_t> kinds;
  std::size_t depth = 0;
  auto push = [&](bool object) {
    // 64 levels share a word: depth 70 uses bit 6 of word 1. Words are never removed, so push also
    // has to clear a bit left by an earlier container.
    if (depth / 64 >= kinds.size()) kinds.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
    if (object) {
      kinds[depth / 64] |= bit;
    } else {
      kinds[depth / 64] &= ~bit;
    }
    ++depth;
  };
  // The container just opened would be one level too deep for read_value.
  auto too_deep = [&] {
    // Matches enter(), which raises depth_ before it compares. Empty containers are tested too,
    // although they are never pushed.
    return limit == Depth::limited && depth_ + static_cast<int>(depth) + 1 > max_depth;
  };
  auto top_is_object = [&] { return ((kinds[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1U) != 0; };
  auto member_key = [&]() -> CodecStatus {
    if (in_[pos_] != '"') return std::unexpected(fail_at_next("key must be a string"));
    ++pos_;
    auto key = scan_string();
    if (!key) return std::unexpected(std::move(key.error()));
    return expect_colon();
  };

  for (;;) {
    // A value starts here.
    skip_ws();
    if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofValue));
    // Set to false when a non-empty container was opened, as its first member has to be read
    // before anything can close.
    bool value_done = true;
    switch (in_[pos_]) {
      case '{':
        ++pos_;
        if (too_deep()) return std::unexpected(CodecError::recursion_limit());
        skip_ws();
        if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofObject));
        if (in_[pos_] == '}') {
          ++pos_;
        } else {
          push(true);
          PLX_CODEC_TRY(member_key());
          value_done = false;
        }
        break;
      case '[':
        ++pos_;
        if (too_deep()) return std::unexpected(CodecError::recursion_limit());
        skip_ws();
        if (pos_ >= in_.size()) return std::unexpected(fail_eof(kEofList));
        if (in_[pos_] == ']') {
          ++pos_;
        } else {
          push(false);
          value_done = false;
        }
        break;
      case '"': {
        ++pos_;
        auto s = scan_string();
        if (!s) return std::unexpected(std::move(s.error()));
        break;
      }
      case 't': PLX_CODEC_TRY(scan_literal("true")); break;
      case 'f': PLX_CODEC_TRY(scan_literal("false")); break;
      case 'n': PLX_CODEC_TRY(scan_literal("null")); break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        Number n;
        PLX_CODEC_TRY(scan_number(n));
        break;
      }
      default: return std::unexpected(fail_at_next("expected value"));
    }
    if (!value_done) continue;
    // After a value: close containers until one expects another member.
    for (;;) {
      if (depth == 0) return {};
      const bool object = top_is_object();
      auto closed = close_or_comma(object);
      if (!closed) return std::unexpected(std::move(closed.error()));
      if (*closed) {
        // The closed container is a finished value of its parent, so the loop asks the parent for
        // a comma or bracket next.
        --depth;
        continue;
      }
      if (object) PLX_CODEC_TRY(member_key());
      break;
    }
  }
}

// Reads the value in order to name it in the error, so the reader moves past it; for an object or
// array only the opening bracket is consumed. If the value is itself malformed, that error is
// returned instead.
CodecError JsonReader::invalid_type_here(std::string_view expected) {
  auto kind = peek();
  if (!kind) return std::move(kind.error());
  switch (*kind) {
    case TokenKind::String: {
      auto s = read_string();
      if (!s) return std::move(s.error());
      return CodecError::invalid_type(unexpected::string(*s), expected);
    }
    case TokenKind::Number: {
      auto n = read_number();
      if (!n) return std::move(n.error());
      switch (n->kind) {
        case Number::Kind::Unsigned: return CodecError::invalid_type(unexpected::unsigned_integer(n->u), expected);
        case Number::Kind::Signed: return CodecError::invalid_type(unexpected::signed_integer(n->i), expected);
        case Number::Kind::Float: return CodecError::invalid_type(unexpected::floating(n->d), expected);
      }
      break;
    }
    case TokenKind::Bool: {
      auto b = read_bool();
      if (!b) return std::move(b.error());
      return CodecError::invalid_type(unexpected::boolean(*b), expected);
    }
    case TokenKind::Null: {
      if (auto s = read_null(); !s) return std::move(s.error());
      return CodecError::invalid_type(unexpected::null, expected);
    }
    case TokenKind::BeginObject: ++pos_; return CodecError::invalid_type(unexpected::map, expected);
    case TokenKind::BeginArray: ++pos_; return CodecError::invalid_type(unexpected::sequence, expected);
  }
  return CodecError::invalid_type("value", expected);
}

// Uses the current pos_. An error that already has a position keeps it.
void JsonReader::locate(CodecError& error) const {
  const Position p = position();
  error.attach_position(p.line, p.column);
}

// For use after the outermost value; only whitespace may remain.
CodecStatus JsonReader::finish() {
  skip_ws();
  if (pos_ < in_.size()) return std::unexpected(fail_at_next("trailing characters"));
  return {};
}

}  // namespace plx::common::json
