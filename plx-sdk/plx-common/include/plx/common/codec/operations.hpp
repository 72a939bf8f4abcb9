#pragma once
// The operations every record, union and field type offers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plx/common/codec/codec.hpp"
#include "plx/common/codec/members.hpp"

namespace plx::common {

// Into a JSON value (objects show their keys sorted). Fails only with the flatten error.
template <class T>
CodecResult<nlohmann::json> to_json_value(const T& value) {
  nlohmann::json out;
  PLX_CODEC_TRY(Codec<T>::write(value, out));
  return out;
}

// Compact text, members in declared order. Fails only with the flatten error.
template <class T>
CodecResult<std::string> to_json_text(const T& value) {
  json::JsonWriter w;
  PLX_CODEC_TRY(Codec<T>::write(value, w));
  return std::move(w).take();
}

template <class T>
CodecResult<T> from_json_value(const nlohmann::json& value) {
  T out{};
  PLX_CODEC_TRY(Codec<T>::read(value, out));
  return out;
}

// One pass over the text; only whitespace may follow the value. Errors carry the position.
template <class T>
CodecResult<T> from_json_text(std::string_view text) {
  json::JsonReader reader(text);
  T out{};
  auto status = Codec<T>::read(reader, out);
  if (status) status = reader.finish();
  if (!status) {
    reader.locate(status.error());
    return std::unexpected(std::move(status.error()));
  }
  return out;
}

// As from_json_text; strings that are no valid UTF-8 are refused (the reader checks every
// string, whatever the input type).
template <class T>
CodecResult<T> from_json_bytes(std::span<const std::byte> bytes) {
  return from_json_text<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
template <class T>
CodecResult<T> from_json_bytes(std::span<const std::uint8_t> bytes) {
  return from_json_text<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
template <class T>
CodecResult<T> from_json_bytes(const void* data, std::size_t size) {
  return from_json_text<T>(std::string_view(static_cast<const char*>(data), size));
}

// From the members an enclosing reader collected; a field key met twice fails.
template <class T>
CodecResult<T> from_json_members(std::span<const Member> members) {
  T out{};
  PLX_CODEC_TRY(Codec<T>::read_members(codec_detail::member_refs(members), out));
  return out;
}
template <class T>
CodecResult<T> from_json_members(std::span<const MemberRef> members) {
  T out{};
  PLX_CODEC_TRY(Codec<T>::read_members(members, out));
  return out;
}

}  // namespace plx::common
