// The settings of the core, of the user and of each plugin.
#include <plx/common/payload/builtin.hpp>
#include <plx/common/payload/comment.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/common/payload/settings.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::kTarget;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;

// ---- Settings ------------------------------------------------------------------

namespace {

Json first_start_defaults() {
  return Json{{"theme", "dark"},
              {"language", "ja"},
              {"enable_color_by_plugin_or_connection", false},
              {"color_mode", "site"},
              {"site_colors", Json::object()},
              {"custom_theme_colors", Json::object()},
              {"enable_first_comment_highlight", false},
              {"first_comment_style", Json::object()},
              {"enable_default_comment_style", false},
              {"default_comment_style", Json::object()}};
}

Json no_store_defaults() {
  auto d = first_start_defaults();
  d["auto_scroll"] = true;
  d["max_comments"] = 1000;
  return d;
}

// Posts a request to the plugin as a notice, so that it reports its value.
void ask_plugin(const LogicalPluginInfo& plugin, const pc::Message& request) {
  CoreActor::send_to_host(plugin.host,
                          pc::Message::notify(request.message_type, request.src,
                                              pc::Destination::plugin(pc::PluginId(plugin.plugin_id)), request.payload));
}

// The plugin's cached value, or {} after asking the plugin to report it.
std::expected<Json, std::string> cached_or_asked(CoreActor& core, const pc::Message& request, const std::string& target,
                                                 std::optional<Json> LogicalPluginInfo::*cache) {
  const auto* plugin = core.find_logical_plugin(target);
  if (plugin == nullptr) return std::unexpected("Plugin not found: " + target);
  if (plugin->*cache) return *(plugin->*cache);
  ask_plugin(*plugin, request);
  return Json::object();
}

}  // namespace

nlohmann::json build_core_settings_schema() {
  return Json{{"type", "object"}, {"properties", Json::object()}};
}

MessageOutcome handle_get_settings(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::GetSettingsPayload>(message.payload);
  if (!p) return std::unexpected("Failed to parse get-settings payload: " + p.error());
  const auto& storage = core.settings_storage();
  Json data;
  if (p->target == pc::kUserSettingsTarget || p->target == pc::kCoreSettingsTarget) {
    const bool is_core = p->target == pc::kCoreSettingsTarget;
    if (!storage) {
      data = is_core ? no_store_defaults() : Json::object();
    } else {
      std::lock_guard lock(storage->mutex);
      auto loaded = storage->storage->load(p->target);
      if (!loaded) return std::unexpected("Failed to get settings: " + loaded.error());
      data = *loaded ? std::move((*loaded)->data) : (is_core ? first_start_defaults() : Json::object());
    }
  } else {
    auto cached = cached_or_asked(core, message, p->target, &LogicalPluginInfo::settings_data);
    if (!cached) return std::unexpected(cached.error());
    data = std::move(*cached);
  }
  return pc::Message::reply(message, Type::SettingsData, pc::target_data_payload_to_value(p->target, data));
}

MessageOutcome handle_get_settings_schema(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::GetSettingsSchemaPayload>(message.payload);
  if (!p) return std::unexpected("Failed to parse get-settings-schema payload: " + p.error());
  Json schema;
  if (p->target == pc::kCoreSettingsTarget) {
    schema = build_core_settings_schema();
  } else {
    auto cached = cached_or_asked(core, message, p->target, &LogicalPluginInfo::settings_schema);
    if (!cached) return std::unexpected(cached.error());
    schema = std::move(*cached);
  }
  return pc::Message::reply(message, Type::SettingsSchema, pc::target_schema_payload_to_value(p->target, schema));
}

MessageOutcome handle_update_settings(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::UpdateSettingsPayload>(message.payload);
  if (!p) return std::unexpected("Failed to parse update-settings payload: " + p.error());
  const auto& storage = core.settings_storage();
  const auto now = pc::unix_time_now();
  if (p->target == pc::kUserSettingsTarget || p->target == pc::kCoreSettingsTarget) {
    if (!storage) return std::unexpected(std::string("Settings storage is not configured"));
    const bool is_core = p->target == pc::kCoreSettingsTarget;
    Json data = p->data;
    {
      std::lock_guard lock(storage->mutex);
      if (is_core) {
        if (auto loaded = storage->storage->load(p->target); loaded && *loaded && data.is_object()) {
          const auto& stored = (*loaded)->data;
          for (const char* key :
               {"window_maximized", "window_x", "window_y", "window_width", "window_height", "sidebar_width"}) {
            if (stored.is_object() && stored.contains(key) && !data.contains(key)) data[key] = stored[key];
          }
        }
      }
      auto saved = storage->storage->save(
          Settings{p->target, is_core ? build_core_settings_schema() : Json(nullptr), data, now});
      if (!saved) return std::unexpected("Failed to save settings: " + saved.error());
    }
    if (!is_core) {
      core.replace_ng_user_cache(CoreActor::rebuild_ng_user_cache(data));
      core.replace_nickname_cache(CoreActor::rebuild_nickname_cache(data));
    }
  } else {
    auto* plugin = core.find_logical_plugin(p->target);
    if (plugin == nullptr) return std::unexpected("Plugin not found: " + p->target);
    plugin->settings_data = p->data;
    if (storage) {
      std::lock_guard lock(storage->mutex);
      if (auto saved = storage->storage->save(Settings{plugin->physical_plugin_id, Json(nullptr), p->data, now});
          !saved) {
        PLX_WARN(kTarget, "プラグイン設定のファイル保存に失敗しました", field("error", saved.error()),
                 field("target", p->target));
      }
    }
    CoreActor::send_to_host(plugin->host,
                            pc::Message::notify(Type::UpdateSettings, message.src,
                                                pc::Destination::plugin(pc::PluginId(p->target)), message.payload));
  }
  return pc::Message::reply(message, Type::UpdateSettings, Json::object());
}

void handle_set_user_nickname(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::SetUserNicknamePayload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, "SetUserNicknamePayload のパースに失敗しました", field("error", p.error()));
    return;
  }
  std::string site_id(pc::kUnknownSiteId);
  if (p->connection_id) {
    if (const auto* c = core.connection_manager().find(*p->connection_id); c != nullptr && c->site_id)
      site_id = *c->site_id;
  }
  const auto& storage = core.settings_storage();
  if (!storage) {
    PLX_WARN(kTarget, "Settings storage is not configured");
    return;
  }
  Json data = Json::object();
  {
    std::lock_guard lock(storage->mutex);
    auto loaded = storage->storage->load(pc::kUserSettingsTarget);
    if (!loaded) {
      PLX_WARN(kTarget, "user_settings の読み込みに失敗しました", field("error", loaded.error()));
      return;
    }
    if (*loaded) data = std::move((*loaded)->data);
  }
  if (!data.is_object()) {
    PLX_WARN(kTarget, "user_settings のデータ形式が不正です");
    return;
  }
  auto& site = data[site_id];
  if (site.is_null()) site = Json::object();
  if (!site.is_object()) {
    PLX_WARN(kTarget, "user_settings のサイトバケットの形式が不正です");
    return;
  }
  auto& user = site[p->user_id];
  if (user.is_null()) user = Json{{"is_plx_ng", false}, {"nickname", ""}};
  if (user.is_object()) user["nickname"] = p->nickname;
  {
    std::lock_guard lock(storage->mutex);
    if (auto saved = storage->storage->save(Settings{std::string(pc::kUserSettingsTarget), Json(nullptr), data,
                                                     pc::unix_time_now()});
        !saved) {
      PLX_WARN(kTarget, "user_settings の保存に失敗しました", field("error", saved.error()));
      return;
    }
  }
  core.replace_nickname_cache(CoreActor::rebuild_nickname_cache(data));
  core.notify_page(message);
}

}  // namespace plx::core
