#pragma once
// The host actor of one version 2 plugin library: starts the library, writes the core's messages
// to it, hands what it sends to the core and shuts it down once.

#include <memory>
#include <string>

#include <plx/platform/actor/actor.hpp>
#include <plx/plugin_loader/plugin_loader.hpp>

#include "host_support.hpp"
#include "plx/core/plugin_host.hpp"

namespace plx::core {

class PluginHostActor : public platform::actor::Actor<PluginHostActor> {
 public:
  PluginHostActor(std::string physical_plugin_id, std::shared_ptr<plugin_loader::PluginLoader> loader,
                  std::shared_ptr<CoreSink> core)
      : physical_plugin_id_(std::move(physical_plugin_id)), loader_(std::move(loader)), core_(std::move(core)) {}

  void started();
  void handle(detail::StartHost start);
  void handle(common::Message message);
  void handle(detail::FromPlugin message);
  void handle(detail::ShutdownPlugin, platform::actor::ReplySlot<void> reply);

 private:
  std::string physical_plugin_id_;
  std::shared_ptr<plugin_loader::PluginLoader> loader_;
  std::shared_ptr<CoreSink> core_;
  bool running_ = false;  // the start sequence completed
  bool shut_down_ = false;  // asked to shut down: messages for the library are dropped
};

}  // namespace plx::core
