/*
 * Turns each logging event into plain strings and appends it to one process-wide list, which tests
 * read back as copies. The consumer is created and installed by the first instance() call, so
 * nothing reaches the list before that. Records pile up from one test to the next until clear() is
 * called.
 */
#pragma once
// Keeps every log record of the test process (all levels, targets below "plx").

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "plx/logging/consumer.hpp"

namespace plx::plugin_exe_interface::testing {

struct CapturedRecord {
  plx::log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // every field but the message, as text

  // Returns the first match, or an empty string if the name is absent, so a missing field and an
  // empty one look alike.
  std::string field(std::string_view name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return v;
    return {};
  }
};

class LogCapture final : public plx::log::Consumer {
 public:
  static LogCapture& instance() {
    static const std::shared_ptr<LogCapture> capture = [] {
      auto c = std::make_shared<LogCapture>();
      (void)plx::log::install(c, plx::log::Filter{plx::log::Level::trace});
      return c;
    }();
    return *capture;
  }

  void on_event(const plx::log::Event& event) override {
    CapturedRecord record{event.level, std::string(event.target), {}, {}};
    // The message is recognised by position, not by name: the first field becomes the message and
    // the rest keep their order.
    bool first = true;
    for (const auto& f : event.fields) {
      std::string text = std::visit(
          [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) return v;
            else if constexpr (std::is_same_v<V, plx::log::Rendered>) return v.text;
            else return fmt::format("{}", v);
          },
          f.value);
      if (first) record.message = std::move(text);
      else record.fields.emplace_back(f.name, std::move(text));
      first = false;
    }
    // Taken only after the text is built, so logging threads wait on each other just for the
    // append.
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Filters the copy from records(), which does the locking; taking the non-recursive mutex here
  // as well would deadlock.
  std::vector<CapturedRecord> with_message(std::string_view message) const {
    std::vector<CapturedRecord> out;
    for (auto& r : records())
      if (r.message == message) out.push_back(r);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace plx::plugin_exe_interface::testing
