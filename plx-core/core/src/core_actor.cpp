// Construction, the actor messages, the user-settings caches, connection
// persistence and the shutdown of all plugin libraries.
#include "plx/core/core_actor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <plx/common/json/value.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
namespace act = plx::platform::actor;
namespace asio = boost::asio;
using detail::kTarget;
using plx::log::field;
using Json = nlohmann::json;

// Matches the whole role name exactly, including case.
bool LogicalPluginInfo::has_role(std::string_view r) const {
  return std::ranges::find(role, r) != role.end();
}

// Describes a message for the log by its type, ends and size; the payload's content is not
// included, only the length of its JSON text.
std::string message_summary(const pc::Message& m) {
  std::size_t length = 0;
  // Serializing can throw, for instance on a string that is not valid UTF-8. The summary is for
  // logging, so the length then stays 0 and the caller carries on.
  try {
    length = pc::json_value_to_text(m.payload).size();
  } catch (...) {
  }
  return fmt::format("type={} src={} dst={} request_id={} payload_length={}", detail::type_name(m), m.src.text(),
                     m.dst.text(), m.request_id ? m.request_id->to_string() : std::string("none"), length);
}

// ---- Caches ------------------------------------------------------------------

namespace {
// Calls `visit(site id, user id, entry)` for every user entry that is an object,
// under every site member that is an object.
template <class Visit>
void for_each_user_entry(const Json& doc, Visit&& visit) {
  // Expects site id, then user id, then entry: {"s": {"u": {"nickname": "N"}}} leads to one visit
  // with "s", "u" and the inner object. Parts of another shape are skipped without affecting their
  // neighbours.
  if (!doc.is_object()) return;
  for (const auto& [site_id, users] : doc.items()) {
    if (!users.is_object()) continue;
    for (const auto& [user_id, entry] : users.items()) {
      if (entry.is_object()) visit(site_id, user_id, entry);
    }
  }
}
}  // namespace

NgUserCache CoreActor::rebuild_ng_user_cache(const Json& doc) {
  NgUserCache out;
  for_each_user_entry(doc, [&](const std::string& site_id, const std::string& user_id, const Json& entry) {
    auto flag = entry.find("is_plx_ng");
    // Only a real JSON true counts. The strings "true" and the number 1 are ignored, and the type
    // test must come before get<bool>(), which throws on other types.
    if (flag != entry.end() && flag->is_boolean() && flag->get<bool>()) out.emplace(site_id, user_id);
  });
  return out;
}

NicknameCache CoreActor::rebuild_nickname_cache(const Json& doc) {
  NicknameCache out;
  for_each_user_entry(doc, [&](const std::string& site_id, const std::string& user_id, const Json& entry) {
    // An empty nickname is treated like none, so nickname_of gives nothing for it and not an empty
    // string.
    auto nick = entry.find("nickname");
    if (nick != entry.end() && nick->is_string() && !nick->get_ref<const std::string&>().empty())
      out.emplace(UserKey{site_id, user_id}, nick->get<std::string>());
  });
  return out;
}

// Fills both caches from one document and then keeps the storage for later use. When loading fails
// or there is no document the caches stay as they were, and the storage is still kept.
void CoreActor::load_ng_user_cache(std::shared_ptr<SharedSettingsStorage> storage) {
  if (storage) {
    // Held for the load and both rebuilds. It is released at the end of this block, before the
    // pointer is moved into the member.
    std::lock_guard lock(storage->mutex);
    auto loaded = storage->storage->load("user_settings");
    if (!loaded) {
      PLX_ERROR(kTarget, "Failed to load user_settings for NG user cache", field("error", loaded.error()));
    } else if (*loaded) {
      ng_user_cache_ = rebuild_ng_user_cache((*loaded)->data);
      nickname_cache_ = rebuild_nickname_cache((*loaded)->data);
    }
  }
  settings_storage_ = std::move(storage);
}

bool CoreActor::is_ng_user(std::string_view site_id, std::string_view user_id) const {
  // Looks up with a pair of views, so no strings are built for the check. This needs a cache type
  // whose comparison accepts such a pair.
  return ng_user_cache_.contains(std::pair(site_id, user_id));
}

std::optional<std::string> CoreActor::nickname_of(std::string_view site_id, std::string_view user_id) const {
  auto it = nickname_cache_.find(std::pair(site_id, user_id));
  if (it == nickname_cache_.end()) return std::nullopt;
  return it->second;
}

// Gives null for an unknown id; callers must test for it.
LogicalPluginInfo* CoreActor::find_logical_plugin(std::string_view plugin_id) {
  auto it = logical_plugins_.find(std::string(plugin_id));
  return it == logical_plugins_.end() ? nullptr : &it->second;
}

std::string CoreActor::user_agent() const { return pc::user_agent_text(app_version_, contact_); }

// Does nothing while no page callback is set.
void CoreActor::notify_page(const pc::Message& message) const {
  if (ui_callback_) ui_callback_(message);
}

// ---- Connection persistence ----------------------------------------------------

Outcome CoreActor::save_connections() {
  // The starting error survives only when no path is set; otherwise one of the branches below
  // replaces it.
  std::expected<void, std::string> result = std::unexpected(std::string("Connections file path not set"));
  // A file that failed to load must be copied aside before it is replaced, or its contents would
  // be lost. The flag is cleared once the copy exists, so later saves do not copy again.
  if (connections_file_ && keep_unreadable_connections_file_) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and does not take the "nothing to keep" path.
    if (std::filesystem::symlink_status(*connections_file_, ignored).type() == std::filesystem::file_type::not_found) {
      // Taken away meanwhile: nothing is left to keep, and the list must still be written.
      keep_unreadable_connections_file_ = false;
    } else if (auto kept = keep_unreadable_copy(*connections_file_); kept) {
      keep_unreadable_connections_file_ = false;
    } else {
      // The flag stays set, so nothing is written this time and the next save tries the copy
      // again.
      result = std::unexpected(kept.error());
    }
  }
  if (connections_file_ && !keep_unreadable_connections_file_) {
    result = core::save_connections(
        ConnectionsStorage{.schema_version = "1.1", .connections = connection_manager_.to_persisted()},
        *connections_file_, secret_sealer_);
  }
  const std::string path = connections_file_ ? connections_file_->string() : std::string();
  if (!result) {
    PLX_ERROR(kTarget, "Failed to save connections", field("error", result.error()), field("path", path));
    return result;
  }
  PLX_DEBUG(kTarget, "Connections saved", field("path", path));
  return {};
}

// Loads the file, fills the connection table and then tells the page. A missing file counts as
// success with no connections, because load_connections returns empty storage for it.
Outcome CoreActor::restore_connections() {
  if (!connections_file_) return std::unexpected(std::string("Connections file path not set"));
  auto stored = load_connections(*connections_file_, secret_sealer_);
  if (!stored) {
    // The list starts empty; what the file held is kept aside at the first save.
    keep_unreadable_connections_file_ = true;
    return std::unexpected(stored.error());
  }
  PLX_INFO(kTarget, "Restoring connections from file", field("connection_count", stored->connections.size()));
  // Sites are looked up during this call, so connections whose site is not registered yet come
  // back as Pending.
  const auto restored = connection_manager_.restore_connection(stored->connections, site_browser_manager_);
  PLX_INFO(kTarget, "Connection restoration complete", field("success_count", restored));
  if (ui_callback_) {
    // Announced after the whole table is filled, in list order, so a callback that asks for the
    // connections finds them all.
    for (const auto* c : connection_manager_.list()) {
      auto payload = pc::to_json_value(pc::ConnectionAddedPayload{c->connection_id, c->name});
      if (!payload) {
        PLX_ERROR(kTarget, "Failed to serialize ConnectionAddedPayload during restore",
                  field("connection_id", c->connection_id.to_string()), field("error", payload.error().text));
        // One connection that cannot be serialized is logged and skipped; the others are still
        // announced.
        continue;
      }
      ui_callback_(pc::Message::notify(pc::MessageType::ConnectionAdded, pc::Source::core(), pc::Destination::core(),
                                       std::move(*payload)));
    }
  }
  return {};
}

// ---- Actor messages ------------------------------------------------------------

void CoreActor::handle(UpdateConnectionSettings m) {
  // Repackages the request as a message from the core to itself, so it takes the same handler as
  // an update that arrives as a message. No further checks are made here.
  pc::UpdateConnectionSettingsPayload payload{.connection_id = m.connection_id,
                                              .url = std::move(m.url),
                                              .browser_id = std::move(m.browser_id),
                                              .advanced_settings = std::move(m.advanced_settings),
                                              .input_state = std::move(m.input_state)};
  auto message = pc::Message::notify(pc::MessageType::UpdateConnectionSettings, pc::Source::core(),
                                     pc::Destination::core(), pc::update_connection_settings_to_value(payload));
  handle_update_connection_settings(*this, message);
}

// Both the site and the connection are checked before anything changes, so a refusal leaves the
// table, the plugins and the file untouched.
Outcome CoreActor::handle(SetConnectionSite m) {
  auto plugin = site_browser_manager_.get_site_plugin(m.site_id);
  if (!plugin) return std::unexpected("Site not found: " + m.site_id);
  // An unknown connection is refused rather than reported as success: nothing
  // was set, so nothing is broadcast or saved either.
  if (connection_manager_.find(m.connection_id) == nullptr)
    return std::unexpected("接続が見つかりません: " + m.connection_id.to_string());
  // Must come before the broadcast and the save, since both take the connection's state from the
  // table. The outcome of the save is dropped because the site is already set and save_connections
  // logs its own failure.
  connection_manager_.set_site(m.connection_id, m.site_id, *plugin);
  broadcast_connection_updated(*this, m.connection_id);
  (void)save_connections();
  return {};
}

void CoreActor::handle(UiMessage m, act::ReplySlot<MessageOutcome> reply) {
  // When this returns true the settings request has been taken over, together with its reply, so
  // replying here as well would answer it twice.
  if (answer_ui_settings_request(m.message, reply)) return;
  reply.reply(handle_ui_message(m.message));
}

void CoreActor::handle(RegisterPhysicalPlugin m) {
  PLX_INFO(kTarget, "Registering physical plugin", field("physical_plugin_id", m.physical_plugin_id),
           field("plugin_name", m.plugin_name.value_or("")));
  // Registering an id again replaces the earlier host. The id itself is not moved, because the log
  // line below still uses it.
  physical_plugins_.insert_or_assign(m.physical_plugin_id, std::move(m.host));
  PLX_DEBUG(kTarget, "Physical plugin registered", field("physical_plugin_id", m.physical_plugin_id),
            field("physical_plugins_count", physical_plugins_.size()));
}

// Returns copies, since the pointers from list() refer to entries the core may change or remove
// after the answer is sent.
std::vector<Connection> CoreActor::handle(GetConnections) {
  std::vector<Connection> out;
  for (const auto* c : connection_manager_.list()) out.push_back(*c);
  return out;
}

std::vector<BrowserEntry> CoreActor::handle(GetBrowsers) { return site_browser_manager_.list_browsers(); }

std::vector<SiteEntry> CoreActor::handle(GetSites) { return site_browser_manager_.list_sites(); }

Outcome CoreActor::handle(ReorderConnections m) { return handle_reorder_connections(*this, m.ordered_ids); }

Outcome CoreActor::handle(RemoveConnection m) { return handle_remove_connection(*this, m.connection_id); }

Outcome CoreActor::handle(RenameConnection m) { return handle_rename_connection(*this, m.connection_id, m.new_name); }

namespace {
// Compares member by member: a field added to the window state must be added here too, or a change
// in it alone will not be broadcast.
bool same_state(const pc::MainWindowState& a, const pc::MainWindowState& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.maximized == b.maximized &&
         a.always_on_top == b.always_on_top;
}
}  // namespace

void CoreActor::handle(MainWindowStateChanged m) {
  // Repeated reports of the same state stop here, so plugins hear only about changes. The first
  // report passes because nothing is stored yet.
  if (main_window_state_ && same_state(*main_window_state_, m.state)) return;
  main_window_state_ = m.state;
  broadcast_to_plugins(pc::Message::notify(pc::MessageType::MainWindowStateChanged, pc::Source::core(),
                                           pc::Destination::broadcast(),
                                           pc::main_window_state_changed_to_value(m.state)));
}

std::vector<LogicalPluginInfo> CoreActor::handle(GetPlugins) {
  std::vector<LogicalPluginInfo> out;
  out.reserve(logical_plugins_.size());
  for (const auto& [id, info] : logical_plugins_) out.push_back(info);
  // Groups logical plugins by the physical plugin they belong to. Within a group the sort is
  // stable and keeps the order in which the container was walked.
  std::ranges::stable_sort(out, {}, &LogicalPluginInfo::physical_plugin_id);
  return out;
}

namespace {
// Parameters are taken by value, so the coroutine owns them: the shared pointer keeps the manager
// alive while the scan is suspended.
asio::awaitable<void> run_scan(std::shared_ptr<PluginManager> manager, std::filesystem::path dir,
                               act::ReplySlot<void> reply) {
  // Made before it is awaited: GCC 12 destroys argument objects of a co_await expression twice.
  auto scan = manager->scan_and_load(std::move(dir));
  (void)co_await std::move(scan);
  // Tells the requester that the scan has ended, not how it went: its result is discarded above.
  reply.reply();
}

// Replies after the last host has been dealt with, so the requester can wait for the whole
// shutdown.
asio::awaitable<void> run_shutdown(std::vector<PluginHostRef> hosts, act::ReplySlot<void> reply) {
  auto shutdown = CoreActor::shutdown_all_physical_plugins(std::move(hosts));
  co_await std::move(shutdown);
  reply.reply();
}

// Turns calls from plugin hosts into messages posted to the core, so they reach its state through
// the actor's own handlers and not directly. Both methods pass on what post returns, so the caller
// learns whether the message was accepted.
class CoreActorSink final : public CoreSink {
 public:
  explicit CoreActorSink(act::Address<CoreActor> core) : core_(std::move(core)) {}
  bool register_physical_plugin(PhysicalPluginRegistration r) override {
    return core_.post(RegisterPhysicalPlugin{std::move(r.host), std::move(r.physical_plugin_id), std::move(r.plugin_name)});
  }
  bool plugin_message(std::string physical_plugin_id, pc::Message message) override {
    return core_.post(PluginMessage{std::move(physical_plugin_id), std::move(message)});
  }

 private:
  act::Address<CoreActor> core_;
};
}  // namespace

std::shared_ptr<CoreSink> make_core_sink(act::Address<CoreActor> core) {
  return std::make_shared<CoreActorSink>(std::move(core));
}

// Replies when the scan is over, but the handler itself returns at once: the work runs in a
// spawned coroutine.
void CoreActor::handle(RescanPlugins m, act::ReplySlot<void> reply) {
  if (!m.plugin_manager) {
    // Without a manager there is nothing to scan, but the requester is still answered so that it
    // does not wait in vain.
    reply.reply();
    return;
  }
  // The libraries it loads register with this core.
  m.plugin_manager->set_core(make_core_sink(self()));
  spawn(run_scan(std::move(m.plugin_manager), std::move(m.plugins_dir), std::move(reply)));
}

void CoreActor::handle(ShutdownAllPlugins, act::ReplySlot<void> reply) {
  std::vector<PluginHostRef> hosts;
  hosts.reserve(physical_plugins_.size());
  // The coroutine works on its own copy of the host list, so a plugin registering during the
  // shutdown cannot disturb the loop. Hosts registered after this point are not included.
  for (const auto& [id, host] : physical_plugins_) hosts.push_back(host);
  PLX_INFO(kTarget, "Shutting down all physical plugins", field("count", hosts.size()));
  spawn(run_shutdown(std::move(hosts), std::move(reply)));
}

// Shuts the hosts down one after another, in the order given. It is independent of a core object
// and uses only the list passed in.
asio::awaitable<void> CoreActor::shutdown_all_physical_plugins(std::vector<PluginHostRef> hosts) {
  for (const auto& host : hosts) {
    if (!host) continue;
    // Waits for this host before moving on, so one slow host delays the rest. A failure is logged
    // and the loop continues with the next host.
    auto result = co_await host->shutdown();
    if (!result) {
      PLX_WARN(kTarget, "Failed to send ShutdownPlugin to physical plugin",
               field("error", act::error_text(result.error())));
    }
  }
  PLX_INFO(kTarget, "All physical plugins shut down");
}

// The answer slot travels inside the asker object, so the reply comes from the URL check and not
// from this handler.
void CoreActor::handle(DetectUrl m) { start_url_check(std::move(m.url), UrlCheckPageAsker{std::move(m.answer)}); }

void CoreActor::handle(PluginMessage m) { handle_plugin_message(m.physical_plugin_id, std::move(m.message)); }

void CoreActor::handle(SettingsRequestTimeout m) {
  // Only the requests nobody waits for any more are dropped. The empty answer
  // the page got is not cached: a plugin that was merely slow would otherwise
  // show empty settings until it happened to report them, and the next request
  // asks the plugin again instead.
  auto& pending = m.is_schema ? pending_schema_requests_ : pending_settings_requests_;
  if (auto it = pending.find(m.target); it != pending.end()) {
    // Several requests can share one target. With three slots of which two have stopped waiting,
    // one remains and can still receive the plugin's answer.
    std::erase_if(it->second, [](const act::ReplySlot<Json>& slot) { return !slot.waiting(); });
    // An entry without slots is removed, so the map holds no targets that nobody is waiting on.
    if (it->second.empty()) pending.erase(it);
  }
}

}  // namespace plx::core
