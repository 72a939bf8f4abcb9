/*
 * Reads enum variants without data, given either as a string or as an object with one key and a
 * null value. Both forms can come from a streaming JsonReader or from a parsed json value, and
 * both end in unit_index_from_text, which yields the variant's position in the caller's texts. The
 * order of that list therefore decides what an index means.
 */
#include "plx/common/codec/enum.hpp"

namespace plx::common {

CodecResult<std::size_t> unit_index_from_text(std::string_view text, std::span<const std::string_view> texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return std::unexpected(CodecError::unknown_variant(text, texts));
}

// {"b":null} with the texts a and b gives 1. The checks run in order, so an unknown key is
// reported before a value that is not null.
CodecResult<std::size_t> unit_value_from_single_key_object(const nlohmann::json& object,
                                                           std::span<const std::string_view> texts) {
  if (!object.is_object()) return std::unexpected(codec_detail::type_error(object, "map with a single key"));
  if (object.size() != 1) return std::unexpected(CodecError::invalid_value("map", "map with a single key"));
  // begin() may be dereferenced because the size was just checked to be 1.
  const auto& [key, value] = *object.get_ptr<const nlohmann::json::object_t*>()->begin();
  auto index = unit_index_from_text(key, texts);
  if (!index) return index;
  if (!value.is_null()) return std::unexpected(codec_detail::type_error(value, "unit variant"));
  return index;
}

CodecResult<bool> bool_from_value(const nlohmann::json& value) {
  bool out = false;
  PLX_CODEC_TRY(Codec<bool>::read(value, out));
  return out;
}

CodecResult<bool> bool_from_content(const nlohmann::json& value) { return bool_from_value(value); }

namespace codec_detail {

// Works token by token, so an unknown first key is reported even if a second key follows, where
// the json overload would complain about the object's size first. strict changes only which error
// some inputs get, not what is accepted.
CodecResult<std::size_t> read_unit_index(json::JsonReader& r, std::span<const std::string_view> texts,
                                         UnitSyntax syntax) {
  const bool strict = syntax == UnitSyntax::StringOrSingleKeyOnly;
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == json::TokenKind::String) {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    return unit_index_from_text(*s, texts);
  }
  if (*kind != json::TokenKind::BeginObject) {
    if (strict) return std::unexpected(r.syntax_error_here("expected value"));
    return std::unexpected(r.invalid_type_here("string or map"));
  }
  PLX_CODEC_TRY(r.begin_object());
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // No key means the object was empty.
  if (!*key) return std::unexpected(CodecError::invalid_value("map", "map with a single key"));
  auto index = unit_index_from_text(**key, texts);
  if (!index) return index;
  auto value = r.peek();
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value != json::TokenKind::Null) return std::unexpected(r.invalid_type_here("unit variant"));
  PLX_CODEC_TRY(r.read_null());
  // Must find the closing brace; this call also consumes it, leaving the reader behind the object.
  auto end = r.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  if (*end) {
    if (strict) return std::unexpected(CodecError::syntax("expected `}`"));
    return std::unexpected(CodecError::invalid_value("map", "map with a single key"));
  }
  return index;
}

CodecResult<std::size_t> read_unit_index(const nlohmann::json& v, std::span<const std::string_view> texts) {
  if (v.is_string()) return unit_index_from_text(*v.get_ptr<const std::string*>(), texts);
  if (v.is_object()) return unit_value_from_single_key_object(v, texts);
  return std::unexpected(type_error(v, "string or map"));
}

}  // namespace codec_detail

}  // namespace plx::common
