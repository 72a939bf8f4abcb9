#pragma once
// Values without data (an enum whose values 0..N-1 each have a wire text): written as the
// text; read from a string, or from an object with exactly one key, the text, whose value
// is null.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "plx/common/codec/codec.hpp"

namespace plx::common {

// Specialise with `name` (for error texts) and `texts` (std::array of the wire texts in
// the order of the enum's values 0..N-1).
template <class E>
struct EnumTraits;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
  EnumTraits<E>::name;
  EnumTraits<E>::texts;
};

// Index of `text` among `texts`, or the unknown-variant error listing them.
CodecResult<std::size_t> unit_index_from_text(std::string_view text, std::span<const std::string_view> texts);

// The index named by a single-key object whose value is null: no key or several keys is an
// invalid value ("map with a single key"), a non-null value an invalid type.
CodecResult<std::size_t> unit_value_from_single_key_object(const nlohmann::json& object,
                                                           std::span<const std::string_view> texts);

template <TextEnum E>
CodecResult<E> unit_value_from_single_key_object(const nlohmann::json& object) {
  auto i = unit_value_from_single_key_object(object, EnumTraits<E>::texts);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

template <TextEnum E>
constexpr std::string_view enum_text(E value) noexcept {
  const auto i = static_cast<std::size_t>(value);
  return i < EnumTraits<E>::texts.size() ? EnumTraits<E>::texts[i] : std::string_view{};
}

template <TextEnum E>
CodecResult<E> enum_from_text(std::string_view text) {
  auto i = unit_index_from_text(text, EnumTraits<E>::texts);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

namespace codec_detail {
enum class UnitSyntax : std::uint8_t {
  // Another JSON value is an invalid type ("string or map"), several keys an invalid value.
  Typed,
  // Another JSON value, or a second key, is a syntax error: no value of this kind stands
  // there at all (the envelope's "type").
  StringOrSingleKeyOnly,
};
// A unit value read from text: a string, or {"text": null}.
CodecResult<std::size_t> read_unit_index(json::JsonReader& r, std::span<const std::string_view> texts,
                                         UnitSyntax syntax = UnitSyntax::Typed);
CodecResult<std::size_t> read_unit_index(const nlohmann::json& v, std::span<const std::string_view> texts);
}  // namespace codec_detail

template <TextEnum E, codec_detail::UnitSyntax Syntax = codec_detail::UnitSyntax::Typed>
struct TextEnumCodec {
  static CodecStatus read(json::JsonReader& r, E& out) {
    auto i = codec_detail::read_unit_index(r, EnumTraits<E>::texts, Syntax);
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<E>(*i);
    return {};
  }
  static CodecStatus read(const nlohmann::json& v, E& out) {
    auto i = codec_detail::read_unit_index(v, EnumTraits<E>::texts);
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<E>(*i);
    return {};
  }
  static CodecStatus write(E v, nlohmann::json& out) {
    out = std::string(enum_text(v));
    return {};
  }
  static CodecStatus write(E v, json::JsonWriter& w) {
    w.string(enum_text(v));
    return {};
  }
};

template <TextEnum E>
struct Codec<E> : TextEnumCodec<E> {};

}  // namespace plx::common
