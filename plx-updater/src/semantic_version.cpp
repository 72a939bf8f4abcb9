/*
 * Reads version texts made of three numbers, an optional "-" pre-release part and an optional "+"
 * build part, and puts the results in order. parse_semantic_version() runs a one-use Parser over
 * the text; the Parser stops at the first fault and returns a message with its byte offset,
 * counted from 0. The ordering goes through the numbers, then the pre-release lists, then the
 * build lists, so versions that differ just in build metadata are not equal. offer_is_newer()
 * joins the two halves: it parses both texts and compares them.
 */
#include "plx/updater/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

namespace plx::updater {
namespace {

// A plain range check keeps this to ASCII whatever the locale, and it takes negative char values,
// which std::isdigit must not be given.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty text too; identifiers() tests the size first, so that case does not arise
// there.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A found character as an error names it: printable ASCII in backticks, else its byte.
std::string describe_char(char c) {
  if (c >= ' ' && c <= '~') return fmt::format("`{}`", c);
  // Where char is signed, a byte from 0x80 up is negative; the cast makes it print as its own two
  // digits, such as E3. A multi-byte UTF-8 character is therefore named by one byte.
  return fmt::format("byte 0x{:02X}", static_cast<unsigned char>(c));
}

// A single pass over the text: each reading step either moves pos_ past what it accepted, or
// stores a message through fail() and returns false. parse() moves error_ out, so one object
// serves one parse. The text is held as a view and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<SemanticVersion, VersionParseError> parse() {
    SemanticVersion v;
    // The chain stops at the first step that fails, so error_ holds that step's message. "1.2"
    // reads both numbers and then fails in dot_after("minor") at the end of the text.
    if (!number(v.major, "major") || !dot_after("major") || !number(v.minor, "minor") ||
        !dot_after("minor") || !number(v.patch, "patch")) {
      return std::unexpected(std::move(error_));
    }
    if (at_end()) return v;
    if (text_[pos_] == '-') {
      ++pos_;
      if (!identifiers(v.pre_release, "pre-release")) return std::unexpected(std::move(error_));
      if (at_end()) return v;
    }
    // Reading text_[pos_] is in range here: each earlier branch returned at the end of the text.
    // After a pre-release part the character is a "+", the one other place where identifiers()
    // succeeds.
    if (text_[pos_] == '+') {
      ++pos_;
      if (!identifiers(v.build, "build")) return std::unexpected(std::move(error_));
      if (at_end()) return v;
    }
    // Whatever is left is not part of any piece: a second "+", a blank, a fourth number.
    fail(fmt::format("unexpected character {} at offset {}, expected the end", describe_char(text_[pos_]), pos_));
    return std::unexpected(std::move(error_));
  }

 private:
  bool at_end() const { return pos_ == text_.size(); }

  // Returns false so that a step can store its message and give up in one statement.
  bool fail(std::string text) {
    error_.text = std::move(text);
    return false;
  }

  bool number(std::uint64_t& out, std::string_view what) {
    if (at_end()) return fail(fmt::format("end of text, expected the {} number", what));
    if (!is_digit(text_[pos_])) {
      return fail(fmt::format("unexpected character {} at offset {}, expected the {} number",
                              describe_char(text_[pos_]), pos_, what));
    }
    // The whole run of digits is taken before it is judged, so both errors below point at the
    // start of the number, not at the digit where it went wrong.
    const std::size_t start = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    const std::string_view digits = text_.substr(start, pos_ - start);
    // A lone "0" passes; "01" and "00" do not.
    if (digits.size() > 1 && digits.front() == '0') {
      return fail(fmt::format("leading zero in the {} number at offset {}", what, start));
    }
    // The text holds digits only, so the one possible failure is a value above 64 bits, such as
    // 18446744073709551616.
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec != std::errc{}) {
      return fail(fmt::format("the {} number at offset {} is larger than 18446744073709551615", what, start));
    }
    return true;
  }

  bool dot_after(std::string_view what) {
    if (at_end()) return fail(fmt::format("end of text after the {} number, expected \".\"", what));
    if (text_[pos_] != '.') {
      return fail(fmt::format("unexpected character {} at offset {} after the {} number, expected \".\"",
                              describe_char(text_[pos_]), pos_, what));
    }
    ++pos_;
    return true;
  }

  // Dot-separated identifiers up to the end, or (for the pre-release part) up to "+".
  bool identifiers(std::vector<std::string>& out, std::string_view part) {
    // Each round reads one identifier, and the character behind it decides what follows. "rc.1+5"
    // stores "rc", goes round again for the ".", stores "1" and returns with pos_ still on the
    // "+", which parse() consumes.
    for (;;) {
      const std::size_t start = pos_;
      while (!at_end() && is_identifier_char(text_[pos_])) ++pos_;
      const std::string_view identifier = text_.substr(start, pos_ - start);
      // Nothing was read: the text ended ("1.0.0-"), a separator came too early ("1.0.0-a..b"), or
      // the character fits no identifier. The last case names the character, the others report an
      // empty identifier.
      if (identifier.empty()) {
        if (!at_end() && text_[pos_] != '.' && text_[pos_] != '+') {
          return fail(fmt::format("unexpected character {} at offset {} in the {} part",
                                  describe_char(text_[pos_]), pos_, part));
        }
        return fail(fmt::format("empty {} identifier at offset {}", part, start));
      }
      // Refuses "01" but takes "0" and "0a"; in the build part "01" is accepted, which is why the
      // comparison below must cope with leading zeros.
      if (part == "pre-release" && identifier.size() > 1 && identifier.front() == '0' && all_digits(identifier)) {
        return fail(fmt::format("leading zero in the numeric pre-release identifier at offset {}", start));
      }
      out.emplace_back(identifier);
      if (at_end()) return true;
      if (text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == '+' && part == "pre-release") return true;
      return fail(fmt::format("unexpected character {} at offset {} in the {} part", describe_char(text_[pos_]),
                              pos_, part));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  VersionParseError error_;
};

// Digit texts by value, without converting: fewer significant digits is smaller.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  // For a text of zeros only, find_first_not_of gives npos, and the min cuts that to the length.
  // "0" and "000" both become empty and compare equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // With leading zeros gone, "9" is below "10" by length alone; at equal length the byte order of
  // digits is their numeric order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Numbers by value (they may exceed 64 bits), a number before a word, words by their
// ASCII bytes; equal values written differently ("01", "1") by their text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    if (auto by_value = compare_digits(a, b); by_value != 0) return by_value;
  } else if (a_number != b_number) {
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

// The first differing identifier decides; if one list runs out first, it is the smaller, so "rc"
// comes before "rc.1".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare_identifier);
}

}  // namespace

// The steps go from the strongest difference to the weakest: 1.0.0-rc.2 < 1.0.0-rc.10 < 1.0.0 <
// 1.0.0+1.
std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release orders after its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // A build without metadata orders before one with metadata; an empty list is a prefix
  // of every other, so the list comparison already says so.
  return compare_identifiers(a.build, b.build);
}

std::expected<SemanticVersion, VersionParseError> parse_semantic_version(std::string_view text) {
  return Parser(text).parse();
}

// True only for a strictly greater offer; an equal or older one gives false. The running version
// is parsed first, so if both texts are bad the error is about that one.
std::expected<bool, VersionParseError> offer_is_newer(std::string_view running, std::string_view offered) {
  auto current = parse_semantic_version(running);
  if (!current) return std::unexpected(std::move(current.error()));
  auto offer = parse_semantic_version(offered);
  if (!offer) return std::unexpected(std::move(offer.error()));
  return *offer > *current;
}

}  // namespace plx::updater
