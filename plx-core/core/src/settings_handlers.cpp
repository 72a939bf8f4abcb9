// The settings of the core, of the user and of each plugin.
#include <array>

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

// These values are only handed out, not written to the store. handle_get_settings uses them while
// the store holds no core settings yet.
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

// Used when there is no store at all: the first-start values plus auto_scroll and max_comments. A
// key added to first_start_defaults appears here as well.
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
  // The pointer to member picks the cache, so one function serves both schema and data. An empty
  // cache sends the request on and returns {} without waiting; a later call gives the real value
  // once the plugin has reported it. The caller cannot tell this {} from a value that is really
  // empty.
  const auto* plugin = core.find_logical_plugin(target);
  if (plugin == nullptr) return std::unexpected("Plugin not found: " + target);
  if (plugin->*cache) return *(plugin->*cache);
  ask_plugin(*plugin, request);
  return Json::object();
}

// The keys the page's copy of core.json cannot be trusted with. The window
// and sidebar keys and the metadata height are written elsewhere while the
// page holds its copy: the stored value is kept unless the page sends one.
// The page's sections are saved by their own commands since the page loaded
// its copy: the stored value always wins.
constexpr std::array kept_unless_sent = {"window_maximized", "window_x",      "window_y",        "window_width",
                                         "window_height",    "sidebar_width", "metadata_height"};
constexpr std::array kept_from_file = {"columns", "metadata_columns", "pinned_tabs"};

// Example: with {"window_x": 100, "columns": [1]} stored and {"theme": "dark", "columns": [2]}
// sent, data ends with window_x 100, columns [1] and theme "dark". Had the page sent window_x 50,
// 50 would stay. A stored key in neither list that the page leaves out is gone after the save.
void keep_stored_keys(const Json& stored, Json& data) {
  // Indexing by key throws on an array or a plain value and turns null into an object, so anything
  // but two objects is left as it is.
  if (!stored.is_object() || !data.is_object()) return;
  for (const char* key : kept_unless_sent) {
    if (auto it = stored.find(key); it != stored.end() && !data.contains(key)) data[key] = *it;
  }
  for (const char* key : kept_from_file) {
    // There is no check of what the page sent, unlike the loop above. The page's value survives
    // only when the file lacks the key.
    if (auto it = stored.find(key); it != stored.end()) data[key] = *it;
  }
}

// Writes the core settings the page sent, keeping what others own. A stored
// file that cannot be read is kept aside rather than overwritten.
std::expected<void, std::string> save_core_settings(SharedSettingsStorage& shared, Json data, std::int64_t now) {
  // Both locks are held from the load to the save, so that no other holder can write between them
  // and have its keys lost. Code that needs both must take them in this order, or two threads can
  // block each other.
  std::lock_guard lock(shared.mutex);
  std::lock_guard file_lock(shared.core_json_mutex);
  auto& storage = *shared.storage;
  auto loaded = storage.load(pc::kCoreSettingsTarget);
  if (!loaded) {
    // If the unreadable file cannot be put aside, the function returns before the save and the
    // file stays where it is. If it can, nothing is merged and the page's data is saved as sent.
    auto kept = storage.set_aside(pc::kCoreSettingsTarget);
    if (!kept) return std::unexpected(kept.error());
    PLX_WARN(kTarget, "core.json could not be read; kept aside before saving new settings",
             field("error", loaded.error()), field("kept_as", *kept));
  } else if (*loaded) {
    keep_stored_keys((*loaded)->data, data);
  }
  return storage.save(Settings{std::string(pc::kCoreSettingsTarget), build_core_settings_schema(), std::move(data), now});
}

// The cookie-file screen sends its requests as the plugin's settings data;
// they are the plugin's to act on, not settings to keep.
bool is_cookie_file_request(const LogicalPluginInfo& plugin, const Json& data) {
  // The order of the tests matters: the schema must be present before it is dereferenced, and
  // value() throws on anything but an object. A plugin whose schema is not cached counts as no.
  // With the cookies-txt component, data {"action": "x"} is a request, while data without "action"
  // is ordinary settings.
  return plugin.settings_schema && plugin.settings_schema->is_object() &&
         plugin.settings_schema->value("x-ui-component", Json()) == "cookies-txt" && data.is_object() &&
         data.contains("action");
}

}  // namespace

// The target is a logical id and the comparison is by library, so a library with plugins "a" and
// "b" may name either from both. An unknown target gives false.
bool may_use_settings_target(CoreActor& core, std::string_view physical_plugin_id, std::string_view target) {
  const auto* plugin = core.find_logical_plugin(target);
  return plugin != nullptr && plugin->physical_plugin_id == physical_plugin_id;
}

// An empty result covers a missing store, a refused name, a failed load and nothing stored; only
// the refused name is logged. The entry is named by physical_plugin_id, so logical plugins of one
// library share it.
std::optional<nlohmann::json> load_plugin_settings(CoreActor& core, const LogicalPluginInfo& plugin) {
  const auto& storage = core.settings_storage();
  if (!storage) return std::nullopt;
  if (!is_plugin_settings_name(plugin.physical_plugin_id)) {
    PLX_WARN(kTarget, "Refusing plugin settings file name", field("physical_plugin_id", plugin.physical_plugin_id));
    return std::nullopt;
  }
  std::lock_guard lock(storage->mutex);
  auto loaded = storage->storage->load(plugin.physical_plugin_id);
  // Two layers are tested: the outer one says whether the load worked, the inner one whether
  // anything was stored.
  if (!loaded || !*loaded) return std::nullopt;
  return std::move((*loaded)->data);
}

std::expected<void, std::string> save_plugin_settings(CoreActor& core, const LogicalPluginInfo& plugin,
                                                      const nlohmann::json& data) {
  const auto& storage = core.settings_storage();
  // Having no store counts as success here, so a plugin's settings can still be changed for the
  // running session. For the core and user targets, handle_update_settings treats it as an error.
  if (!storage) return {};
  if (!is_plugin_settings_name(plugin.physical_plugin_id)) {
    PLX_WARN(kTarget, "Refusing plugin settings file name", field("physical_plugin_id", plugin.physical_plugin_id));
    return std::unexpected("not a plugin settings file name: " + plugin.physical_plugin_id);
  }
  std::lock_guard lock(storage->mutex);
  // The schema is saved as null because a plugin's schema is read from its cached settings_schema,
  // not from the store.
  return storage->storage->save(Settings{plugin.physical_plugin_id, Json(nullptr), data, pc::unix_time_now()});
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
      // Nothing stored is not an error: the core target gets its first-start values and the user
      // target an empty object.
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
  // The core schema is built in code, so it needs neither the store nor its lock. Other targets
  // are looked up as plugins, and an unknown one is an error.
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
  if (p->target == pc::kCoreSettingsTarget) {
    if (!storage) return std::unexpected(std::string("Settings storage is not configured"));
    if (auto saved = save_core_settings(*storage, p->data, now); !saved)
      return std::unexpected("Failed to save settings: " + saved.error());
  } else if (p->target == pc::kUserSettingsTarget) {
    if (!storage) return std::unexpected(std::string("Settings storage is not configured"));
    {
      std::lock_guard lock(storage->mutex);
      auto saved = storage->storage->save(Settings{p->target, Json(nullptr), p->data, now});
      if (!saved) return std::unexpected("Failed to save settings: " + saved.error());
    }
    // Both caches are rebuilt from the data just saved, after the lock is released. A failed save
    // returns earlier and leaves them matching what was stored before.
    core.replace_ng_user_cache(CoreActor::rebuild_ng_user_cache(p->data));
    core.replace_nickname_cache(CoreActor::rebuild_nickname_cache(p->data));
  } else {
    auto* plugin = core.find_logical_plugin(p->target);
    if (plugin == nullptr) return std::unexpected("Plugin not found: " + p->target);
    // Starts out as success, so a cookie-file request, which skips the cache and the save, still
    // passes the final check and is answered normally.
    std::expected<void, std::string> saved;
    if (!is_cookie_file_request(*plugin, p->data)) {
      plugin->settings_data = p->data;
      saved = save_plugin_settings(core, *plugin, p->data);
      if (!saved) {
        PLX_WARN(kTarget, "プラグイン設定のファイル保存に失敗しました", field("error", saved.error()),
                 field("target", p->target));
      }
    }
    // The plugin runs with its new settings even when they could not be kept.
    CoreActor::send_to_host(plugin->host,
                            pc::Message::notify(Type::UpdateSettings, message.src,
                                                pc::Destination::plugin(pc::PluginId(p->target)), message.payload));
    // Checked only after the plugin has been notified. The sender then learns that the file was
    // not written, although the cache and the plugin already have the new values.
    if (!saved) return std::unexpected("Failed to save settings: " + saved.error());
  }
  return pc::Message::reply(message, Type::UpdateSettings, Json::object());
}

void handle_set_user_nickname(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::SetUserNicknamePayload>(message.payload);
  if (!p) {
    PLX_WARN(kTarget, "SetUserNicknamePayload のパースに失敗しました", field("error", p.error()));
    return;
  }
  // The unknown-site id stays in use when the message names no connection, the connection is not
  // found, or it has no site yet. The nickname is then kept under that id.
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
    // With nothing stored yet, data stays {} and the steps below build the first entry.
    if (*loaded) data = std::move((*loaded)->data);
  }
  if (!data.is_object()) {
    PLX_WARN(kTarget, "user_settings のデータ形式が不正です");
    return;
  }
  // The layout is data[site_id][user_id]. Indexing a missing key inserts null, which is why null
  // is replaced by a fresh object here and for the user below. From {}, user "u1" on site "s" with
  // nickname "Bo" gives {"s": {"u1": {"is_plx_ng": false, "nickname": "Bo"}}}.
  auto& site = data[site_id];
  if (site.is_null()) site = Json::object();
  if (!site.is_object()) {
    PLX_WARN(kTarget, "user_settings のサイトバケットの形式が不正です");
    return;
  }
  auto& user = site[p->user_id];
  if (user.is_null()) user = Json{{"is_plx_ng", false}, {"nickname", ""}};
  // The page would announce a nickname that was never stored.
  if (!user.is_object()) {
    PLX_WARN(kTarget, "user_settings のユーザー項目の形式が不正です");
    return;
  }
  // Only this field changes; an existing entry keeps its is_plx_ng flag and its other keys.
  user["nickname"] = p->nickname;
  {
    std::lock_guard lock(storage->mutex);
    if (auto saved = storage->storage->save(Settings{std::string(pc::kUserSettingsTarget), Json(nullptr), data,
                                                     pc::unix_time_now()});
        !saved) {
      PLX_WARN(kTarget, "user_settings の保存に失敗しました", field("error", saved.error()));
      return;
    }
  }
  // Reached only after a successful save, since each failure above returns first. The NG cache is
  // left alone because no existing flag changes and a new entry starts with false.
  core.replace_nickname_cache(CoreActor::rebuild_nickname_cache(data));
  core.notify_page(message);
}

}  // namespace plx::core
