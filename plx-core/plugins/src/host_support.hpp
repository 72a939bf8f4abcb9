#pragma once
// Pieces shared by the two host actors: their messages, the PluginHost over an actor address,
// the shutdown call made off the actor thread, and the check of a text a plugin sent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <plx/common/message.hpp>
#include <plx/platform/actor/actor.hpp>
#include <plx/platform/actor/address.hpp>
#include <plx/platform/actor/reply.hpp>

#include "plx/core/plugin_host.hpp"

namespace plx::core::detail {

// First message of every host: tells the core about the library, then makes the first calls into
// it. Being a message (not the started hook) lets the loader hand the host its own PluginHostRef.
struct StartHost {
  PluginHostRef self_ref;
  std::optional<std::string> registered_name;
};

// A message the library sent, decoded on the plugin's thread, on its way to the core.
struct FromPlugin {
  std::string physical_plugin_id;
  common::Message message;
};

// Asks the host to shut its library down; answered once the library's call has returned.
struct ShutdownPlugin {};

// Posted by the shutdown thread when the library's shutdown call has returned (and its outcome
// has been logged there).
struct ShutdownReturned {};

// The PluginHost of one host actor: sends are posts, shutdown is a request with a time limit.
template <class Host>
class ActorHostRef final : public PluginHost {
 public:
  ActorHostRef(platform::actor::Address<Host> address, std::string physical_plugin_id,
               std::uint32_t abi_version)
      : address_(std::move(address)), physical_plugin_id_(std::move(physical_plugin_id)),
        abi_version_(abi_version) {}

  const std::string& physical_plugin_id() const noexcept override { return physical_plugin_id_; }
  std::uint32_t abi_version() const noexcept override { return abi_version_; }
  void send(common::Message message) override { address_.post(std::move(message)); }
  boost::asio::awaitable<platform::actor::RequestResult<void>> shutdown(
      std::chrono::milliseconds limit) override {
    return address_.request(ShutdownPlugin{}, platform::actor::Duration(limit));
  }

 private:
  platform::actor::Address<Host> address_;
  std::string physical_plugin_id_;
  std::uint32_t abi_version_;
};

// A library's shutdown call, made on a thread of its own so that a library that never returns
// from it cannot hold up the actor thread. The library stays mapped (the loaders pin it) and the
// caller keeps the loader alive inside `call`, so the thread may outlive its host.
class ShutdownCall {
 public:
  // Runs `call` on a new thread (on the calling thread when no thread can be made).
  static std::shared_ptr<ShutdownCall> start(std::function<void()> call);

  // Waits at most `limit` for the call to return; true when it has.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  void finish();

  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

// The state of a library's shutdown as its host sees it, and the requests waiting for it.
class ShutdownProgress {
 public:
  bool begun() const noexcept { return call_ != nullptr; }
  bool returned() const noexcept { return returned_; }
  // Whether later messages for the library are to be dropped.
  bool shut_down() const noexcept { return begun(); }

  // Starts the call once; keeps `reply` until it returns (answers at once when it has).
  void ask(platform::actor::ReplySlot<void> reply, const std::function<std::function<void()>()>& make_call);
  // The call has returned: answers every waiting request.
  void on_returned();
  // Waits, blocking, at most `limit` for a call in progress.
  bool wait_for(std::chrono::milliseconds limit);
  // Starts the call if it never was, without a request to answer.
  void begin(const std::function<std::function<void()>()>& make_call);

 private:
  std::shared_ptr<ShutdownCall> call_;
  bool returned_ = false;
  std::vector<platform::actor::ReplySlot<void>> waiting_;
};

// The checks a text from a library passes on the plugin's thread before it is posted: one valid
// Message, read from UTF-8 text. The error names what was wrong.
struct IntakeError {
  bool not_utf8 = false;
  std::string text;
};
std::expected<common::Message, IntakeError> decode_plugin_text(std::string_view text);

}  // namespace plx::core::detail
