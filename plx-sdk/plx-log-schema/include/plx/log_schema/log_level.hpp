#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "plx/common/codec.hpp"

namespace plx::log_schema {

/// Severity of a log record, least severe first (codes 0 to 4).
enum class LogLevel : std::uint8_t { trace, debug, info, warn, error };

inline constexpr std::array<std::string_view, 5> log_level_names = {"trace", "debug", "info", "warn", "error"};

/// The level's lower-case word: its JSON form, its text in the log store and
/// in log-query filters.
constexpr std::string_view log_level_name(LogLevel level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < log_level_names.size() ? log_level_names[i] : std::string_view("trace");
}

/// Reads a level from a text that is not JSON: the whole text is lower-cased
/// (full Unicode lower-casing, no trimming) and must then be one of the five
/// names. Otherwise "Invalid log level: <text as given>".
std::expected<LogLevel, std::string> parse_log_level(std::string_view text);

}  // namespace plx::log_schema

namespace plx::common {

template <>
struct EnumTraits<log_schema::LogLevel> {
  static constexpr std::string_view name = "LogLevel";
  static constexpr const auto& texts = log_schema::log_level_names;
};

/// In JSON a level is only ever a string holding one of the five names exactly.
template <>
struct Codec<log_schema::LogLevel> {
  static constexpr std::string_view expected = "a log level name";
  static CodecStatus from_text(std::string_view text, log_schema::LogLevel& out) {
    auto i = unit_index_from_text(text, log_schema::log_level_names);
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<log_schema::LogLevel>(*i);
    return {};
  }
  static CodecStatus read(json::JsonReader& r, log_schema::LogLevel& out) {
    PLX_CODEC_TRY(codec_detail::expect_token(r, json::TokenKind::String, expected));
    auto text = r.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return from_text(*text, out);
  }
  static CodecStatus read(const nlohmann::json& v, log_schema::LogLevel& out) {
    if (!v.is_string()) return std::unexpected(codec_detail::type_error(v, expected));
    return from_text(*v.get_ptr<const std::string*>(), out);
  }
  static CodecStatus write(log_schema::LogLevel v, nlohmann::json& out) {
    out = std::string(log_schema::log_level_name(v));
    return {};
  }
  static CodecStatus write(log_schema::LogLevel v, json::JsonWriter& w) {
    w.string(log_schema::log_level_name(v));
    return {};
  }
};

}  // namespace plx::common
