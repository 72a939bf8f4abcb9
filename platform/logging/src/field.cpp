/*
 * Builds the bracketed hexadecimal text that field() stores for byte ranges.
 */
#include "plx/logging/field.hpp"

#include <iterator>

namespace plx::log {

std::string render_bytes(std::span<const std::byte> bytes) {
  std::string out = "[";
  // Two bytes need 7 characters, "[0a ff]", and 8 are reserved, so appending does not reallocate.
  out.reserve(bytes.size() * 3 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    fmt::format_to(std::back_inserter(out), "{:02x}", static_cast<unsigned>(bytes[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace plx::log
