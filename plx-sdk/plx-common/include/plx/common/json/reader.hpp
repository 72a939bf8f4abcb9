#pragma once
// Pull tokenizer over JSON text. It is the only reader of outside JSON input: it keeps
// the position for error texts, limits nesting to 127 levels (the outermost container
// being level 1), accepts only space, tab, LF and CR as whitespace, validates the UTF-8
// of every string strictly, refuses raw control characters and undoes every escape,
// surrogate pairs included.
//
// Errors it returns carry no position; the top-level read attaches `position()` once,
// since reading always stops at the first error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plx/common/codec/error.hpp"

namespace plx::common::json {

enum class TokenKind : std::uint8_t { Null, Bool, Number, String, BeginObject, BeginArray };

struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Kind::Unsigned
  std::int64_t i = 0;   // Kind::Signed (always negative)
  double d = 0.0;       // Kind::Float
};

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

class JsonReader {
 public:
  static constexpr int max_depth = 127;

  explicit JsonReader(std::string_view input) noexcept : in_(input) {}
  // For a value that will stand inside `enclosing` containers of a larger text: the
  // nesting limit counts those levels too.
  JsonReader(std::string_view input, int enclosing) noexcept : in_(input), depth_(enclosing) {}

  // Skips whitespace and tells what the next value is, without consuming it.
  CodecResult<TokenKind> peek();

  // '{' ... : after begin_object, call next_key until it gives no key (the '}' is then
  // consumed); read or skip each member's value in between.
  CodecStatus begin_object();
  // The next key (its ':' consumed), or an empty optional at the end of the object. The
  // view points into the input or into a scratch buffer that the next string read reuses.
  CodecResult<std::optional<std::string_view>> next_key();

  CodecStatus begin_array();
  // True when another element follows; false once the ']' has been consumed.
  CodecResult<bool> next_element();

  // Scalars. Each fails with a syntax error if the next token is not of its kind.
  CodecResult<std::string_view> read_string();
  CodecResult<Number> read_number();
  CodecResult<bool> read_bool();
  CodecStatus read_null();

  // Builds the next value as a tree; a key repeated inside an object keeps its last value.
  CodecStatus read_value(nlohmann::json& out);
  // Passes over the next value, still checking that it is well-formed. Works without
  // recursion, so hostile nesting costs only one bit per level; the depth limit holds
  // only when asked for (as read_value would refuse the value, so does this).
  enum class Depth : std::uint8_t { unlimited, limited };
  CodecStatus skip_value(Depth depth = Depth::unlimited);

  // The invalid-type error for the next value, which is consumed as far as needed to name
  // it (a whole scalar; the opening bracket of a container).
  CodecError invalid_type_here(std::string_view expected);
  // A syntax error at the next character (which is consumed, so the position names it).
  CodecError syntax_error_here(std::string_view what) { return fail_at_next(what); }

  // Only whitespace may follow the value that was read.
  CodecStatus finish();

  // Where reading stands, to come back to after a tentative read. Cheaper than copying the
  // reader, whose scratch buffer is not part of the state (views into it end either way).
  struct Mark {
    std::size_t pos = 0;
    int depth = 0;
    bool first = false;
  };
  Mark mark() const noexcept { return {pos_, depth_, first_}; }
  void rewind(const Mark& m) noexcept {
    pos_ = m.pos;
    depth_ = m.depth;
    first_ = m.first;
  }

  // Gives `error` the position where reading stopped.
  void locate(CodecError& error) const;

  // Line and column of the last character consumed.
  Position position() const noexcept;
  std::size_t offset() const noexcept { return pos_; }
  // The whole text being read.
  std::string_view input() const noexcept { return in_; }

 private:
  CodecError fail_at_next(std::string_view what);  // consumes the offending character
  CodecError fail_eof(std::string_view what);
  // Called before every token; inline, since compact text mostly has no whitespace at all.
  void skip_ws() noexcept {
    while (pos_ < in_.size() && is_ws(in_[pos_])) ++pos_;
  }
  static constexpr bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  CodecResult<std::string_view> scan_string();  // after the opening quote
  CodecStatus scan_number(Number& out);
  CodecStatus scan_literal(std::string_view word);
  CodecStatus expect_colon();
  // After a member or element: true once the container's closing bracket is consumed,
  // false after a comma that another member or element must follow.
  CodecResult<bool> close_or_comma(bool object);
  CodecStatus enter();
  CodecStatus read_value_inner(nlohmann::json& out);

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool first_ = false;  // the container just opened has not given its first member yet
  std::string scratch_;
};

}  // namespace plx::common::json
