#include "plugin_host_actor.hpp"

#include "plx/logging/log.hpp"

namespace plx::core {

namespace {

using plx::log::field;

constexpr const char* kTarget = "plx::core::PluginHostActor";
constexpr const char* kPhysicalTarget = "plx::core::PhysicalPluginHostActor";
constexpr const char* kStartTarget = "plx::plugin_host_actor";

// Runs on the plugin's thread: checks and decodes one text, then posts it to the host. Never
// waits for the actor thread and never keeps the plugin's buffer (the loader copied it).
plugin_loader::MessageSink message_sink(std::string physical_plugin_id,
                                        platform::actor::Address<PluginHostActor> host) {
  return [physical_plugin_id = std::move(physical_plugin_id), host = std::move(host)](std::string text) {
    auto decoded = detail::decode_plugin_text(text);
    if (!decoded && decoded.error().not_utf8) {
      PLX_ERROR(kTarget, "DLL plugin sent invalid UTF-8 message", field("physical_plugin_id", physical_plugin_id),
                field("error", decoded.error().text));
      return false;
    }
    PLX_TRACE(kPhysicalTarget, "Callback received message", field("message_json", text));
    PLX_DEBUG(kTarget, "Received message from DLL plugin", field("physical_plugin_id", physical_plugin_id),
              field("message", text));
    if (!decoded) {
      // The text itself stays out of error records: plugin messages may carry user data.
      PLX_ERROR(kTarget, "Failed to parse message from DLL plugin", field("physical_plugin_id", physical_plugin_id),
                field("error", decoded.error().text), field("length", text.size()));
      return false;
    }
    PLX_TRACE(kTarget, "callback_fn physical_plugin_id: {}, message_type: {}", physical_plugin_id,
              common::message_type_debug_name(decoded->message_type));
    host.post(detail::FromPlugin{physical_plugin_id, std::move(*decoded)});
    PLX_DEBUG(kTarget, "Message forwarded to PhysicalPluginHostActor");
    return true;
  };
}

}  // namespace

void PluginHostActor::started() { PLX_DEBUG(kTarget, "PluginHostActor started"); }

void PluginHostActor::handle(detail::StartHost start) {
  // The core learns of the library before the library can send anything.
  if (core_) {
    core_->register_physical_plugin(
        {std::move(start.self_ref), physical_plugin_id_, std::move(start.registered_name)});
  }
  if (auto exports = loader_->resolve_exports(); !exports) {
    PLX_DEBUG(kTarget, "validation error", field("error", exports.error().message()));
    return;
  }
  PLX_DEBUG(kPhysicalTarget, "Plugin host actor started", field("physical_plugin_id", physical_plugin_id_));
  // Each step logs its failure and stops the host; the later steps are skipped.
  auto failed = [this](const std::expected<void, plugin_loader::PluginError>& step, const char* text) {
    if (step) return false;
    PLX_ERROR(kTarget, plx::log::verbatim(text), field("error", step.error().message()));
    stop();
    return true;
  };
  if (failed(loader_->set_callback(message_sink(physical_plugin_id_, self())), "Failed to set callback")) return;
  PLX_DEBUG(kStartTarget, "Initializing DLL plugin", field("physical_plugin_id", physical_plugin_id_));
  if (failed(loader_->init(), "Plugin init failed")) return;
  PLX_INFO(kTarget, "DLL plugin initialized successfully", field("physical_plugin_id", physical_plugin_id_));
  PLX_DEBUG(kStartTarget, "Calling DLL plugin on_loaded", field("physical_plugin_id", physical_plugin_id_));
  if (failed(loader_->on_loaded(), "Plugin on_loaded failed")) return;
  PLX_INFO(kTarget, "DLL plugin on_loaded completed", field("physical_plugin_id", physical_plugin_id_));
  running_ = true;
}

void PluginHostActor::handle(common::Message message) {
  if (shut_down_) {
    PLX_DEBUG(kTarget, "Skipping message to already shut down plugin", field("physical_plugin_id", physical_plugin_id_));
    return;
  }
  if (!running_) {
    // A library whose start failed or was refused is never handed messages.
    PLX_DEBUG(kTarget, "Skipping message to plugin that did not start", field("physical_plugin_id", physical_plugin_id_));
    return;
  }
  std::string text;
  text.reserve(128);
  try {
    common::write_message_json(message, text);
  } catch (const std::exception& error) {
    PLX_ERROR(kTarget, "Failed to serialize message", field("error", error.what()));
    return;
  }
  if (auto sent = loader_->send_message(text); !sent) {
    PLX_ERROR(kTarget, "Failed to send message to DLL plugin", field("error", sent.error().message()));
  }
}

void PluginHostActor::handle(detail::FromPlugin message) {
  if (!core_) {
    PLX_ERROR(kTarget, "CoreActor address not set");
    return;
  }
  core_->plugin_message(std::move(message.physical_plugin_id), std::move(message.message));
}

void PluginHostActor::handle(detail::ShutdownPlugin, platform::actor::ReplySlot<void> reply) {
  // Made here, on the actor thread, like every other call into the library; the reply waits for
  // it. The loader reaches plugin_shutdown once only, and never for a start that failed.
  if (running_) {
    if (auto result = loader_->shutdown(); !result) {
      PLX_ERROR(kTarget, "DLL plugin shutdown failed", field("error", result.error().message()));
    }
  }
  shut_down_ = true;
  reply.reply();
}

}  // namespace plx::core
