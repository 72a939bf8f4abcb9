#include "plx/common/json/value.hpp"

#include "plx/common/json/reader.hpp"
#include "plx/common/json/writer.hpp"

namespace plx::common {

CodecResult<nlohmann::json> json_value_from_text(std::string_view text) {
  json::JsonReader reader(text);
  nlohmann::json value;
  auto status = reader.read_value(value);
  if (status) status = reader.finish();
  if (!status) {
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
  return std::string(unexpected::null);
}

}  // namespace plx::common
