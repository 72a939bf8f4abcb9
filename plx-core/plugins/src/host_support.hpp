#pragma once
// Pieces shared by the two host actors: their messages, the PluginHost over an actor address and
// the check of a text a plugin sent.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Asks the host to shut its library down; answered once the library's call has returned. The call
// is made on the actor thread like every other call into the library.
struct ShutdownPlugin {};

// The PluginHost of one host actor: sends are posts, shutdown is a request without a time limit.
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
  boost::asio::awaitable<platform::actor::RequestResult<void>> shutdown() override {
    return address_.request(ShutdownPlugin{});
  }

 private:
  platform::actor::Address<Host> address_;
  std::string physical_plugin_id_;
  std::uint32_t abi_version_;
};

// The checks a text from a library passes on the plugin's thread before it is posted: one valid
// Message, read from UTF-8 text. The error names what was wrong, for a log record (values it
// quotes are cut short).
struct IntakeError {
  bool not_utf8 = false;
  std::string text;
};
std::expected<common::Message, IntakeError> decode_plugin_text(std::string_view text);

}  // namespace plx::core::detail
