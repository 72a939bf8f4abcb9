#pragma once
// 128-bit identifiers. Read from 32 hex digits, the 36-character hyphenated form, that
// form in braces or after "urn:uuid:" (digits in either case); always written as the
// 36-character lower-case hyphenated form.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "plx/common/codec/error.hpp"

namespace plx::common {

class Uuid {
 public:
  constexpr Uuid() noexcept = default;  // the nil UUID
  constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) noexcept : bytes_(bytes) {}

  // Fails with the UUID error ("UUID parsing failed: <reason>").
  static CodecResult<Uuid> parse(std::string_view text);
  // A random version-4 UUID from the operating system's random source.
  static Uuid new_v4();

  std::string to_string() const;  // 36 lower-case characters
  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
  bool is_nil() const noexcept { return *this == Uuid{}; }
  unsigned version() const noexcept { return bytes_[6] >> 4; }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace plx::common

template <>
struct std::hash<plx::common::Uuid> {
  std::size_t operator()(const plx::common::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
  }
};
