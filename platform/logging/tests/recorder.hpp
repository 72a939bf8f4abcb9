#pragma once

// A recording consumer for the tests: keeps a copy of every event it is given,
// with the span context the consumer could see at that moment.

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plx/logging/log.hpp"

namespace plx::log {

// Readable failure messages for field comparisons.
inline void PrintTo(const Field& f, std::ostream* os) {
  static constexpr const char* kinds[] = {"text", "i64", "u64", "bool", "rendered"};
  *os << f.name << "=" << kinds[f.value.index()] << ":";
  std::visit(
      [os](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Rendered>) {
          *os << v.text;
        } else {
          *os << v;
        }
      },
      f.value);
}

}  // namespace plx::log

namespace plx::log::testing {

struct Recorded {
  Level level;
  std::string target;
  std::string module_path;
  std::string file;
  std::uint32_t line;
  std::vector<Field> fields;
  ParentKind parent_kind;
  SpanRef explicit_parent;
  std::vector<SpanRef> entered;  // innermost first
  std::thread::id thread;
};

class Recorder final : public Consumer {
 public:
  void on_event(const Event& e) override {
    Recorded r{e.level,
               std::string(e.target),
               std::string(e.module_path),
               e.location.file_name(),
               e.location.line(),
               {e.fields.begin(), e.fields.end()},
               e.parent_kind,
               e.explicit_parent,
               {},
               std::this_thread::get_id()};
    for (const SpanRef& s : entered_spans()) r.entered.push_back(s);
    std::lock_guard lock(mutex_);
    if (throw_next_) {
      throw_next_ = false;
      throw std::runtime_error("consumer failure");
    }
    events_.push_back(std::move(r));
  }

  std::vector<Recorded> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  void throw_on_next_event() {
    std::lock_guard lock(mutex_);
    throw_next_ = true;
  }

 private:
  std::mutex mutex_;
  std::vector<Recorded> events_;
  bool throw_next_ = false;
};

/// The process's consumer, installed with the default filter (level info) on
/// first use. Returned empty of earlier events.
inline Recorder& recorder() {
  static const std::shared_ptr<Recorder> installed = [] {
    auto r = std::make_shared<Recorder>();
    if (!install(r)) std::abort();
    return r;
  }();
  installed->take();
  return *installed;
}

}  // namespace plx::log::testing
