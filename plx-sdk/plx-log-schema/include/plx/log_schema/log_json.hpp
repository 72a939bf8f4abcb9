#pragma once

// The one compact JSON form of log records, byte-identical wherever it is
// written: keys in declaration order, absent optional fields left out (never
// null), the context's object keys sorted. Readers are strict: one value of
// the expected kind, repeated keys refused, integers only within their
// field's range and without fraction or exponent.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plx/common/codec.hpp"
#include "plx/log_schema/log_entry.hpp"

namespace plx::log_schema {

std::string log_entry_to_json(const LogEntry& entry);
std::string log_entries_to_json(std::span<const LogEntry> entries);
std::string stack_frames_to_json(std::span<const StackFrame> frames);
/// The compact text of a context value (object keys in ascending order).
std::string context_to_json(const nlohmann::json& context);

common::CodecResult<LogEntry> log_entry_from_json(std::string_view text);
common::CodecResult<std::vector<StackFrame>> stack_frames_from_json(std::string_view text);

}  // namespace plx::log_schema
