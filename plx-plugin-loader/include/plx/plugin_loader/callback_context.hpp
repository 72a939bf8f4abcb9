#pragma once
// The host side of a plugin's callback: the record whose address a plugin library gets as its
// callback's user data. Plugin threads call through it at any time, possibly several at once.

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace plx::plugin_loader {

// Receives one message text copied out of the plugin's buffer, on the plugin's thread. It must
// only decode and hand the text on (post it to an actor); it must never wait for the actor thread
// or call into the plugin. Returns whether the text was accepted.
using MessageSink = std::function<bool(std::string text)>;

enum class Delivery { Accepted, Rejected, Detached };

class CallbackContext {
 public:
  explicit CallbackContext(MessageSink sink) : sink_(std::move(sink)) {}
  CallbackContext(const CallbackContext&) = delete;
  CallbackContext& operator=(const CallbackContext&) = delete;

  // Hands `text` to the sink unless the context has been detached.
  Delivery deliver(std::string text) const {
    std::shared_lock lock(mutex_);
    if (!sink_) return Delivery::Detached;
    return sink_(std::move(text)) ? Delivery::Accepted : Delivery::Rejected;
  }

  // Drops the sink. Waits for deliveries in progress, so none reaches the sink afterwards.
  void detach() {
    std::unique_lock lock(mutex_);
    sink_ = nullptr;
  }

 private:
  mutable std::shared_mutex mutex_;
  MessageSink sink_;
};

// Keeps `object` alive until the process ends. Used for what a library that stays mapped can
// still reach (its callback context and host block): a misbehaving plugin thread may call back
// after its host is gone, and must then find a detached context, not freed memory.
void keep_until_exit(std::shared_ptr<const void> object);

}  // namespace plx::plugin_loader
