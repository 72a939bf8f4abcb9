#include "plx/log_core/utf8_text.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plx::log_core {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Steps over the character at `at`: true when it is well-formed. Either way
// `at` moves past it; past an ill-formed one's longest valid beginning, at
// least one byte.
bool step(std::string_view bytes, std::size_t& at) {
  if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
    ++at;
    return true;
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - at, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  at += static_cast<std::size_t>(i);
  return c >= 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (!step(bytes, at)) return false;
  }
  return true;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    if (step(bytes, at)) {
      out.append(bytes.substr(start, at - start));
    } else {
      out.append(replacement);
    }
  }
  return out;
}

void make_valid_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = valid_utf8(text);
}

void make_valid_utf8(nlohmann::json& value) {
  if (value.is_string()) {
    make_valid_utf8(*value.get_ptr<std::string*>());
  } else if (value.is_array()) {
    for (nlohmann::json& item : value) make_valid_utf8(item);
  } else if (value.is_object()) {
    std::vector<std::string> bad_keys;
    for (auto& [key, item] : value.items()) {
      make_valid_utf8(item);
      if (!is_valid_utf8(key)) bad_keys.push_back(key);
    }
    // Keys are the map's own: a bad one moves to its replaced form.
    for (const std::string& key : bad_keys) {
      nlohmann::json item = std::move(value[key]);
      value.erase(key);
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
