#pragma once
// The host actor of one version 3 plugin library: gives the plugin object its identity and the
// host block, starts it, writes the core's messages to it, hands what it sends to the core and
// shuts it down once.

#include <memory>
#include <string>

#include <plx/common/uuid.hpp>
#include <plx/platform/actor/actor.hpp>
#include <plx/plugin_loader_v3/plugin_loader_v3.hpp>

#include "host_support.hpp"
#include "plx/core/plugin_host.hpp"

namespace plx::core {

class PhysicalPluginHostActorV3 : public platform::actor::Actor<PhysicalPluginHostActorV3> {
 public:
  PhysicalPluginHostActorV3(std::string physical_plugin_id, common::Uuid plugin_id,
                            std::shared_ptr<plugin_loader_v3::PluginLoaderV3> loader, std::shared_ptr<CoreSink> core)
      : physical_plugin_id_(std::move(physical_plugin_id)), plugin_id_(plugin_id), loader_(std::move(loader)),
        core_(std::move(core)) {}

  void started();
  void stopped();
  void handle(detail::StartHost start);
  void handle(common::Message message);
  void handle(detail::FromPlugin message);
  void handle(detail::ShutdownPlugin, platform::actor::ReplySlot<void> reply);

 private:
  // Calls on_shutdown the first time only and logs a failing status.
  void shutdown_plugin();

  std::string physical_plugin_id_;
  common::Uuid plugin_id_;
  std::shared_ptr<plugin_loader_v3::PluginLoaderV3> loader_;
  std::shared_ptr<CoreSink> core_;
  bool started_object_ = false;  // on_loaded has been called
  bool shut_down_ = false;  // on_shutdown called (or asked for): messages for the object are dropped
};

}  // namespace plx::core
