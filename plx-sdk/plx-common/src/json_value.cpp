/*
 * Reads JSON text into nlohmann::json values, writes such values back as text, and describes or
 * compares them. Both byte overloads only view their input as characters and pass it to
 * json_value_from_text, where a reader failure becomes the error of the returned CodecResult.
 * Writing goes through JsonWriter::value. The comparison in same_written_text follows that
 * writer's rules, so a change in how the writer treats a kind of value has to be matched here.
 */
#include "plx/common/json/value.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "plx/common/codec/codec.hpp"

#include "plx/common/json/reader.hpp"
#include "plx/common/json/writer.hpp"

namespace plx::common {

CodecResult<nlohmann::json> json_value_from_text(std::string_view text, int enclosing) {
  json::JsonReader reader(text, enclosing);
  nlohmann::json value;
  auto status = reader.read_value(value);
  // Runs only once a value was read, so the first error is the one reported. It refuses text left
  // after the value: "{} x" fails with "trailing characters".
  if (status) status = reader.finish();
  if (!status) {
    // Has to come before the move below, as it works on the error still held by `status`.
    reader.locate(status.error());
    return std::unexpected(std::move(status.error()));
  }
  return value;
}

CodecResult<nlohmann::json> json_value_from_bytes(std::span<const std::byte> bytes) {
  return json_value_from_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

CodecResult<nlohmann::json> json_value_from_bytes(const void* data, std::size_t size) {
  return json_value_from_text(std::string_view(static_cast<const char*>(data), size));
}

std::string json_value_to_text(const nlohmann::json& value) {
  json::JsonWriter writer;
  writer.value(value);
  return std::move(writer).take();
}

std::string describe_unexpected(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::object: return std::string(unexpected::map);
    case T::array: return std::string(unexpected::sequence);
    case T::string: return unexpected::string(*value.get_ptr<const std::string*>());
    case T::boolean: return unexpected::boolean(value.get<bool>());
    case T::number_unsigned: return unexpected::unsigned_integer(value.get<std::uint64_t>());
    case T::number_integer: return unexpected::signed_integer(value.get<std::int64_t>());
    case T::number_float: return unexpected::floating(value.get<double>());
    case T::binary: return "byte array";
    case T::null:
    case T::discarded: break;
  }
  // Reached by null and discarded values alike, so both are described as null.
  return std::string(unexpected::null);
}

namespace codec_detail {
namespace {
// Written as null by the text writer: null, binary, discarded and non-finite numbers.
bool writes_null(const nlohmann::json& v) noexcept {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::binary:
    case T::discarded: return true;
    case T::number_float: return !std::isfinite(*v.get_ptr<const double*>());
    default: return false;
  }
}
}  // namespace

// Compares by written form, not by nlohmann's own equality: null and NaN match because both are
// written as null, while the integer 1 and the float 1.0 differ because the float is written
// "1.0". Containers recurse member by member, and the values are read through get_ptr, without
// copying.
bool same_written_text(const nlohmann::json& a, const nlohmann::json& b) noexcept {
  using T = nlohmann::json::value_t;
  // Settles every pairing with a null-writing value first, so the float case below sees only
  // finite numbers in `a`.
  if (writes_null(a) || writes_null(b)) return writes_null(a) && writes_null(b);
  switch (a.type()) {
    case T::object: {
      if (!b.is_object() || a.size() != b.size()) return false;
      // Both maps are sorted the same way, so their members pair up in order.
      const auto& x = *a.get_ptr<const nlohmann::json::object_t*>();
      const auto& y = *b.get_ptr<const nlohmann::json::object_t*>();
      // Testing `i` alone is enough, as the equal sizes checked above keep `j` in range.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !same_written_text(i->second, j->second)) return false;
      }
      return true;
    }
    case T::array: {
      if (!b.is_array() || a.size() != b.size()) return false;
      const auto& x = *a.get_ptr<const nlohmann::json::array_t*>();
      const auto& y = *b.get_ptr<const nlohmann::json::array_t*>();
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_written_text(x[i], y[i])) return false;
      }
      return true;
    }
    case T::string: return b.is_string() && *a.get_ptr<const std::string*>() == *b.get_ptr<const std::string*>();
    case T::boolean: return b.is_boolean() && *a.get_ptr<const bool*>() == *b.get_ptr<const bool*>();
    case T::number_unsigned: return integer_is(b, *a.get_ptr<const std::uint64_t*>());
    case T::number_integer: return integer_is(b, *a.get_ptr<const std::int64_t*>());
    case T::number_float:
      // Bits are compared because 0.0 == -0.0 holds, yet the two are written "0.0" and "-0.0".
      return b.is_number_float() &&
             std::bit_cast<std::uint64_t>(*a.get_ptr<const double*>()) == std::bit_cast<std::uint64_t>(*b.get_ptr<const double*>());
    default: return false;
  }
}
}  // namespace codec_detail

}  // namespace plx::common
