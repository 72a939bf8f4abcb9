#pragma once

// The one record of the host's structured log, and its parts. A record owns
// all its texts, its frames and its context; it is built by its producer and
// moved whole to whatever writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "plx/common/codec.hpp"
#include "plx/log_schema/log_level.hpp"

namespace plx::log_schema {

namespace pc = plx::common;

/// A record read only from a JSON object (the codec also knows an array form
/// of records, which log records never take).
template <class T>
struct ObjectOnly {
  static constexpr std::string_view expected = "an object";
  static pc::CodecStatus read(pc::json::JsonReader& r, T& out) {
    PLX_CODEC_TRY(pc::codec_detail::expect_token(r, pc::json::TokenKind::BeginObject, expected));
    return pc::Codec<T>::read(r, out);
  }
  static pc::CodecStatus read(const nlohmann::json& v, T& out) {
    if (!v.is_object()) return std::unexpected(pc::codec_detail::type_error(v, expected));
    return pc::Codec<T>::read(v, out);
  }
  static pc::CodecStatus write(const T& v, nlohmann::json& out) { return pc::Codec<T>::write(v, out); }
  static pc::CodecStatus write(const T& v, pc::json::JsonWriter& w) { return pc::Codec<T>::write(v, w); }
};

struct SourceLocation {
  std::string file;
  std::uint32_t line = 0;
  std::optional<std::uint32_t> column;
  std::string module_path;

  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;

  static constexpr std::string_view json_name = "SourceLocation";
  static constexpr auto json_fields = std::tuple{
      pc::field("file", &SourceLocation::file),
      pc::field("line", &SourceLocation::line),
      pc::optional_field("column", &SourceLocation::column),
      pc::field("module_path", &SourceLocation::module_path),
  };
};

struct StackFrame {
  std::optional<std::string> symbol;
  std::optional<std::string> filename;
  std::optional<std::uint32_t> lineno;
  /// "0x" and lower-case hexadecimal digits without leading zeros.
  std::string addr;

  friend bool operator==(const StackFrame&, const StackFrame&) = default;

  static constexpr std::string_view json_name = "StackFrame";
  static constexpr auto json_fields = std::tuple{
      pc::optional_field("symbol", &StackFrame::symbol),
      pc::optional_field("filename", &StackFrame::filename),
      pc::optional_field("lineno", &StackFrame::lineno),
      pc::field("addr", &StackFrame::addr),
  };
};

/// What produced a record.
struct SystemInfo {
  std::string plx_version;
  std::string platform;
  std::string arch;
  std::string build_profile;
  std::optional<std::string> plugin_version;
  std::optional<std::string> plugin_id;

  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;

  static constexpr std::string_view json_name = "SystemInfo";
  static constexpr auto json_fields = std::tuple{
      pc::field("plx_version", &SystemInfo::plx_version),
      pc::field("platform", &SystemInfo::platform),
      pc::field("arch", &SystemInfo::arch),
      pc::field("build_profile", &SystemInfo::build_profile),
      pc::optional_field("plugin_version", &SystemInfo::plugin_version),
      pc::optional_field("plugin_id", &SystemInfo::plugin_id),
  };
};

/// A list of frames, each an object.
template <class Frame>
using FrameListCodec = pc::VectorCodec<Frame, ObjectOnly<Frame>>;

struct LogEntry {
  /// A random version 4 UUID, 36 lower-case hyphenated characters.
  std::string id;
  LogLevel level = LogLevel::info;
  /// Unix milliseconds when the record was made.
  std::int64_t timestamp = 0;
  std::string message;
  SourceLocation source;
  std::optional<std::vector<StackFrame>> stacktrace;
  std::optional<nlohmann::json> context;
  std::optional<std::uint64_t> span_id;
  std::optional<std::uint64_t> parent_span_id;
  std::optional<std::string> span_name;
  SystemInfo system_info;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;

  static constexpr std::string_view json_name = "LogEntry";
  static constexpr auto json_fields = std::tuple{
      pc::field("id", &LogEntry::id),
      pc::field("level", &LogEntry::level),
      pc::field("timestamp", &LogEntry::timestamp),
      pc::field("message", &LogEntry::message),
      pc::field<ObjectOnly<SourceLocation>>("source", &LogEntry::source),
      pc::optional_field<pc::OptionalCodec<std::vector<StackFrame>, FrameListCodec<StackFrame>>>(
          "stacktrace", &LogEntry::stacktrace),
      pc::optional_field("context", &LogEntry::context),
      pc::optional_field("span_id", &LogEntry::span_id),
      pc::optional_field("parent_span_id", &LogEntry::parent_span_id),
      pc::optional_field("span_name", &LogEntry::span_name),
      pc::field<ObjectOnly<SystemInfo>>("system_info", &LogEntry::system_info),
  };
};

/// A new record id: a random version 4 UUID in its 36-character form.
std::string new_log_entry_id();

/// The current UTC time in milliseconds since 1970-01-01.
std::int64_t now_unix_millis() noexcept;

}  // namespace plx::log_schema
