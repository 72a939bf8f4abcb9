#pragma once

// Every text of a log record is UTF-8: the record's JSON form, the page and
// the upload's server take nothing else. Bytes that are not UTF-8 (a path,
// a server's answer, a row an older build stored raw) are replaced, never
// refused, so one such text cannot cost the record or a whole read.

#include <nlohmann/json.hpp>

#include <plx/common/utf8.hpp>
#include <plx/log_schema/log_entry.hpp>

namespace plx::log_core {

/// A text in place; text that is UTF-8 already is left as it is.
using common::make_valid_utf8;
/// Every string and object key of the value.
void make_valid_utf8(nlohmann::json& value);
/// Every text of the record, its frames and its context included.
void make_valid_utf8(log_schema::LogEntry& entry);

}  // namespace plx::log_core
