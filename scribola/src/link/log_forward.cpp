#include "plx/scribola/link/log_forward.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "plx/common/codec.hpp"
#include "plx/common/utf8.hpp"

namespace plx::scribola {

namespace {

// Set while this thread runs the layer: a record raised meanwhile is not forwarded.
thread_local bool forwarding = false;
// The owner of the frames of the records this thread logs, if any.
thread_local std::shared_ptr<const plugin_exe_interface::FrameOwner> records_owner;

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

ForwardedAsFramesOf::ForwardedAsFramesOf(std::shared_ptr<const plugin_exe_interface::FrameOwner> owner)
    : previous_(std::exchange(records_owner, std::move(owner))) {}

ForwardedAsFramesOf::~ForwardedAsFramesOf() { records_owner = std::move(previous_); }

LogForwardLayer::LogForwardLayer(std::shared_ptr<LogSenderCell> sender, std::function<std::uint64_t()> wall_clock_ms)
    : sender_(std::move(sender)), wall_clock_ms_(wall_clock_ms ? std::move(wall_clock_ms) : &system_wall_clock_ms) {}

std::size_t LogForwardLayer::buffered() const {
  std::lock_guard lock(buffer_mutex_);
  return buffer_.size();
}

namespace {

std::optional<std::string> log_entry_text(const HostClient& client, const common::LogEntryPayload& entry) {
  auto payload = common::to_json_value(entry);
  if (!payload) return std::nullopt;
  common::Message message;
  message.message_type = common::MessageType::LogEntry;
  message.src = common::Source::plugin(common::PluginId(client.plugin_id().to_string()));
  message.dst = common::Destination::core();
  message.timestamp = 0;
  message.payload = std::move(*payload);
  auto text = plugin_exe_interface::write_frame_text(message);
  if (!text) return std::nullopt;
  return std::move(*text);
}

common::LogEntryPayload dropped_entry(std::uint64_t dropped) {
  common::LogEntryPayload entry;
  entry.level = "warn";
  entry.message = "log records dropped while the link could not send them";
  entry.context = {{"source", {{"file", "unknown"}, {"line", 0}, {"module_path", "unknown"}}},
                   {"dropped", std::to_string(dropped)}};
  entry.plugin_version = std::string(kRecorderVersion);
  entry.plugin_build_profile = "release";
  return entry;
}

}  // namespace

void send_log_entry(const HostClient& client, const common::LogEntryPayload& entry) {
  if (auto text = log_entry_text(client, entry)) (void)plugin_exe_interface::send_frame_text(client, std::move(*text));
}

void LogForwardLayer::settle(const std::shared_ptr<HostClient>& client) {
  if (unwritten_on_.lock() != client) {
    unwritten_on_ = client;
    unwritten_.clear();
    unwritten_bytes_ = 0;
    return;
  }
  const auto written = client->outgoing().progress().written;
  while (!unwritten_.empty() && unwritten_.front().number <= written) {
    unwritten_bytes_ -= unwritten_.front().bytes;
    unwritten_.pop_front();
  }
}

bool LogForwardLayer::forward(const HostClient& client, const common::LogEntryPayload& entry,
                              const plugin_exe_interface::FrameTag& tag) {
  auto text = log_entry_text(client, entry);
  if (!text) return false;
  const std::size_t bytes = text->size();
  if (!unwritten_.empty() && unwritten_bytes_ + bytes > kForwardedBytesLimit) return false;
  // A link at its bound refuses at once: this layer never waits.
  const auto number = plugin_exe_interface::queue_frame_text(client, std::move(*text), tag);
  if (!number) return false;
  unwritten_.push_back({*number, bytes});
  unwritten_bytes_ += bytes;
  return true;
}

void LogForwardLayer::forward_or_count(const HostClient& client, const common::LogEntryPayload& entry,
                                       const plugin_exe_interface::FrameTag& tag) {
  if (tag.owner && tag.owner->withdrawn()) return;  // it goes with the frames it tells of
  if (dropped_ > 0 || !forward(client, entry, tag)) ++dropped_;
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
      settle(client);
      // Once one was dropped, every later record is dropped too until the link
      // has written what it held of this layer's; then the count goes first,
      // once for the whole gap, and forwarding goes on.
      if (dropped_ > 0 && unwritten_.empty() && forward(*client, dropped_entry(dropped_))) dropped_ = 0;
      while (!buffer_.empty()) {
        forward_or_count(*client, buffer_.front());
        buffer_.pop_front();
      }
      forward_or_count(*client, entry, {records_owner});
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
