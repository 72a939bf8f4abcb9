#pragma once
// How the plugin hosts and the core reach each other without the hosts knowing the core actor.
//
//   core  --PluginHostRef-->  host actor of one library (version 2 or 3)  --calls-->  library
//   core  <----CoreSink-----  host actor                                   <--callback-- plugin
//
// The core keeps one PluginHostRef per loaded library and uses it to hand the library messages
// and to shut it down. Each host holds the CoreSink it was loaded with and hands it what the
// library sends, and the registration of the library itself right after it has loaded.
// Everything here is used on the actor thread unless a member says otherwise.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <plx/common/message.hpp>
#include <plx/platform/actor/reply.hpp>

namespace plx::core {

// The core's handle on the host actor of one physical plugin (one loaded library). Copies of a
// PluginHostRef share the host object; two refs name the same host exactly when they point to the
// same object. Implemented in this library over the host actor's platform::actor::Address, so a
// ref stays safe to use after its host has stopped: sends are then dropped and shutdown reports
// mailbox_closed.
class PluginHost {
 public:
  virtual ~PluginHost() = default;

  // The id the library was loaded under: its plugin.json id, or its folder name or package stem.
  virtual const std::string& physical_plugin_id() const noexcept = 0;
  // The binary interface the library was loaded through, 2 or 3.
  virtual std::uint32_t abi_version() const noexcept = 0;

  // Queues a message for one of the library's logical plugins and returns at once; the host
  // writes it to the library on the actor thread. A host that has stopped, or that has shut its
  // library down, drops it. Any thread.
  virtual void send(common::Message message) = 0;

  // Asks the host to shut its library down (plugin_shutdown or on_shutdown, called at most once
  // per library) and waits for the answer, however long the library takes: the call is made on the
  // actor thread, which it holds until it returns, so the caller's own time limit cannot fire
  // meanwhile. Only the process's exit limit ends a library that never returns.
  //   - success: the library's shutdown call has returned (a failing status is logged by the host),
  //     or it had returned before;
  //   - mailbox_closed: the host has stopped (for example after a failed start).
  // Asking again never calls the library again.
  virtual boost::asio::awaitable<platform::actor::RequestResult<void>> shutdown() = 0;
};

using PluginHostRef = std::shared_ptr<PluginHost>;

// A library that has just loaded, as the core records it.
struct PhysicalPluginRegistration {
  PluginHostRef host;
  std::string physical_plugin_id;
  std::optional<std::string> plugin_name;  // the manifest's "name"; absent when it has none
};

// What the host actors hand to the core. The core implements it by posting to the core actor;
// both members are called on the actor thread and must return without waiting for the core.
class CoreSink {
 public:
  virtual ~CoreSink() = default;

  // A library has loaded and its host has been created. Called before the host makes its first
  // call into the library, so the registration is queued ahead of anything the library sends
  // (an early plugin-hello finds its library registered). False when the core has stopped.
  virtual bool register_physical_plugin(PhysicalPluginRegistration registration) = 0;

  // One message a library sent, already checked and decoded, with the physical plugin id of the
  // library that delivered it (never an id the message claims for itself). Messages sent from one
  // plugin thread arrive in the order they were sent. False when the core has stopped.
  virtual bool plugin_message(std::string physical_plugin_id, common::Message message) = 0;
};

}  // namespace plx::core
