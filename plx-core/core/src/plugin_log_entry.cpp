// The records that plugins send as log-entry messages.
#include "plx/core/plugin_logs.hpp"

namespace plx::core {

namespace {

using Json = nlohmann::json;
using log_schema::LogLevel;

// The match is exact and case-sensitive, so "ERROR", "warning" and an empty text all come out as
// trace. No level text causes a record to be refused.
LogLevel plugin_level(std::string_view text) {
  if (text == "error") return LogLevel::error;
  if (text == "warn") return LogLevel::warn;
  if (text == "info") return LogLevel::info;
  if (text == "debug") return LogLevel::debug;
  return LogLevel::trace;
}

// Null stands for both a missing key and a value that is not an object, so callers can probe any
// JSON without checking its type first. A key that holds JSON null still gives a pointer, which
// the type checks in the callers then turn away. The pointer is into the object passed in and
// lives no longer than it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A non-negative integer's low 32 bits.
std::optional<std::uint32_t> u32_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  // For example, 4294967298, which is 2^32 + 2, becomes 2.
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  // Non-negative numbers can also be stored as signed, for instance when the JSON was built from
  // an int. Negative numbers and floating-point ones such as 12.0 give no value.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// Each item yields a frame, even one that is not an object, so the count and order of the stack
// stay as sent. Such a frame has only the address "0x0".
std::vector<log_schema::StackFrame> plugin_stack_frames(const Json& items) {
  std::vector<log_schema::StackFrame> frames;
  for (const Json& item : items) {
    log_schema::StackFrame frame;
    frame.symbol = text_at(item, "symbol");
    frame.filename = text_at(item, "filename");
    frame.lineno = u32_at(item, "lineno");
    frame.addr = text_at(item, "addr").value_or("0x0");
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The id and the time are made here, on arrival, and not taken from the plugin. The producer
// arrives by value with the core's details, and its plugin fields are overwritten before it goes
// into the entry.
log_schema::LogEntry plugin_log_record(std::string_view plugin_id, const common::LogEntryPayload& payload,
                                       log_schema::SystemInfo producer, std::string_view app_version) {
  log_schema::LogEntry entry;
  entry.id = log_schema::new_log_entry_id();
  entry.level = plugin_level(payload.level);
  entry.timestamp = log_schema::now_unix_millis();
  entry.message = payload.message;
  entry.source.file = "unknown";
  entry.source.module_path = "unknown";
  if (payload.context) {
    const Json& context = *payload.context;
    if (const Json* source = member(context, "source")) {
      entry.source.file = text_at(*source, "file").value_or("unknown");
      entry.source.line = u32_at(*source, "line").value_or(0);
      entry.source.module_path = text_at(*source, "module_path").value_or("unknown");
    }
    if (const Json* stack = member(context, "stacktrace"); stack != nullptr && stack->is_array())
      entry.stacktrace = plugin_stack_frames(*stack);
    // Source and stack trace have been read into fields of their own, so they are taken out of a
    // copy of the context. {"source": {...}, "room": 5} leaves {"room": 5}, to which plugin_id is
    // added. A context with nothing else in it leaves entry.context unset.
    if (context.is_object()) {
      Json rest = context;
      rest.erase("source");
      rest.erase("stacktrace");
      if (!rest.empty()) {
        // The sender's own id, whatever the plugin wrote there.
        rest["plugin_id"] = std::string(plugin_id);
        entry.context = std::move(rest);
      }
    } else {
      // Text, numbers or arrays have no place for a plugin_id and are kept as sent. The plugin can
      // still be told from the system information below.
      entry.context = context;
    }
  }
  producer.plx_version = std::string(app_version);
  producer.build_profile = payload.plugin_build_profile.value_or("unknown");
  producer.plugin_version = payload.plugin_version;
  producer.plugin_id = std::string(plugin_id);
  entry.system_info = std::move(producer);
  return entry;
}

}  // namespace plx::core
