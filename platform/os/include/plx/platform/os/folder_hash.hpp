#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace plx::platform::os {

// SipHash-1-3 with both keys zero over `data`.
std::uint64_t siphash13(std::span<const std::uint8_t> data) noexcept;

// SipHash with c compression and d finalisation rounds and a 128-bit key
// (k0, k1). siphash13 is siphash(1, 3, 0, 0, data).
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) noexcept;

// Hash of a folder path that ignores how the path is spelled: repeated
// separators, a trailing separator and "." pieces give the same value, letter
// case does not. The pieces between '/' separators are hashed back to back,
// followed by a rotating length counter as a 64-bit little-endian number.
std::uint64_t folder_hash(std::string_view path) noexcept;

}  // namespace plx::platform::os
