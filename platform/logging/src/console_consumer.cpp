/*
 * Formats an event as one line of text and writes it to a C stream: UTC time, level, target,
 * message, then key=value fields. on_event builds the whole line in a local buffer with the append
 * helpers, which share no state between threads. The message, field names and field texts are
 * escaped, so a line break inside them cannot split the line.
 */
#include "plx/logging/console_consumer.hpp"

#include <chrono>
#include <ctime>
#include <iterator>
#include <variant>

#include <fmt/format.h>

namespace plx::log {
namespace {

using Buffer = fmt::memory_buffer;

void append_escaped(Buffer& out, std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20; the cast lets UTF-8 text
    // pass unchanged, while 0x1b becomes \x1b.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out.append(std::string_view("\\n"));
    } else if (c == '\r') {
      out.append(std::string_view("\\r"));
    } else if (c == '\t') {
      out.append(std::string_view("\\t"));
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", u);
    }
  }
}

void append_utc_now(Buffer& out) {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Both parts come from one clock reading: 1500 ms gives second 1 and the suffix .500.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

void append_value(Buffer& out, const FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          append_escaped(out, v);
        } else if constexpr (std::is_same_v<V, Rendered>) {
          append_escaped(out, v.text);
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value);
}

}  // namespace

void ConsoleConsumer::on_event(const Event& event) {
  Buffer line;
  append_utc_now(line);
  fmt::format_to(std::back_inserter(line), " {} {}: ", level_name(event.level), event.target);
  // The first field is the event's own message; the rest are shown as key=value.
  auto fields = event.fields;
  // The kind is checked too, because a caller's own text field may also be named message and must
  // stay among the key=value pairs.
  if (!fields.empty() && fields.front().name == "message" && fields.front().kind() == FieldKind::rendered) {
    append_value(line, fields.front().value);
    fields = fields.subspan(1);
  }
  for (const Field& f : fields) {
    line.push_back(' ');
    append_escaped(line, f.name);
    line.push_back('=');
    append_value(line, f.value);
  }
  line.push_back('\n');
  // A single write per event keeps concurrent lines whole, as POSIX stdio locks the stream for
  // each call.
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace plx::log
