#include "plx/scribola/link/log_forward.hpp"

#include <chrono>

#include <fmt/format.h>

#include "plx/common/codec.hpp"
#include "plx/common/utf8.hpp"

namespace plx::scribola {

namespace {

// Set while this thread runs the layer: a record raised meanwhile is not forwarded.
thread_local bool forwarding = false;

std::uint64_t system_wall_clock_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A field's text as the record's frame carries it: texts from outside (a
// session file, a peer) may hold bytes that are no UTF-8, which a frame may not.
std::string field_text(const plx::log::FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) return common::valid_utf8(v);
        else if constexpr (std::is_same_v<V, plx::log::Rendered>) return common::valid_utf8(v.text);
        else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
        else return fmt::format("{}", v);
      },
      value);
}

}  // namespace

LogForwardLayer::LogForwardLayer(std::shared_ptr<LogSenderCell> sender, std::function<std::uint64_t()> wall_clock_ms)
    : sender_(std::move(sender)), wall_clock_ms_(wall_clock_ms ? std::move(wall_clock_ms) : &system_wall_clock_ms) {}

std::size_t LogForwardLayer::buffered() const {
  std::lock_guard lock(buffer_mutex_);
  return buffer_.size();
}

void send_log_entry(const HostClient& client, const common::LogEntryPayload& entry) {
  auto payload = common::to_json_value(entry);
  if (!payload) return;
  common::Message message;
  message.message_type = common::MessageType::LogEntry;
  message.src = common::Source::plugin(common::PluginId(client.plugin_id().to_string()));
  message.dst = common::Destination::core();
  message.timestamp = 0;
  message.payload = std::move(*payload);
  (void)plugin_exe_interface::send_message(client, std::move(message));
}

void LogForwardLayer::on_event(const plx::log::Event& event) {
  if (forwarding || !event.target.starts_with("plx::")) return;
  forwarding = true;
  struct Reset {
    ~Reset() { forwarding = false; }
  } reset;
  try {
    // The first field is the formatted message; a caller's own "message" field replaces it.
    std::string message;
    nlohmann::json context = nlohmann::json::object();
    context["source"] = {{"file", event.location.file_name() ? event.location.file_name() : "unknown"},
                         {"line", event.location.line()},
                         {"module_path", event.module_path.empty() ? std::string("unknown") : std::string(event.module_path)}};
    for (std::size_t i = 0; i < event.fields.size(); ++i) {
      const auto& f = event.fields[i];
      if (f.name == "message") {
        message = field_text(f.value);
        continue;
      }
      context[f.name] = field_text(f.value);
    }
    if (message.empty()) message = std::string(event.target);

    common::LogEntryPayload entry;
    entry.level = std::string(plx::log::level_name(event.level));
    entry.message = std::move(message);
    entry.plugin_version = std::string(kRecorderVersion);
    entry.plugin_build_profile = "release";

    const auto client = sender_->get();
    if (client) {
      entry.context = std::move(context);
      std::lock_guard lock(buffer_mutex_);
      while (!buffer_.empty()) {
        send_log_entry(*client, buffer_.front());
        buffer_.pop_front();
      }
      send_log_entry(*client, entry);
      return;
    }
    context["buffered_at_ms"] = wall_clock_ms_();
    entry.context = std::move(context);
    std::lock_guard lock(buffer_mutex_);
    while (buffer_.size() >= kLogBufferLimit) buffer_.pop_front();
    buffer_.push_back(std::move(entry));
  } catch (...) {
    // Out of memory or an unwritable text: the record is dropped.
  }
}

void RecorderLogConsumer::on_event(const plx::log::Event& event) {
  if (console_ && event.level >= console_level_) console_->on_event(event);
  if (forward_) forward_->on_event(event);
}

}  // namespace plx::scribola
