// Every message a plugin library delivers enters the core here.
#include <plx/common/payload/account.hpp>
#include <plx/common/payload/builtin.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/common/payload/settings.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/core_actor.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::kTarget;
using detail::type_name;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;

// Tries the routes in a fixed order, and the first that fits ends the call, so moving a step
// changes who gets a message. It owns the message and can hand it on by move. src_id is a view
// into that message and must not be read after such a move; it is empty when the source is the
// core.
void CoreActor::handle_plugin_message(const std::string& physical_plugin_id, pc::Message message) {
  const bool from_plugin = !message.src.is_core();
  const auto src_id = detail::plugin_src(message);

  // A library may only speak for its own logical plugins. An id that no
  // library has greeted yet is let through: a bridge library can carry
  // several plugins and greets them one after the other.
  if (from_plugin) {
    if (const auto* owner = find_logical_plugin(src_id); owner && owner->physical_plugin_id != physical_plugin_id) {
      PLX_WARN(kTarget, "Dropping message whose source belongs to another plugin library",
               field("physical_plugin_id", physical_plugin_id), field("src_plugin_id", src_id),
               field("owner_physical_plugin_id", owner->physical_plugin_id),
               field("message_type", type_name(message)));
      return;
    }
  }

  // 1. Plugin to plugin.
  if (from_plugin && message.dst.kind() == pc::Destination::Kind::Plugin) {
    const auto dst_id = detail::plugin_dst(message);
    // This has to come before the lookup of the destination: the id stands for the choice of no
    // browser, and the plugin waiting for cookies gets an empty set as its answer.
    if (dst_id == pc::kNoneBrowserPluginId && message.message_type == Type::GetCookie) {
      PLX_DEBUG(kTarget, "GetCookie to NONE_BROWSER intercepted; returning empty cookies",
                field("src_plugin_id", src_id));
      auto reply = pc::Message::reply(message, Type::GetCookieAck, pc::cookies_payload_to_value({}));
      route_reply(src_id, physical_plugin_id, std::move(reply));
      return;
    }
    // Messages between plugins are passed on unchanged and the core does not act on them. When the
    // destination is not registered the message is only logged, and the sender gets no reply.
    if (const auto* dst = find_logical_plugin(dst_id)) {
      send_to_host(dst->host, std::move(message));
    } else {
      PLX_ERROR(kTarget, "Failed to route plugin-to-plugin message (destination not found)",
                field("destination_plugin_id", dst_id), field("message_type", type_name(message)));
    }
    return;
  }

  const bool to_core = message.dst.is_core();

  // 2. Answer to a URL check.
  if (message.message_type == Type::CanHandleUrlResult && message.request_id) {
    // An id that is no longer in url_check_requests_ belongs to a check that has ended, so a late
    // result is dropped. Both cases return here, which keeps these results out of the general
    // request step below.
    if (url_check_requests_.contains(*message.request_id)) {
      handle_can_handle_url_result(*message.request_id, message);
    } else {
      PLX_DEBUG(kTarget, "CanHandleUrlResult received after url-check timeout; ignoring",
                field("physical_plugin_id", physical_plugin_id), field("request_id", message.request_id->to_string()));
    }
    return;
  }

  // 3. Account information.
  if (message.message_type == Type::FetchAccountInfo && from_plugin && to_core) {
    // Account requests and URL detection are picked out before step 5, which would otherwise take
    // them whenever they carry a request_id.
    handle_fetch_account_info(message);
    return;
  }

  // 4. URL detection asked by a plugin.
  if (message.message_type == Type::DetectUrl && from_plugin && to_core) {
    // The result is sent back under this id, so without it there would be nothing to match an
    // answer to.
    if (!message.request_id) {
      PLX_WARN(kTarget, "DetectUrl リクエストに request_id がありません");
      return;
    }
    auto payload = detail::read_payload<pc::DetectUrlPayload>(message.payload);
    if (!payload) {
      PLX_WARN(kTarget, "DetectUrlPayload のパースに失敗", field("error", payload.error()));
      return;
    }
    // The check goes on after this call returns, as plugins answer with later CanHandleUrlResult
    // messages. The asker therefore gets its own copy of the source id, because src_id points into
    // a message that will be gone by then.
    start_url_check(std::move(payload->url),
                    UrlCheckPluginAsker{std::string(src_id), physical_plugin_id, *message.request_id});
    return;
  }

  // 5. A request to the core.
  if (message.request_id && from_plugin && to_core) {
    // The asker gets an answer on both paths: a failure is logged and then replaced by a
    // PluginError reply that carries the error text. That also means outcome holds a message by
    // the time it is dereferenced for route_reply().
    auto outcome = handle_plugin_request(physical_plugin_id, message);
    if (!outcome) {
      PLX_ERROR(kTarget, "Plugin request handling failed", field("physical_plugin_id", physical_plugin_id),
                field("message_type", type_name(message)), field("error", outcome.error()));
      outcome = pc::Message::reply(message, Type::PluginError, pc::plugin_error_payload_to_value(outcome.error()));
    }
    route_reply(src_id, physical_plugin_id, std::move(*outcome));
    return;
  }

  // 6. Notifications, broadcasts and messages that claim to come from the core.
  switch (message.message_type) {
    case Type::PluginHello:
      // A greeting has no reply, so a failure is only logged. Success shows as the PluginAdded
      // broadcast sent from register_logical_plugin().
      if (auto r = register_logical_plugin(physical_plugin_id, message); !r) {
        PLX_ERROR(kTarget, "Failed to handle plugin-hello", field("physical_plugin_id", physical_plugin_id),
                  field("error", r.error()));
      }
      return;
    case Type::GetPlugins:
      handle_get_plugins(physical_plugin_id);
      return;
    case Type::LogEntry:
      handle_log_entry(message);
      return;
    case Type::GetPluginsDir:
      // A reply needs a plugin to go to, so the request is ignored when the source is the core.
      if (from_plugin) {
        auto reply = pc::Message::reply(message, Type::PluginsDirAck,
                                        pc::path_payload_to_value(pc::folder_path_text(plugins_dir_)));
        route_reply(src_id, physical_plugin_id, std::move(reply));
      }
      return;
    case Type::GetSettingsSchema:
      PLX_WARN(kTarget, "GetSettingsSchema from plugin is not supported yet");
      return;
    case Type::GetSettings:
      PLX_WARN(kTarget, "GetSettings from plugin is not supported yet");
      return;
    case Type::UpdateSettings:
      PLX_WARN(kTarget, "UpdateSettings from plugin is not supported yet");
      return;
    case Type::SettingsSchema:
      plugin_reported_settings_schema(physical_plugin_id, message);
      return;
    case Type::SettingsData:
      plugin_reported_settings_data(physical_plugin_id, message);
      return;
    default:
      break;
  }
  // A comment batch is handed over whole, so that its payload can be reused.
  if (message.message_type == Type::CommentReceived) {
    handle_comment_received(*this, std::move(message));
    return;
  }
  // False means that no handler took the message. The source id is logged only for a plugin, as it
  // is empty otherwise.
  if (!dispatch_core_message(message)) {
    if (from_plugin) {
      PLX_WARN(kTarget, "Unhandled message type", field("message_type", type_name(message)),
               field("physical_plugin_id", physical_plugin_id), field("src_plugin_id", src_id));
    } else {
      PLX_WARN(kTarget, "Unhandled message type", field("message_type", type_name(message)),
               field("physical_plugin_id", physical_plugin_id));
    }
  }
}

namespace {

// A library reports settings only for its own logical plugins.
bool reported_by_owner(CoreActor& core, std::string_view physical_plugin_id, const std::string& target,
                       const pc::Message& message) {
  // A target that is not registered counts as allowed, so callers must still expect
  // find_logical_plugin() to return null for it. Only a target registered under another library is
  // refused.
  const auto* plugin = core.find_logical_plugin(target);
  if (plugin == nullptr || plugin->physical_plugin_id == physical_plugin_id) return true;
  PLX_WARN(kTarget, "Dropping settings reported for a target of another library",
           field("physical_plugin_id", physical_plugin_id), field("target", target),
           field("message_type", type_name(message)));
  return false;
}

}  // namespace

// Stores the schema with the plugin, answers whoever was waiting for it and passes the message to
// the page. An unreadable payload skips the first two steps but still reaches the page, while a
// report for another library's target stops before all three.
void CoreActor::plugin_reported_settings_schema(const std::string& physical_plugin_id, const pc::Message& message) {
  auto payload = detail::read_payload<pc::SettingsSchemaPayload>(message.payload);
  if (!payload) {
    PLX_ERROR(kTarget, "Failed to parse SettingsSchemaPayload; schema not cached", field("error", payload.error()),
              field("message_source", message.src.text()));
  } else {
    if (!reported_by_owner(*this, physical_plugin_id, payload->target, message)) return;
    if (auto* plugin = find_logical_plugin(payload->target)) plugin->settings_schema = payload->schema;
    // Extracting takes the whole entry out of the map, so each waiting request is answered at most
    // once and a request made later starts a new entry. The node is empty when nobody asked.
    // Requests are answered even if the target is not registered.
    if (auto node = pending_schema_requests_.extract(payload->target)) {
      for (auto& slot : node.mapped()) {
        // Slots that no longer wait for an answer are skipped, and they vanish together with the
        // node.
        if (slot.waiting()) slot.reply(payload->schema);
      }
    }
  }
  notify_page(message);
}

// The first report after a greeting is handled differently from later ones. Suppose the plugin
// first reports volume 5 while 8 was saved: 8 is cached, sent to the plugin as UpdateSettings and
// given to the waiting requests. If the plugin then reports 6, that is cached and saved.
void CoreActor::plugin_reported_settings_data(const std::string& physical_plugin_id, const pc::Message& message) {
  auto payload = detail::read_payload<pc::SettingsDataPayload>(message.payload);
  if (!payload) {
    PLX_ERROR(kTarget, "Failed to parse SettingsDataPayload; settings not cached", field("error", payload.error()),
              field("message_source", message.src.text()));
    notify_page(message);
    return;
  }
  if (!reported_by_owner(*this, physical_plugin_id, payload->target, message)) return;
  auto* plugin = find_logical_plugin(payload->target);
  if (plugin != nullptr) {
    if (plugin->settings_initialized) {
      // The cache is updated before saving, so a failed save costs only the stored copy: the new
      // values stay in use for this run, and the failure is logged as a warning.
      plugin->settings_data = payload->data;
      if (auto saved = save_plugin_settings(*this, *plugin, payload->data); !saved)
        PLX_WARN(kTarget, "SettingsData 受信時のストレージ保存に失敗しました", field("error", saved.error()));
    } else {
      // The first report since the greeting: what was saved last run wins
      // over the plugin's defaults, and the plugin is told so.
      plugin->settings_initialized = true;
      if (auto stored = load_plugin_settings(*this, *plugin)) {
        plugin->settings_data = *stored;
        send_to_host(plugin->host,
                     pc::Message::notify(Type::UpdateSettings, pc::Source::core(),
                                         pc::Destination::plugin(pc::PluginId(payload->target)),
                                         pc::target_data_payload_to_value(payload->target, *stored)));
      } else {
        // With nothing saved, the plugin's own values are cached but not written to storage in
        // this branch. Saving starts with the next report.
        plugin->settings_data = payload->data;
      }
    }
  }
  if (auto node = pending_settings_requests_.extract(payload->target)) {
    // The branches above all set settings_data, so it can be dereferenced for a registered plugin.
    // Requests for an unregistered target are answered with null instead of being left waiting.
    const Json answer = plugin != nullptr ? *plugin->settings_data : Json(nullptr);
    for (auto& slot : node.mapped()) {
      if (slot.waiting()) slot.reply(answer);
    }
  }
  notify_page(message);
}

void CoreActor::handle_log_entry(const pc::Message& message) {
  // The payload is read first: an unreadable one is reported whoever sent it.
  auto payload = detail::read_payload<pc::LogEntryPayload>(message.payload);
  if (!payload) {
    PLX_ERROR(kTarget, "Failed to parse message payload", field("error", payload.error()),
              field("message_type", pc::message_type_name(message.message_type)));
    return;
  }
  // A log record is stored under its sender's id, so a message from the core, which has none, is
  // refused here.
  const auto* id = message.src.plugin_id();
  if (id == nullptr) {
    PLX_WARN(kTarget, "Received log-entry from non-plugin source",
             field("message_type", pc::message_type_name(message.message_type)),
             field("message_source", std::string("Core")));
    return;
  }
  // Without a log storage the record is dropped silently, though the two checks above have already
  // reported a bad payload or source.
  if (!log_storage_) return;
  // The id comes from the message's source, not from the payload, so what the plugin writes in its
  // record cannot change whom it is stored under.
  const auto record = plugin_log_record(id->value, *payload, log_storage_->producer(), app_version_);
  if (auto stored = log_storage_->insert_log(record); !stored)
    PLX_ERROR(kTarget, "Failed to insert plugin log entry into storage", field("error", stored.error()),
              field("plugin_id", id->value));
}

// The core:: prefix is required. Inside the class the plain name finds this member first, which
// takes a single argument, and the call would not compile.
void CoreActor::handle_fetch_account_info(const pc::Message& message) { core::handle_fetch_account_info(*this, message); }

}  // namespace plx::core
