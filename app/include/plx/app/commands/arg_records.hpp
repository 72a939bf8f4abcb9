/*
 * Describes the structured arguments of page commands as plain structs that the shared codec can
 * convert from and to JSON. Each struct pairs its JSON keys with its members in json_fields, so a
 * new member stays out of the JSON until it is listed there. UsizeCodec stands in for the standard
 * codec where an unsigned count needs its own type name in errors.
 */
#pragma once

// The records the page's commands take as arguments.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/common/codec.hpp>

namespace plx::app {

// An unsigned count named "usize" in error texts.
struct UsizeCodec {
  // The type name that a reader's error text gives for a value that does not fit.
  static constexpr std::string_view expected = "usize";
  static common::CodecStatus read(const nlohmann::json& v, std::uint64_t& out);
  static common::CodecStatus read(common::json::JsonReader& r, std::uint64_t& out);
  // Writing is left to the standard 64-bit codec, so only reading differs from it.
  static common::CodecStatus write(std::uint64_t v, nlohmann::json& out) { return common::Codec<std::uint64_t>::write(v, out); }
  static common::CodecStatus write(std::uint64_t v, common::json::JsonWriter& w) { return common::Codec<std::uint64_t>::write(v, w); }
};

struct PluginUpdateRequest {
  std::string id;
  std::string version;
  std::string channel;

  static constexpr std::string_view json_name = "PluginUpdateRequest";
  static constexpr auto json_fields = std::tuple{
      common::field("id", &PluginUpdateRequest::id),
      common::field("version", &PluginUpdateRequest::version),
      common::field("channel", &PluginUpdateRequest::channel),
  };
};

// Every filter may be left out on its own, and an empty optional keeps "not given" apart from a
// given 0 or an empty list.
struct LogQueryParams {
  std::optional<std::vector<std::string>> levels;
  std::optional<std::string> search;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;

  static constexpr std::string_view json_name = "LogQueryParams";
  // limit and offset name UsizeCodec explicitly; the codec chosen by type alone would not call
  // them "usize" in errors. The signed from and to use the default one.
  static constexpr auto json_fields = std::tuple{
      common::optional_field("levels", &LogQueryParams::levels),
      common::optional_field("search", &LogQueryParams::search),
      common::optional_field("from", &LogQueryParams::from),
      common::optional_field("to", &LogQueryParams::to),
      common::optional_field<common::OptionalCodec<std::uint64_t, UsizeCodec>>("limit", &LogQueryParams::limit),
      common::optional_field<common::OptionalCodec<std::uint64_t, UsizeCodec>>("offset", &LogQueryParams::offset),
  };
};

// Only the file is required, so a trace without a known position or function can still be read.
struct FrontendTraceSource {
  std::string file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::optional<std::string> function;

  static constexpr std::string_view json_name = "FrontendTraceSource";
  static constexpr auto json_fields = std::tuple{
      common::field("file", &FrontendTraceSource::file),
      common::optional_field("line", &FrontendTraceSource::line),
      common::optional_field("column", &FrontendTraceSource::column),
      common::optional_field("function", &FrontendTraceSource::function),
  };
};

// All three keys are required. The two maps are keyed by text, while the order of the columns is
// kept separately in the vector, because a std::map sorts by key.
struct ColumnSettings {
  std::vector<std::string> order;
  std::map<std::string, std::uint32_t> widths;
  std::map<std::string, bool> visibility;

  static constexpr std::string_view json_name = "ColumnSettings";
  static constexpr auto json_fields = std::tuple{
      common::field("order", &ColumnSettings::order),
      common::field("widths", &ColumnSettings::widths),
      common::field("visibility", &ColumnSettings::visibility),
  };
};

}  // namespace plx::app
