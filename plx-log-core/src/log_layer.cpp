/*
 * Turns a logging event into a log record and hands it to the queue. on_event calls
 * build_log_record, which splits the event's fields into a message and a JSON object, lets the
 * page's location fields override the call site, and adds stack trace, span, producer and plugin
 * data. The finished record is made valid UTF-8 and pushed; a refused push drops it with a line on
 * stderr. Span ids are mixed with a salt drawn once per process, so ids of one run match each
 * other.
 */
#include "plx/log_core/log_layer.hpp"

#include <charconv>
#include <limits>
#include <mutex>
#include <variant>

#include <plx/common/uuid.hpp>

#include "plx/log_core/plugin_log_info.hpp"
#include "plx/log_core/stacktrace.hpp"
#include "plx/log_core/stderr_line.hpp"
#include "plx/log_core/utf8_text.hpp"

namespace plx::log_core {
namespace {

using nlohmann::json;

// build_log_record converts the level with a plain cast, so both enums must keep equal codes. Two
// levels, error and trace, are compared here.
static_assert(static_cast<int>(log::Level::error) == static_cast<int>(log_schema::LogLevel::error) &&
                  static_cast<int>(log::Level::trace) == static_cast<int>(log_schema::LogLevel::trace),
              "the facility's levels and the record's levels share their codes");

struct CapturedFields {
  std::string message;
  json fields = json::object();
};

// Removes one pair of quotes and leaves escapes inside as they are. A lone quote character has
// size 1 and is returned unchanged.
std::string_view strip_enclosing_quotes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// A field named "message" becomes the message only when it is a string or rendered text; a number
// of that name stays among the fields. When a name repeats, the later value replaces the earlier
// one.
CapturedFields capture(std::span<const log::Field> fields) {
  CapturedFields out;
  for (const log::Field& f : fields) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            if (f.name == "message") {
              out.message = v;
            } else {
              out.fields[f.name] = v;
            }
          } else if constexpr (std::is_same_v<V, log::Rendered>) {
            if (f.name == "message") {
              out.message = std::string(strip_enclosing_quotes(v.text));
            } else {
              out.fields[f.name] = v.text;
            }
          } else {
            out.fields[f.name] = v;
          }
        },
        f.value);
  }
  return out;
}

// A non-negative integer (its low 32 bits), or a text of decimal digits with
// at most one leading "+" whose value fits in 32 bits.
std::optional<std::uint32_t> to_u32(const json& v) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    // The cast drops the high bits: 4294967297 becomes 1.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(i));
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view text = *v.get_ptr<const std::string*>();
  // from_chars accepts no plus sign, so "+12" is read as "12". In "++1" the second sign remains
  // and the digit check refuses it.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Ten digits can still be too large: "4294967296" passes the digit check and fails here as out
  // of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the page's source-location fields out of the captured fields and lets
// those that hold a usable value replace the call site's.
void apply_page_source(json& fields, log_schema::SourceLocation& source) {
  // The field is erased before its value is checked, so an unusable one, such as a line of "abc",
  // leaves the call site's value in place and still does not reach the context.
  auto take = [&](const char* name) -> std::optional<json> {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    json value = std::move(*it);
    fields.erase(it);
    return value;
  };
  if (auto v = take("frontend_source_file"); v && v->is_string()) source.file = v->get<std::string>();
  if (auto v = take("frontend_source_line")) {
    if (auto line = to_u32(*v)) source.line = *line;
  }
  if (auto v = take("frontend_source_column")) {
    if (auto column = to_u32(*v)) source.column = *column;
  }
  if (auto v = take("frontend_source_module"); v && v->is_string()) source.module_path = v->get<std::string>();
}

// Packs the first eight bytes of a random UUID into one number, first byte highest. call_once
// makes concurrent first callers wait for the same salt.
std::uint64_t span_salt() {
  static std::once_flag once;
  static std::uint64_t salt = 0;
  std::call_once(once, [] {
    const auto bytes = common::Uuid::new_v4().bytes();
    for (std::size_t i = 0; i < 8; ++i) salt = (salt << 8) | bytes[i];
  });
  return salt;
}

log::SpanRef span_of(const log::Event& event) {
  switch (event.parent_kind) {
    case log::ParentKind::none: return {};
    case log::ParentKind::explicit_:
      // Only the named span; its ancestors are not searched.
      return event.explicit_parent.alive() ? event.explicit_parent : log::SpanRef();
    case log::ParentKind::contextual: {
      const log::EnteredSpans entered = log::entered_spans();
      return entered.empty() ? log::SpanRef() : entered[0];
    }
  }
  return {};
}

std::string_view or_unknown(std::string_view text) { return text.empty() ? std::string_view("unknown") : text; }

}  // namespace

// XOR with one fixed salt keeps equal ids equal, so a span's stored id matches the parent id
// stored by its children. The mask clears the top bits, which also keeps the value non-negative
// when the store casts it to a signed integer.
std::uint64_t stored_span_id(std::uint64_t facility_id) { return (facility_id ^ span_salt()) & 0xFFFFFFFFFFFFFull; }

log_schema::LogEntry build_log_record(const log::Event& event, const log_schema::SystemInfo& producer) {
  CapturedFields captured = capture(event.fields);

  log_schema::LogEntry entry;
  entry.source.file = std::string(or_unknown(event.location.file_name()));
  entry.source.line = event.location.line();
  entry.source.module_path = std::string(or_unknown(event.module_path));
  // This has to run before the fields are moved into the context, or the location fields would be
  // stored there as well.
  apply_page_source(captured.fields, entry.source);

  const auto plugin = lookup_plugin_log_info(event.target);
  if (event.level == log::Level::error) entry.stacktrace = capture_stacktrace();
  // Without fields the context stays unset rather than becoming an empty object.
  if (!captured.fields.empty()) entry.context = std::move(captured.fields);

  // Spans that fail the filter do not exist in the facility, so the entered
  // span and the parent chain hold only spans that passed it.
  if (const log::SpanRef span = span_of(event)) {
    entry.span_id = stored_span_id(span.id());
    if (const log::SpanRef parent = span.parent()) entry.parent_span_id = stored_span_id(parent.id());
    entry.span_name = std::string(span.name());
  }

  entry.system_info = producer;
  if (plugin) {
    entry.system_info.plugin_id = plugin->plugin_id;
    entry.system_info.plugin_version = plugin->plugin_version;
  }
  entry.id = log_schema::new_log_entry_id();
  entry.timestamp = log_schema::now_unix_millis();
  entry.level = static_cast<log_schema::LogLevel>(event.level);
  entry.message = std::move(captured.message);
  // Comes after the other fields are set, so that it covers the texts from the event, the page,
  // the span and the plugin alike.
  make_valid_utf8(entry);
  return entry;
}

void LogLayer::on_event(const log::Event& event) {
  try {
    switch (queue_->try_push(build_log_record(event, producer_))) {
      case LogQueue::PushResult::queued: break;
      case LogQueue::PushResult::full:
        write_stderr_line("plx-log-core: log channel unavailable, dropping entry: ", "sending on a full channel");
        break;
      case LogQueue::PushResult::closed:
        write_stderr_line("plx-log-core: log channel unavailable, dropping entry: ", "sending on a closed channel");
        break;
    }
  } catch (...) {
    // Out of memory while building the record: it is lost, the caller goes on.
  }
  // Outside the try block, so the mirror gets the event also when the record was dropped or could
  // not be built.
  if (mirror_) mirror_->on_event(event);
}

}  // namespace plx::log_core
