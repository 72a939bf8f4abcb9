#pragma once
// Decoder for the "Deflate64" (enhanced deflate) method of ZIP archives, which the archive library
// does not read: deflate with a 64 KiB window, length code 285 carrying 16 extra bits, and the two
// extra distance codes 30 and 31.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace plx::core::detail {

// Decodes one complete stream. Fails on a malformed stream, on input that ends early, or when the
// output would grow beyond `max_output` bytes.
std::expected<std::vector<std::uint8_t>, std::string> inflate64(std::span<const std::uint8_t> input,
                                                                std::size_t max_output);

}  // namespace plx::core::detail
