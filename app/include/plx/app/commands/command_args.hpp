/*
 * Turns the JSON arguments of one page call into typed values, or into an error text for the page.
 * A CommandArgs holds the command's name and the argument object, and its typed accessors go
 * through two private templates, one for required and one for optional parameters. Those look the
 * key up, let a codec read the value and add the key and the command to any error. The record
 * structs supply the field lists that the codecs need for structured arguments.
 */
#pragma once

// The page's argument records and the binding of command arguments.

#include <cstdint>
#include <expected>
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
  static constexpr std::string_view expected = "usize";
  // Two readers for the two sources of JSON: a parsed value here, a streaming reader below. Both
  // must accept the same values.
  static common::CodecStatus read(const nlohmann::json& v, std::uint64_t& out);
  static common::CodecStatus read(common::json::JsonReader& r, std::uint64_t& out);
  static common::CodecStatus write(std::uint64_t v, nlohmann::json& out) { return common::Codec<std::uint64_t>::write(v, out); }
  static common::CodecStatus write(std::uint64_t v, common::json::JsonWriter& w) { return common::Codec<std::uint64_t>::write(v, w); }
};

// All three fields are required when a request is read.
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

// A query with no filter at all is valid, since each field is optional.
struct LogQueryParams {
  std::optional<std::vector<std::string>> levels;
  std::optional<std::string> search;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;

  static constexpr std::string_view json_name = "LogQueryParams";
  // The codec is named for limit and offset so that a bad value is reported as "usize" and not
  // under the default name for 64-bit numbers.
  static constexpr auto json_fields = std::tuple{
      common::optional_field("levels", &LogQueryParams::levels),
      common::optional_field("search", &LogQueryParams::search),
      common::optional_field("from", &LogQueryParams::from),
      common::optional_field("to", &LogQueryParams::to),
      common::optional_field<common::OptionalCodec<std::uint64_t, UsizeCodec>>("limit", &LogQueryParams::limit),
      common::optional_field<common::OptionalCodec<std::uint64_t, UsizeCodec>>("offset", &LogQueryParams::offset),
  };
};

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

// A column's place comes from order, while widths and visibility are looked up by its name.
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

// The page's argument object of one call. Each accessor binds one parameter
// or gives the text the page's promise is rejected with.
class CommandArgs {
 public:
  // The name is copied and the body moved in, so the object does not depend on the caller's
  // buffers.
  CommandArgs(std::string_view command, nlohmann::json body) : command_(command), body_(std::move(body)) {}

  std::string_view command() const { return command_; }

  std::expected<std::string, std::string> text(std::string_view key) const {
    return required<common::Codec<std::string>, std::string>(key);
  }
  // A missing key and a null both give an empty optional; a value of another type, such as 5, is
  // still an error.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    return optional<common::Codec<std::string>, std::string>(key);
  }
  // Hands out the JSON itself, for arguments that have no fixed record type.
  std::expected<nlohmann::json, std::string> value(std::string_view key) const;
  std::expected<std::optional<nlohmann::json>, std::string> optional_value(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const {
    return required<common::Codec<bool>, bool>(key);
  }
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const {
    return required<common::Codec<std::vector<std::string>>, std::vector<std::string>>(key);
  }
  // T needs a codec, which the records above get from json_fields, and a default constructor,
  // since the value is read into an empty T.
  template <class T>
  std::expected<T, std::string> record(std::string_view key) const {
    return required<common::Codec<T>, T>(key);
  }
  template <class T>
  std::expected<std::optional<T>, std::string> optional_record(std::string_view key) const {
    return optional<common::Codec<T>, T>(key);
  }
  // Names the vector codec with T's own codec for the elements; the list itself must be given,
  // though it may be empty.
  template <class T>
  std::expected<std::vector<T>, std::string> records(std::string_view key) const {
    return required<common::VectorCodec<T, common::Codec<T>>, std::vector<T>>(key);
  }

  // "invalid args `<key>` for command `<command>`: <reason>"
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  // The result points into body_, so it is valid only as long as this object. Null means that the
  // key was not found, which is different from a JSON null stored under it.
  const nlohmann::json* find(std::string_view key) const;

  template <class C, class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const nlohmann::json* v = find(key);
    // Only an absent key counts as missing. A JSON null goes on to the codec, which decides
    // whether it fits the type.
    if (v == nullptr) return std::unexpected(missing(key));
    T out{};
    // On failure the half-read value is dropped and the codec's reason is wrapped with the key and
    // the command.
    if (auto status = C::read(*v, out); !status) return std::unexpected(invalid(key, status.error().text));
    return out;
  }
  template <class C, class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const nlohmann::json* v = find(key);
    // The test for a null pointer comes first, as is_null needs a value to look at.
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    T out{};
    if (auto status = C::read(*v, out); !status) return std::unexpected(invalid(key, status.error().text));
    return std::optional<T>(std::move(out));
  }
  std::string missing(std::string_view key) const;

  // Kept for the error texts, which name the command that was called.
  std::string command_;
  nlohmann::json body_;
};

}  // namespace plx::app
