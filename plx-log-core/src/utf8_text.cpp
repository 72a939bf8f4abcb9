/*
 * Makes the strings of a JSON value or a log entry valid UTF-8 in place. The entry overload goes
 * through its text fields and hands its context to the JSON overload, which calls itself for array
 * items and object members.
 */
#include "plx/log_core/utf8_text.hpp"

#include <string>
#include <vector>

namespace plx::log_core {

using common::is_valid_utf8;
using common::valid_utf8;

void make_valid_utf8(nlohmann::json& value) {
  if (value.is_string()) {
    make_valid_utf8(*value.get_ptr<std::string*>());
  } else if (value.is_array()) {
    for (nlohmann::json& item : value) make_valid_utf8(item);
  } else if (value.is_object()) {
    // Collected first, because erasing and inserting keys inside the loop would disturb its
    // iteration.
    std::vector<std::string> bad_keys;
    for (auto& [key, item] : value.items()) {
      make_valid_utf8(item);
      if (!is_valid_utf8(key)) bad_keys.push_back(key);
    }
    // Keys are the map's own: a bad one moves to its replaced form.
    for (const std::string& key : bad_keys) {
      nlohmann::json item = std::move(value[key]);
      value.erase(key);
      // If the repaired key is already present, its value is overwritten; of two bad keys repaired
      // to the same text, the later one wins.
      value[valid_utf8(key)] = std::move(item);
    }
  }
}

void make_valid_utf8(log_schema::LogEntry& entry) {
  const auto optional = [](std::optional<std::string>& text) {
    if (text) make_valid_utf8(*text);
  };
  make_valid_utf8(entry.id);
  make_valid_utf8(entry.message);
  make_valid_utf8(entry.source.file);
  make_valid_utf8(entry.source.module_path);
  if (entry.stacktrace) {
    for (log_schema::StackFrame& frame : *entry.stacktrace) {
      optional(frame.symbol);
      optional(frame.filename);
      make_valid_utf8(frame.addr);
    }
  }
  if (entry.context) make_valid_utf8(*entry.context);
  optional(entry.span_name);
  log_schema::SystemInfo& s = entry.system_info;
  for (std::string* text : {&s.plx_version, &s.platform, &s.arch, &s.build_profile}) make_valid_utf8(*text);
  optional(s.plugin_version);
  optional(s.plugin_id);
}

}  // namespace plx::log_core
