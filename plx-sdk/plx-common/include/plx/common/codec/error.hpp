#pragma once
// The one error value of every JSON read and write, and the constructors of its texts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace plx::common {

enum class CodecErrorKind : std::uint8_t {
  Syntax,
  RecursionLimit,
  InvalidType,
  InvalidValue,
  InvalidLength,
  MissingField,
  DuplicateField,
  UnknownVariant,
  Uuid,
  Flatten,
};

// `text` is the whole message. Errors met while reading text or bytes end with
// " at line L column C" (both 1-based, the column of the character where the reader
// stopped); errors from values or collected members carry no position (line == 0).
struct CodecError {
  CodecErrorKind kind = CodecErrorKind::Syntax;
  std::string text;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // `text` with every value it quotes from the input cut to kLoggedValueLimit characters and "…";
  // empty when nothing needed cutting. See log_text().
  std::string cut_text;

  bool has_position() const noexcept { return line != 0; }
  // The text as a log record keeps it: a value of the input (a mistyped secret, a fuzzed string
  // of megabytes) never goes into a record whole. Whoever sent the input gets `text` unchanged.
  std::string_view log_text() const noexcept { return cut_text.empty() ? std::string_view(text) : cut_text; }
  // Appends the position unless the error already has one.
  void attach_position(std::uint32_t line, std::uint32_t column);

  static CodecError syntax(std::string_view what);
  static CodecError recursion_limit();
  // "invalid type: <unexpected>, expected <expected>"
  static CodecError invalid_type(std::string_view unexpected, std::string_view expected);
  // "invalid value: <unexpected>, expected <expected>"
  static CodecError invalid_value(std::string_view unexpected, std::string_view expected);
  // "invalid length <n>, expected <expected>"
  static CodecError invalid_length(std::size_t n, std::string_view expected);
  static CodecError missing_field(std::string_view key);
  static CodecError duplicate_field(std::string_view key);
  // "unknown variant `x`, expected one of: `a`, `b`"
  static CodecError unknown_variant(std::string_view found, std::span<const std::string_view> expected);
  // "UUID parsing failed: <reason>"
  static CodecError uuid(std::string_view reason);
  static CodecError flatten(std::string_view found);
};

// How many characters of a quoted value an error's log text keeps.
inline constexpr std::size_t kLoggedValueLimit = 64;

template <class T>
using CodecResult = std::expected<T, CodecError>;
using CodecStatus = CodecResult<void>;

// Descriptions of a found value, as the invalid-type and invalid-value texts name it.
namespace unexpected {
std::string string(std::string_view s);  // string "x" (quoted, escaped)
std::string unsigned_integer(std::uint64_t v);  // integer `5`
std::string signed_integer(std::int64_t v);     // integer `-5`
std::string floating(double v);                 // floating point `1.5`
std::string boolean(bool v);                    // boolean `true`
inline constexpr std::string_view null = "null";
inline constexpr std::string_view map = "map";
inline constexpr std::string_view sequence = "sequence";
}  // namespace unexpected

// A text in double quotes with backslash escapes (\" \\ \n \r \t \0, other control
// characters as \u{..}), as debug texts and error texts show it.
std::string quote_debug(std::string_view s);

}  // namespace plx::common

// Propagates a failed CodecStatus / CodecResult out of the current function.
#define PLX_CODEC_TRY(expr)                                     \
  do {                                                          \
    if (auto plx_codec_try_status_ = (expr); !plx_codec_try_status_) \
      return std::unexpected(std::move(plx_codec_try_status_.error())); \
  } while (false)
