/*
 * Reads unsigned 64-bit arguments through the common codec, from a parsed value or from a reader,
 * and changes only the type name in its errors.
 */
#include "plx/app/commands/arg_records.hpp"

namespace plx::app {

namespace {

// The unsigned 64-bit reader's errors, with the type named "usize".
common::CodecStatus renamed(common::CodecStatus status) {
  if (status) return status;
  auto error = std::move(status.error());
  constexpr std::string_view u64 = ", expected u64";
  // The phrase is 14 characters long, so the three to replace start 11 after its beginning.
  if (auto at = error.text.find(u64); at != std::string::npos)
    error.text.replace(at + u64.size() - 3, 3, UsizeCodec::expected);
  return std::unexpected(std::move(error));
}

}  // namespace

common::CodecStatus UsizeCodec::read(const nlohmann::json& v, std::uint64_t& out) {
  return renamed(common::Codec<std::uint64_t>::read(v, out));
}

common::CodecStatus UsizeCodec::read(common::json::JsonReader& r, std::uint64_t& out) {
  return renamed(common::Codec<std::uint64_t>::read(r, out));
}

}  // namespace plx::app
