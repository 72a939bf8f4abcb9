#pragma once

// Typed fields of log events.
//
// A field is a name and a value of one of five kinds. The consumer sees the
// kind, because it treats them differently: numbers and booleans stay numbers
// and booleans, texts stay texts, and everything else arrives as the text the
// facility rendered for it (the "rendered" kind).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace plx::log {

/// A value that the facility turned into text: an event's formatted message,
/// a floating-point number, a value with a {fmt} formatter, a byte string, an
/// error value. Distinct from a plain text field so that the consumer can tell
/// the two apart.
struct Rendered {
  std::string text;
  friend bool operator==(const Rendered&, const Rendered&) = default;
};

/// The kind of a field value; the order matches the alternatives of
/// `FieldValue`.
enum class FieldKind : std::uint8_t { text, signed_integer, unsigned_integer, boolean, rendered };

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, bool, Rendered>;

/// One field of an event. Fields reach the consumer in the order the event
/// gave them; a name may occur more than once.
struct Field {
  std::string name;
  FieldValue value;

  FieldKind kind() const noexcept { return static_cast<FieldKind>(value.index()); }
  friend bool operator==(const Field&, const Field&) = default;
};

/// Renders bytes as "[0a ff]": two lower-case hexadecimal digits per byte,
/// separated by single spaces; no bytes give "[]".
std::string render_bytes(std::span<const std::byte> bytes);

namespace detail {

template <typename T>
concept ByteRange =
    std::ranges::contiguous_range<T> && std::ranges::sized_range<T> &&
    (std::same_as<std::remove_cv_t<std::ranges::range_value_t<T>>, std::byte> ||
     std::same_as<std::remove_cv_t<std::ranges::range_value_t<T>>, unsigned char>);

template <typename>
inline constexpr bool unsupported_field_type = false;

}  // namespace detail

/// Forces the rendered kind: the value's {fmt} display form ("{}"). Use it for
/// a text that must reach the consumer as a rendered value.
template <typename T>
Rendered display(const T& value) {
  return Rendered{fmt::format("{}", value)};
}

/// The value's {fmt} debug form ("{:?}"): a string comes out quoted and escaped.
template <typename T>
Rendered debug(const T& value) {
  return Rendered{fmt::format("{:?}", value)};
}

/// Makes a field. The kind follows the value's type:
/// - bool: boolean;
/// - other integers (not `char`): signed or unsigned 64-bit;
/// - anything that converts to std::string_view (std::string, literals): text;
/// - `Rendered` (from `display`, `debug`): rendered, unchanged;
/// - std::error_code, std::error_condition, exceptions: rendered as their message;
/// - contiguous ranges of std::byte or unsigned char: rendered as "[0a ff]";
/// - anything else with a {fmt} formatter (floating point, 128-bit integers,
///   `char`, own types): rendered with "{}".
template <typename T>
Field field(std::string_view name, T&& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::same_as<D, bool>) {
    return {std::string(name), static_cast<bool>(value)};
  } else if constexpr (std::is_integral_v<D> && !std::same_as<D, char> && std::is_signed_v<D>) {
    return {std::string(name), static_cast<std::int64_t>(value)};
  } else if constexpr (std::is_integral_v<D> && !std::same_as<D, char>) {
    return {std::string(name), static_cast<std::uint64_t>(value)};
  } else if constexpr (std::same_as<D, const char*> || std::same_as<D, char*>) {
    // A null C string is logged as an empty text rather than crashing.
    return {std::string(name), std::string(value != nullptr ? value : "")};
  } else if constexpr (std::convertible_to<const D&, std::string_view>) {
    return {std::string(name), std::string(std::string_view(value))};
  } else if constexpr (std::same_as<D, Rendered>) {
    return {std::string(name), Rendered(std::forward<T>(value))};
  } else if constexpr (std::same_as<D, std::error_code> || std::same_as<D, std::error_condition>) {
    return {std::string(name), Rendered{value.message()}};
  } else if constexpr (std::derived_from<D, std::exception>) {
    return {std::string(name), Rendered{value.what()}};
  } else if constexpr (detail::ByteRange<D>) {
    return {std::string(name), Rendered{render_bytes(std::as_bytes(std::span(std::ranges::data(value), std::ranges::size(value))))}};
  } else if constexpr (fmt::is_formattable<D>::value) {
    return {std::string(name), Rendered{fmt::format("{}", value)}};
  } else {
    static_assert(detail::unsupported_field_type<D>,
                  "this type cannot be logged: give it a fmt formatter or log a display() of a value that has one");
  }
}

}  // namespace plx::log
