#pragma once
// Whole JSON values: text to tree, tree to text, and how a value is named in errors.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plx/common/codec/error.hpp"

namespace plx::common {

// Reads one JSON value followed only by whitespace. Objects keep the last value of a
// repeated key. Number kinds: non-negative integers are unsigned, negative integers that
// fit 64 bits are signed, everything else (fraction, exponent, "-0", out of range) is
// floating point. `enclosing`: the containers the value will stand in, which count towards
// the nesting limit.
CodecResult<nlohmann::json> json_value_from_text(std::string_view text, int enclosing = 0);
CodecResult<nlohmann::json> json_value_from_bytes(std::span<const std::byte> bytes);
CodecResult<nlohmann::json> json_value_from_bytes(const void* data, std::size_t size);

// Compact text, object keys in the tree's sorted order.
std::string json_value_to_text(const nlohmann::json& value);

// How an error names a value: string "x", integer `5`, floating point `1.5`,
// boolean `true`, null, map, sequence.
std::string describe_unexpected(const nlohmann::json& value);

}  // namespace plx::common
