#pragma once
// Payload records are read from the payload value of an envelope, as an object or as an
// array of their fields in declared order, by the record framework's value rules.

#include <nlohmann/json.hpp>

#include "plx/common/codec.hpp"

namespace plx::common {

// Reads a payload record from an envelope's payload value.
template <class T>
CodecResult<T> read_payload(const nlohmann::json& payload) {
  return from_json_value<T>(payload);
}

}  // namespace plx::common
