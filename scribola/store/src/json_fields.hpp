/*
 * Each overload writes a key and then its value to the caller's writer, the value's type choosing
 * the JSON form. An empty optional becomes null, so the member is present even without a value.
 */
#pragma once
// Small helpers for writing the store's records as JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plx/common/json/writer.hpp"

namespace plx::scribola::json {

using Writer = common::json::JsonWriter;

inline void member(Writer& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.string(text);
}
// Without this overload a std::string would convert equally well to a view or an optional, an
// ambiguous call.
inline void member(Writer& w, std::string_view key, const std::string& text) {
  member(w, key, std::string_view(text));
}
inline void member(Writer& w, std::string_view key, std::int64_t number) {
  w.key(key);
  w.signed_integer(number);
}
inline void member(Writer& w, std::string_view key, const std::optional<std::int64_t>& number) {
  w.key(key);
  number ? w.signed_integer(*number) : w.null();
}
inline void member(Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  text ? w.string(*text) : w.null();
}

}  // namespace plx::scribola::json
