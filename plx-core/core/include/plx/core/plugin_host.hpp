// The core's handle on one plugin library's host actor (version 2 or 3). Copies
// refer to the same host; two refs name the same host when they share the object.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include <plx/common/message.hpp>
#include <plx/platform/actor/reply.hpp>

namespace plx::core {

class PluginHost {
 public:
  virtual ~PluginHost() = default;

  // Queues a message for one of the library's logical plugins and returns at
  // once; a host that has stopped drops it.
  virtual void send(common::Message message) = 0;

  // Asks the host to shut its library down and waits for its answer (the
  // host's ShutdownPlugin). Fails with mailbox_closed when the host has stopped.
  virtual boost::asio::awaitable<platform::actor::RequestResult<void>> shutdown() = 0;
};

using PluginHostRef = std::shared_ptr<PluginHost>;

}  // namespace plx::core
