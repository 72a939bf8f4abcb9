/*
 * Runs one plugin object on an actor, so that calls into it are made one at a time from the
 * mailbox. StartHost registers the library with the core and then starts the object; core messages
 * go to it as JSON text. Traffic the other way arrives on the plugin's own thread, is decoded
 * there and posted back to the actor, which passes it to the core. Shutdown can come from a
 * ShutdownPlugin message or from the actor stopping, and shut_down_ makes sure that on_shutdown is
 * called once at most.
 */
#include "plugin_host_actor_v3.hpp"

#include <plx/common/debug.hpp>

#include "plx/logging/log.hpp"

namespace plx::core {

namespace {

using plx::log::field;

constexpr const char* kTarget = "plx::core::PhysicalPluginHostActorV3";

common::Uuid uuid_of(const plugin_loader_v3::PluginIdBytes& bytes) { return common::Uuid(bytes); }

// Zero means success and logs nothing, so callers can pass a status on unchecked. The phase text
// is also compared, not just printed: a caller that spells "on_shutdown" differently would turn
// its warning into an error.
void log_status(const std::string& physical_plugin_id, const common::Uuid& plugin_id, const char* phase,
                std::int32_t status) {
  if (status == 0) return;
  const bool runtime_failure = status == plugin_loader_v3::kRuntimeFailureStatus;
  // A failing on_shutdown that is not a caught runtime failure is only a warning: the plugin
  // counts as shut down either way.
  const bool shutdown_warning = !runtime_failure && std::string_view(phase) == "on_shutdown";
  if (shutdown_warning) {
    PLX_WARN(kTarget, "Plugin on_shutdown returned error", field("physical_plugin_id", physical_plugin_id),
             field("plugin_id", plugin_id.to_string()), field("result_code", status), field("phase", phase));
  } else {
    PLX_ERROR(kTarget, "Plugin runtime failure detected (possible panic)", field("physical_plugin_id", physical_plugin_id),
              field("plugin_id", plugin_id.to_string()), field("result_code", status), field("phase", phase));
  }
}

// Runs on the plugin's thread: decodes one text and posts it to the host. False makes the
// plugin's callback return -1.
plugin_loader::MessageSink message_sink(std::string physical_plugin_id,
                                        platform::actor::Address<PhysicalPluginHostActorV3> host) {
  // The closure owns its copy of the id and the host's address, so it does not refer to the actor
  // object itself.
  return [physical_plugin_id = std::move(physical_plugin_id), host = std::move(host)](std::string text) {
    auto decoded = detail::decode_plugin_text(text);
    if (!decoded) {
      // Only the length: the bytes may carry user data.
      PLX_ERROR(kTarget, "Failed to parse message from v3 plugin", field("physical_plugin_id", physical_plugin_id),
                field("error", decoded.error().text), field("length", text.size()));
      return false;
    }
    // Must stay ahead of the post below, which moves the decoded message away.
    PLX_DEBUG(kTarget, "Message forwarded to CoreActor", field("physical_plugin_id", physical_plugin_id),
              field("raw", common::debug_text(*decoded)));
    // The id is copied because the sink is called again for later messages; the message is used
    // once and can be moved.
    host.post(detail::FromPlugin{physical_plugin_id, std::move(*decoded)});
    return true;
  };
}

}  // namespace

void PhysicalPluginHostActorV3::started() {
  PLX_DEBUG(kTarget, "v3 Plugin host actor started", field("physical_plugin_id", physical_plugin_id_),
            field("plugin_id", plugin_id_.to_string()));
}

void PhysicalPluginHostActorV3::handle(detail::StartHost start) {
  // The core learns of the library before the plugin object can send anything.
  if (core_) {
    core_->register_physical_plugin(
        {std::move(start.self_ref), physical_plugin_id_, std::move(start.registered_name)});
  }
  // Set before the call, not after its success: when on_loaded fails, stop() leads to stopped(),
  // which must still shut down the object that was started.
  started_object_ = true;
  auto result = loader_->start(plugin_id_.bytes(), message_sink(physical_plugin_id_, self()));
  PLX_DEBUG(kTarget, "plugin_id set in started()", field("expected_plugin_id", plugin_id_.to_string()),
            field("actual_plugin_id", uuid_of(result.written_plugin_id).to_string()));
  if (result.on_loaded_status != 0) {
    log_status(physical_plugin_id_, plugin_id_, "on_loaded", result.on_loaded_status);
    stop();
  }
}

void PhysicalPluginHostActorV3::stopped() {
  PLX_DEBUG(kTarget, "v3 Plugin host actor stopped", field("physical_plugin_id", physical_plugin_id_));
  // A host stopped before its StartHost message was handled has no object to shut down. Detaching
  // follows the shutdown because on_shutdown is still a call through the loader.
  if (started_object_) shutdown_plugin();
  loader_->detach();
}

void PhysicalPluginHostActorV3::shutdown_plugin() {
  if (shut_down_) return;
  // Set before the call, so that the second of the two routes, message or stop, finds it done. A
  // failing status does not clear it, and the call is not repeated.
  shut_down_ = true;
  // On the actor thread like every other call into the object; it holds the thread until it
  // returns.
  if (auto status = loader_->shutdown()) log_status(physical_plugin_id_, plugin_id_, "on_shutdown", *status);
}

void PhysicalPluginHostActorV3::handle(common::Message message) {
  if (shut_down_) {
    PLX_DEBUG(kTarget, "Skipping message to already shut down plugin", field("physical_plugin_id", physical_plugin_id_));
    return;
  }
  PLX_TRACE(kTarget, "Sending message to v3 plugin", field("physical_plugin_id", physical_plugin_id_));
  std::string text;
  text.reserve(128);
  // A message that cannot be written as JSON is dropped and logged here; letting the exception out
  // would carry it into the actor's message handling.
  try {
    common::write_message_json(message, text);
  } catch (const std::exception& error) {
    PLX_ERROR(kTarget, "Failed to serialize message", field("physical_plugin_id", physical_plugin_id_),
              field("error", error.what()));
    return;
  }
  // A failing on_message status is only logged; the host keeps running and later messages are
  // still delivered.
  log_status(physical_plugin_id_, plugin_id_, "on_message", loader_->send_message(text));
}

void PhysicalPluginHostActorV3::handle(detail::FromPlugin message) {
  if (!core_) {
    PLX_ERROR(kTarget, "CoreActor address not set", field("physical_plugin_id", physical_plugin_id_));
    return;
  }
  core_->plugin_message(std::move(message.physical_plugin_id), std::move(message.message));
}

void PhysicalPluginHostActorV3::handle(detail::ShutdownPlugin, platform::actor::ReplySlot<void> reply) {
  PLX_INFO(kTarget, "Shutting down v3 plugin", field("physical_plugin_id", physical_plugin_id_));
  if (started_object_) shutdown_plugin();
  // Repeated here for a host whose object was never started: shutdown_plugin() was skipped, yet
  // later messages must be dropped all the same.
  shut_down_ = true;
  // Sent after on_shutdown has returned, so whoever waits for the reply knows that the call is
  // over, whether or not it succeeded.
  reply.reply();
}

}  // namespace plx::core
