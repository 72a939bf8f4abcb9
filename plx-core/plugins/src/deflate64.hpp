#pragma once
// Decoder for the "Deflate64" (enhanced deflate) method of ZIP archives, which the archive library
// does not read: deflate with a 64 KiB window, length code 285 carrying 16 extra bits, and the two
// extra distance codes 30 and 31.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace plx::core::detail {

// Fills the front of the buffer with the next compressed bytes and tells how many (0 at the end).
using Inflate64Input = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;
// Takes the next block of decoded bytes; false stops the decoding.
using Inflate64Output = std::function<bool(std::span<const std::uint8_t>)>;

// Decodes one complete stream, reading and writing in blocks, so that memory stays the same
// whatever the size of the data. Fails on a malformed stream, on input that ends early, on a read
// error, or when `output` stops it ("Deflate64: output stopped").
std::expected<void, std::string> inflate64(const Inflate64Input& input, const Inflate64Output& output);

}  // namespace plx::core::detail
