#include <atomic>
#include <memory>
#include <utility>

#include "plx/logging/consumer.hpp"

namespace plx::log {
namespace {

struct Installed {
  std::shared_ptr<Consumer> consumer;
  Filter filter;
};

// The process-wide consumer slot. Filled at most once and never emptied, so
// events logged while static objects are destroyed still find a consumer.
std::atomic<const Installed*> slot{nullptr};

}  // namespace

std::expected<void, std::string> install(std::shared_ptr<Consumer> consumer, Filter filter) {
  if (!consumer) return std::unexpected(std::string("no log consumer given"));
  auto candidate = std::make_unique<const Installed>(Installed{std::move(consumer), filter});
  const Installed* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, candidate.get(), std::memory_order_acq_rel)) {
    return std::unexpected(std::string("a log consumer is already installed"));
  }
  candidate.release();  // owned by the slot for the life of the process
  return {};
}

bool enabled(Level level, std::string_view target) noexcept {
  const Installed* installed = slot.load(std::memory_order_acquire);
  return installed != nullptr && installed->filter.passes(level, target);
}

void dispatch(const Event& event) noexcept {
  const Installed* installed = slot.load(std::memory_order_acquire);
  if (installed == nullptr || !installed->filter.passes(event.level, event.target)) return;
  try {
    installed->consumer->on_event(event);
  } catch (...) {
    // A consumer must not throw; if it does, the event is lost, not the caller.
  }
}

}  // namespace plx::log
