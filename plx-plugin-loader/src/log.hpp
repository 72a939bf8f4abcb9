/*
 * Turns each info, warn or error call into one stderr line, while trace and debug take the same
 * kind of call and discard it. Values become text in field(), before the level function runs, so a
 * discarded call still pays for formatting its fields.
 */
#pragma once
// Stand-in for the structured logging facility until it is available in the tree: same call shape
// (level, target, message, ordered fields), written to stderr.

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <utility>

namespace plx::plugin_loader::log {

struct Field {
  const char* key;
  std::string value;
};

template <class T>
Field field(const char* key, const T& value) {
  return {key, fmt::format("{}", value)};
}

template <class... Fields>
void write(const char* level, const char* target, std::string_view message, Fields&&... fields) {
  // For example, level WARN, target "t", message "late" and a field n of 2 give "WARN t late n=2".
  std::string line = fmt::format("{} {} {}", level, target, message);
  ((line += fmt::format(" {}={}", fields.key, fields.value)), ...);
  // The line goes through "%s" so that percent signs in it are not read as conversions.
  std::fprintf(stderr, "%s\n", line.c_str());
}

template <class... Fields>
void trace(const char*, std::string_view, Fields&&...) {}
template <class... Fields>
void debug(const char*, std::string_view, Fields&&...) {}
template <class... Fields>
void info(const char* target, std::string_view message, Fields&&... fields) {
  write("INFO", target, message, std::forward<Fields>(fields)...);
}
template <class... Fields>
void warn(const char* target, std::string_view message, Fields&&... fields) {
  write("WARN", target, message, std::forward<Fields>(fields)...);
}
template <class... Fields>
void error(const char* target, std::string_view message, Fields&&... fields) {
  write("ERROR", target, message, std::forward<Fields>(fields)...);
}

}  // namespace plx::plugin_loader::log
