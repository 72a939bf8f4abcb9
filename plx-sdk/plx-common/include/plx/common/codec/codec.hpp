#pragma once
// Field codecs: how one C++ type is read from and written to JSON.
//
// A codec for T is a struct with four static functions:
//   static CodecStatus read(json::JsonReader&, T& out);        // straight from text
//   static CodecStatus read(const nlohmann::json&, T& out);    // from a value or a collected member
//   static CodecStatus write(const T&, nlohmann::json& out);   // into a value
//   static CodecStatus write(const T&, json::JsonWriter&);     // straight to text
// A codec may also offer `static bool writes_as(const T&, const nlohmann::json&)`: whether
// `write` would produce exactly that value (see `codec_detail::writes_as`).
// `Codec<T>` is the codec chosen for T; records, tagged unions and text enums get theirs
// from record.hpp, union.hpp and enum.hpp. A field may name another codec explicitly.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "plx/common/codec/error.hpp"
#include "plx/common/json/reader.hpp"
#include "plx/common/json/value.hpp"
#include "plx/common/json/writer.hpp"
#include "plx/common/uuid.hpp"

namespace plx::common {

template <class T>
struct Codec;

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

namespace codec_detail {

inline CodecError type_error(json::JsonReader& r, std::string_view expected) { return r.invalid_type_here(expected); }

inline CodecError type_error(const nlohmann::json& v, std::string_view expected) {
  return CodecError::invalid_type(describe_unexpected(v), expected);
}

// Reads the next token's kind and fails unless it is `want`.
inline CodecStatus expect_token(json::JsonReader& r, json::TokenKind want, std::string_view expected) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != want) return std::unexpected(r.invalid_type_here(expected));
  return {};
}

// Whether two values are written as the same text: integers compare by value whatever
// their kind (5 signed and 5 unsigned both write "5"), floating point by its bits, and
// null, binary and non-finite numbers all write null.
bool same_written_text(const nlohmann::json& a, const nlohmann::json& b) noexcept;

// Whether writing `v` with codec C produces a value written as the same text as `j`,
// decided without building the written value where C offers `writes_as`. Lets a caller
// that holds the value something was read from hand that value on instead of writing it
// again when nothing would change.
template <class C, class T>
bool writes_as(const T& v, const nlohmann::json& j) {
  if constexpr (requires { C::writes_as(v, j); }) {
    return C::writes_as(v, j);
  } else {
    nlohmann::json written;
    return C::write(v, written).has_value() && same_written_text(written, j);
  }
}

inline bool integer_is(const nlohmann::json& j, std::int64_t v) noexcept {
  if (j.is_number_unsigned()) return v >= 0 && *j.get_ptr<const std::uint64_t*>() == static_cast<std::uint64_t>(v);
  return j.is_number_integer() && *j.get_ptr<const std::int64_t*>() == v;
}
inline bool integer_is(const nlohmann::json& j, std::uint64_t v) noexcept {
  if (j.is_number_unsigned()) return *j.get_ptr<const std::uint64_t*>() == v;
  return j.is_number_integer() && *j.get_ptr<const std::int64_t*>() >= 0 &&
         static_cast<std::uint64_t>(*j.get_ptr<const std::int64_t*>()) == v;
}

}  // namespace codec_detail

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static CodecStatus read(json::JsonReader& r, std::string& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::String, expected));
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.assign(*s);
    return {};
  }
  static CodecStatus read(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(codec_detail::type_error(v, expected));
    out = *v.get_ptr<const std::string*>();
    return {};
  }
  static CodecStatus write(const std::string& v, nlohmann::json& out) {
    out = v;
    return {};
  }
  static CodecStatus write(const std::string& v, json::JsonWriter& w) {
    w.string(v);
    return {};
  }
  static bool writes_as(const std::string& v, const nlohmann::json& j) noexcept {
    return j.is_string() && *j.get_ptr<const std::string*>() == v;
  }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static CodecStatus read(json::JsonReader& r, bool& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::Bool, expected));
    auto b = r.read_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    out = *b;
    return {};
  }
  static CodecStatus read(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return std::unexpected(codec_detail::type_error(v, expected));
    out = v.get<bool>();
    return {};
  }
  static CodecStatus write(bool v, nlohmann::json& out) {
    out = v;
    return {};
  }
  static CodecStatus write(bool v, json::JsonWriter& w) {
    w.boolean(v);
    return {};
  }
  static bool writes_as(bool v, const nlohmann::json& j) noexcept {
    return j.is_boolean() && *j.get_ptr<const bool*>() == v;
  }
};

// Integers accept only numbers of integer kind inside the type's range: a value out of
// range is an invalid value, a floating-point number (1.0, 1e3, -0, or an integer too
// large for 64 bits) an invalid type.
template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static constexpr std::string_view expected = [] {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? std::string_view("i8") : std::string_view("u8");
      case 2: return s ? std::string_view("i16") : std::string_view("u16");
      case 4: return s ? std::string_view("i32") : std::string_view("u32");
      default: return s ? std::string_view("i64") : std::string_view("u64");
    }
  }();

  static CodecStatus from_number(const json::Number& n, I& out) {
    switch (n.kind) {
      case json::Number::Kind::Unsigned:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return std::unexpected(CodecError::invalid_value(unexpected::unsigned_integer(n.u), expected));
        out = static_cast<I>(n.u);
        return {};
      case json::Number::Kind::Signed:
        if (n.i >= 0) return from_number(json::Number{json::Number::Kind::Unsigned, static_cast<std::uint64_t>(n.i)}, out);
        if constexpr (std::is_unsigned_v<I>) {
          return std::unexpected(CodecError::invalid_value(unexpected::signed_integer(n.i), expected));
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return std::unexpected(CodecError::invalid_value(unexpected::signed_integer(n.i), expected));
          out = static_cast<I>(n.i);
          return {};
        }
      case json::Number::Kind::Float:
        return std::unexpected(CodecError::invalid_type(unexpected::floating(n.d), expected));
    }
    return {};
  }
  static CodecStatus read(json::JsonReader& r, I& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::Number, expected));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    return from_number(*n, out);
  }
  static CodecStatus read(const nlohmann::json& v, I& out) {
    json::Number n;
    if (v.is_number_unsigned()) {
      n.kind = json::Number::Kind::Unsigned;
      n.u = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      n.kind = json::Number::Kind::Signed;
      n.i = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
      n.kind = json::Number::Kind::Float;
      n.d = v.get<double>();
    } else {
      return std::unexpected(codec_detail::type_error(v, expected));
    }
    return from_number(n, out);
  }
  // Non-negative values are held as unsigned, negative ones as signed.
  static CodecStatus write(I v, nlohmann::json& out) {
    if (v < 0) {
      out = static_cast<std::int64_t>(v);
    } else {
      out = static_cast<std::uint64_t>(v);
    }
    return {};
  }
  static CodecStatus write(I v, json::JsonWriter& w) {
    if (v < 0) {
      w.signed_integer(static_cast<std::int64_t>(v));
    } else {
      w.unsigned_integer(static_cast<std::uint64_t>(v));
    }
    return {};
  }
  static bool writes_as(I v, const nlohmann::json& j) noexcept {
    if (v < 0) return codec_detail::integer_is(j, static_cast<std::int64_t>(v));
    return codec_detail::integer_is(j, static_cast<std::uint64_t>(v));
  }
};

// Any JSON number; non-finite values are written as null.
template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  static double to_double(const json::Number& n) {
    switch (n.kind) {
      case json::Number::Kind::Unsigned: return static_cast<double>(n.u);
      case json::Number::Kind::Signed: return static_cast<double>(n.i);
      case json::Number::Kind::Float: break;
    }
    return n.d;
  }
  static CodecStatus read(json::JsonReader& r, double& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::Number, expected));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    out = to_double(*n);
    return {};
  }
  static CodecStatus read(const nlohmann::json& v, double& out) {
    if (!v.is_number()) return std::unexpected(codec_detail::type_error(v, expected));
    out = v.get<double>();
    return {};
  }
  static CodecStatus write(double v, nlohmann::json& out) {
    if (std::isfinite(v)) {
      out = v;
    } else {
      out = nullptr;
    }
    return {};
  }
  static CodecStatus write(double v, json::JsonWriter& w) {
    w.floating(v);
    return {};
  }
  static bool writes_as(double v, const nlohmann::json& j) noexcept {
    nlohmann::json written;
    (void)write(v, written);  // a number or null: nothing allocated
    return codec_detail::same_written_text(written, j);
  }
};

// A held JSON value: anything, null included (null is a value here, not an absence).
template <>
struct Codec<nlohmann::json> {
  static CodecStatus read(json::JsonReader& r, nlohmann::json& out) { return r.read_value(out); }
  static CodecStatus read(const nlohmann::json& v, nlohmann::json& out) {
    out = v;
    return {};
  }
  static CodecStatus write(const nlohmann::json& v, nlohmann::json& out) {
    out = v;
    return {};
  }
  static CodecStatus write(const nlohmann::json& v, json::JsonWriter& w) {
    w.value(v);
    return {};
  }
  static bool writes_as(const nlohmann::json& v, const nlohmann::json& j) noexcept {
    return codec_detail::same_written_text(v, j);
  }
};

template <>
struct Codec<Uuid> {
  static constexpr std::string_view expected = "a formatted UUID string";
  static CodecStatus parse(std::string_view s, Uuid& out) {
    auto u = Uuid::parse(s);
    if (!u) return std::unexpected(std::move(u.error()));
    out = *u;
    return {};
  }
  static CodecStatus read(json::JsonReader& r, Uuid& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::String, expected));
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    return parse(*s, out);
  }
  static CodecStatus read(const nlohmann::json& v, Uuid& out) {
    if (!v.is_string()) return std::unexpected(codec_detail::type_error(v, expected));
    return parse(*v.get_ptr<const std::string*>(), out);
  }
  static CodecStatus write(const Uuid& v, nlohmann::json& out) {
    out = v.to_string();
    return {};
  }
  static CodecStatus write(const Uuid& v, json::JsonWriter& w) {
    w.string(v.to_string());
    return {};
  }
  static bool writes_as(const Uuid& v, const nlohmann::json& j) {
    return j.is_string() && *j.get_ptr<const std::string*>() == v.to_string();
  }
};

// Null (or, in a record, a missing key) means absent.
template <class T, class Inner = Codec<T>>
struct OptionalCodec {
  static CodecStatus read(json::JsonReader& r, std::optional<T>& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == json::TokenKind::Null) {
      out.reset();
      return r.read_null();
    }
    return Inner::read(r, out.emplace());
  }
  static CodecStatus read(const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return Inner::read(v, out.emplace());
  }
  static CodecStatus write(const std::optional<T>& v, nlohmann::json& out) {
    if (!v) {
      out = nullptr;
      return {};
    }
    return Inner::write(*v, out);
  }
  static CodecStatus write(const std::optional<T>& v, json::JsonWriter& w) {
    if (!v) {
      w.null();
      return {};
    }
    return Inner::write(*v, w);
  }
  static bool writes_as(const std::optional<T>& v, const nlohmann::json& j) {
    return v ? codec_detail::writes_as<Inner>(*v, j) : j.is_null();
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// A list: the first element that fails ends the read.
template <class T, class Inner = Codec<T>>
struct VectorCodec {
  static constexpr std::string_view expected = "a sequence";
  static CodecStatus read(json::JsonReader& r, std::vector<T>& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::BeginArray, expected));
    PLX_CODEC_TRY(r.begin_array());
    out.clear();
    for (;;) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      PLX_CODEC_TRY(Inner::read(r, out.emplace_back()));
    }
  }
  static CodecStatus read(const nlohmann::json& v, std::vector<T>& out) {
    if (!v.is_array()) return std::unexpected(codec_detail::type_error(v, expected));
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) PLX_CODEC_TRY(Inner::read(element, out.emplace_back()));
    return {};
  }
  static CodecStatus write(const std::vector<T>& v, nlohmann::json& out) {
    out = nlohmann::json::array();
    auto& array = *out.get_ptr<nlohmann::json::array_t*>();
    array.reserve(v.size());
    for (const auto& element : v) PLX_CODEC_TRY(Inner::write(element, array.emplace_back()));
    return {};
  }
  static CodecStatus write(const std::vector<T>& v, json::JsonWriter& w) {
    w.begin_array();
    for (const auto& element : v) PLX_CODEC_TRY(Inner::write(element, w));
    w.end_array();
    return {};
  }
  static bool writes_as(const std::vector<T>& v, const nlohmann::json& j) {
    if (!j.is_array() || j.size() != v.size()) return false;
    const auto& array = *j.get_ptr<const nlohmann::json::array_t*>();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!codec_detail::writes_as<Inner>(v[i], array[i])) return false;
    }
    return true;
  }
};

template <class T>
struct Codec<std::vector<T>> : VectorCodec<T> {};

// A map from text keys; a key repeated in text keeps its last value, as in a JSON value.
template <class T, class Inner = Codec<T>>
struct MapCodec {
  static constexpr std::string_view expected = "a map";
  using Map = std::map<std::string, T>;
  static CodecStatus read(json::JsonReader& r, Map& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::BeginObject, expected));
    PLX_CODEC_TRY(r.begin_object());
    out.clear();
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      T& slot = out.insert_or_assign(std::string(**key), T{}).first->second;
      PLX_CODEC_TRY(Inner::read(r, slot));
    }
  }
  static CodecStatus read(const nlohmann::json& v, Map& out) {
    if (!v.is_object()) return std::unexpected(codec_detail::type_error(v, expected));
    out.clear();
    for (const auto& [k, element] : v.items()) PLX_CODEC_TRY(Inner::read(element, out[k]));
    return {};
  }
  static CodecStatus write(const Map& v, nlohmann::json& out) {
    out = nlohmann::json::object();
    for (const auto& [k, element] : v) PLX_CODEC_TRY(Inner::write(element, out[k]));
    return {};
  }
  static CodecStatus write(const Map& v, json::JsonWriter& w) {
    w.begin_object();
    for (const auto& [k, element] : v) {
      w.key(k);
      PLX_CODEC_TRY(Inner::write(element, w));
    }
    w.end_object();
    return {};
  }
  static bool writes_as(const Map& v, const nlohmann::json& j) {
    if (!j.is_object() || j.size() != v.size()) return false;
    const auto& object = *j.get_ptr<const nlohmann::json::object_t*>();
    for (const auto& [k, element] : v) {
      auto it = object.find(k);
      if (it == object.end() || !codec_detail::writes_as<Inner>(element, it->second)) return false;
    }
    return true;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<T> {};

// Named helpers for single values.
CodecResult<bool> bool_from_value(const nlohmann::json& value);
// The same for a value that an enclosing reader collected.
CodecResult<bool> bool_from_content(const nlohmann::json& value);

}  // namespace plx::common
