// Greeting of logical plugins, the plugin list a plugin asks for, and removal.
#include <plx/common/payload/replies.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/core_actor.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::kTarget;
using plx::log::field;
using Type = pc::MessageType;

// Turns a greeting into an entry of logical_plugins_, then tells the others about the newcomer,
// then tells the newcomer about its connections. An unreadable payload or an unknown library
// returns an error before anything is stored. An id already registered is not stored again.
Outcome CoreActor::register_logical_plugin(const std::string& physical_plugin_id, const pc::Message& message) {
  auto hello = detail::read_payload<pc::PluginHelloPayload>(message.payload);
  if (!hello) return std::unexpected("Failed to parse plugin-hello payload: " + hello.error());

  if (const auto* known = find_logical_plugin(hello->plugin_id)) {
    PLX_DEBUG(kTarget, "Logical plugin already registered, broadcasting plugin-added to all",
              field("plugin_id", hello->plugin_id));
    // A repeated greeting is announced with the stored name, role and API version, not with those
    // in the new payload, and nothing in the stored entry changes. The connections are not sent
    // again either.
    broadcast_to_plugins(pc::Message::notify(
        Type::PluginAdded, pc::Source::core(), pc::Destination::broadcast(),
        pc::plugin_added_payload_to_value({known->name, hello->plugin_id, known->role, known->api_version})));
    return {};
  }

  // The library must already be in physical_plugins_, since the new entry takes its host from
  // there and later messages to the plugin go through that host.
  auto host = physical_plugins_.find(physical_plugin_id);
  if (host == physical_plugins_.end()) return std::unexpected("Physical plugin host not found: " + physical_plugin_id);
  PLX_TRACE(kTarget, "Found physical plugin host for DLL logical plugin", field("physical_plugin_id", physical_plugin_id),
            field("plugin_id", hello->plugin_id));
  // An unknown version is only logged. Registration goes on, and the version is stored as reported
  // so that later code can look at it.
  if (hello->message_schema_version != 1) {
    PLX_WARN(kTarget, "Unknown message schema version; treating as unsupported", field("plugin_id", hello->plugin_id),
             field("message_schema_version", hello->message_schema_version));
  }

  // The id is copied once and then serves as map key, as a field of the entry and as the address
  // of the messages below.
  const std::string plugin_id = hello->plugin_id;
  // The entry must be in place before the broadcast and before the lookup further down, which
  // relies on finding it. It keeps both ids, because handle_get_plugins() and the ownership checks
  // on incoming messages compare physical_plugin_id.
  logical_plugins_.emplace(plugin_id, LogicalPluginInfo{.host = host->second,
                                                        .plugin_id = plugin_id,
                                                        .physical_plugin_id = physical_plugin_id,
                                                        .name = hello->name,
                                                        .role = hello->role,
                                                        .api_version = hello->api_version,
                                                        .send_comment_schema = hello->send_comment_schema,
                                                        .message_schema_version = hello->message_schema_version});
  // Log information is registered only when the plugin gave both a log target and a version. A
  // greeting with just one of them still registers the plugin.
  if (log_registry_ && hello->log_target && hello->plugin_version)
    log_registry_->register_plugin_log_info(*hello->log_target, plugin_id, *hello->plugin_version);
  PLX_INFO(kTarget, "Logical plugin registered (physical_plugin_id → plugin_id mapping created)",
           field("physical_plugin_id", physical_plugin_id), field("plugin_id", plugin_id),
           field("logical_plugin_name", hello->name), field("message_schema_version", hello->message_schema_version));

  broadcast_to_plugins(pc::Message::notify(
      Type::PluginAdded, pc::Source::core(), pc::Destination::broadcast(),
      pc::plugin_added_payload_to_value({hello->name, plugin_id, hello->role, hello->api_version})));
  PLX_INFO(kTarget, "Logical plugin registered and plugin-added broadcasted to all logical plugins",
           field("plugin_id", plugin_id), field("logical_plugins_count", logical_plugins_.size()));

  // The full list is kept in a named variable because related holds pointers to connections, which
  // the loop below still reads. Passing a temporary list to connections_for_plugin() would put
  // them at risk of dangling.
  const auto all = connection_manager_.list();
  const auto related = connections_for_plugin(all, plugin_id);
  if (related.empty()) {
    PLX_DEBUG(kTarget, "No connections related to this plugin", field("plugin_id", plugin_id));
    return {};
  }
  // No null check is needed, because the entry was emplaced above under this same id.
  const auto* plugin = find_logical_plugin(plugin_id);
  // Each connection goes out as a notification of its own, addressed to the newcomer only. With
  // two related connections the plugin gets two ConnectionAdded messages, after its own
  // PluginAdded has been broadcast.
  for (const auto* c : related) {
    send_to_host(plugin->host, pc::Message::notify(Type::ConnectionAdded, pc::Source::core(),
                                                   pc::Destination::plugin(pc::PluginId(plugin_id)),
                                                   pc::connection_added_payload_to_value(c->connection_id, c->name)));
    PLX_DEBUG(kTarget, "Sent ConnectionAdded to plugin", field("connection_id", c->connection_id.to_string()),
              field("connection_name", c->name), field("plugin_id", plugin_id));
  }
  PLX_INFO(kTarget, "Sent all related ConnectionAdded messages to plugin", field("plugin_id", plugin_id),
           field("connection_count", related.size()));
  return {};
}

// The answer is a series of PluginAdded notifications, not one reply with a list. Only the library
// id is passed in, so the asker is the first entry of logical_plugins_ that belongs to that
// library. A library without a registered plugin gets no messages, just a logged error.
void CoreActor::handle_get_plugins(const std::string& physical_plugin_id) {
  const LogicalPluginInfo* asker = nullptr;
  for (const auto& [id, p] : logical_plugins_) {
    if (p.physical_plugin_id == physical_plugin_id) {
      asker = &p;
      break;
    }
  }
  if (asker == nullptr) {
    PLX_ERROR(kTarget, "Logical plugin not found for get-plugins request", field("physical_plugin_id", physical_plugin_id));
    return;
  }
  PLX_INFO(kTarget, "Processing get-plugins request from logical plugin", field("physical_plugin_id", physical_plugin_id),
           field("plugin_id", asker->plugin_id), field("logical_plugins_count", logical_plugins_.size()));
  // The asker is in the map too, so it also receives its own entry: with three plugins registered
  // it gets three messages. The loop must not change logical_plugins_, since both the iteration
  // and asker point into it.
  for (const auto& [id, p] : logical_plugins_) {
    send_to_host(asker->host, pc::Message::notify(Type::PluginAdded, pc::Source::core(),
                                                  pc::Destination::plugin(pc::PluginId(asker->plugin_id)),
                                                  pc::plugin_added_payload_to_value({p.name, p.plugin_id, p.role, p.api_version})));
    PLX_DEBUG(kTarget, "Sent plugin-added for logical plugin in response to get-plugins", field("plugin_id", p.plugin_id),
              field("logical_plugin_name", p.name));
  }
  PLX_INFO(kTarget, "get-plugins request completed, sent all logical plugin info",
           field("requester_plugin_id", asker->plugin_id));
}

// Removal may be reported more than once. The first report erases the entry and broadcasts it; a
// second one finds nothing to erase, logs a warning and sends no second broadcast.
void CoreActor::handle_plugin_removed(const pc::Message& message) {
  auto removed = detail::read_payload<pc::PluginRemovedPayload>(message.payload);
  if (!removed) {
    PLX_ERROR(kTarget, "Failed to parse plugin-removed payload", field("error", removed.error()));
    return;
  }
  // This runs before the check on the erase, so the log information is dropped even when the
  // plugin is no longer in the map.
  if (log_registry_) log_registry_->unregister_plugin_log_info(removed->plugin_id);
  if (logical_plugins_.erase(removed->plugin_id) == 0) {
    PLX_WARN(kTarget, "PluginRemoved: plugin already removed (idempotent)", field("plugin_id", removed->plugin_id));
    return;
  }
  PLX_INFO(kTarget, "Logical plugin removed", field("plugin_id", removed->plugin_id));
  // The broadcast is a new message from the core carrying just the id, rather than the plugin's
  // own message passed on.
  broadcast_to_plugins(pc::Message::notify(Type::PluginRemoved, pc::Source::core(), pc::Destination::broadcast(),
                                           pc::plugin_id_payload_to_value(removed->plugin_id)));
  PLX_INFO(kTarget, "plugin-removed broadcasted to all logical plugins", field("plugin_id", removed->plugin_id));
}

}  // namespace plx::core
