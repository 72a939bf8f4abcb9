// The core actor: owns the connections, the registered sites and browsers, the
// loaded plugin libraries and the logical plugins inside them, the caches built
// from the user settings, the folders it reports to plugins, the page callback
// and the last main-window state. It runs on the actor thread and handles one
// message at a time, so none of its fields needs a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <plx/common/message.hpp>
#include <plx/common/payload/plugin.hpp>
#include <plx/common/uuid.hpp>
#include <plx/platform/actor/actor.hpp>
#include <plx/platform/actor/reply.hpp>

#include "plx/core/connection_manager.hpp"
#include "plx/core/plugin_host.hpp"
#include "plx/core/plugin_logs.hpp"
#include "plx/core/plugin_manager.hpp"
#include "plx/core/settings_storage.hpp"
#include "plx/core/site_browser_manager.hpp"

namespace plx::core {

class CoreActor;

// The page callback: takes one message the page must see and returns at once.
// Called on the actor thread.
using UiCallback = std::function<void(common::Message)>;

// Success, or the error text handed back to the page command.
using Outcome = std::expected<void, std::string>;
// A reply message, or the error text.
using MessageOutcome = std::expected<common::Message, std::string>;

// The core's record of one greeted logical plugin.
struct LogicalPluginInfo {
  PluginHostRef host{};
  std::string plugin_id{};
  std::string physical_plugin_id{};
  std::string name{};
  std::vector<std::string> role{};
  std::string api_version{};
  std::optional<nlohmann::json> settings_schema{};
  std::optional<nlohmann::json> settings_data{};
  std::optional<nlohmann::json> send_comment_schema{};
  std::uint32_t message_schema_version = 1;
  bool settings_initialized = false;

  [[nodiscard]] bool has_role(std::string_view r) const;
};

// (site id, user id) as the user settings key them.
using UserKey = std::pair<std::string, std::string>;
struct UserKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::pair<std::string_view, std::string_view>(a.first, a.second) <
           std::pair<std::string_view, std::string_view>(b.first, b.second);
  }
};
using NgUserCache = std::set<UserKey, UserKeyLess>;
using NicknameCache = std::map<UserKey, std::string, UserKeyLess>;

inline constexpr std::string_view kCommentProviderRole = "comment-provider";
inline constexpr std::string_view kCommentProcessorRole = "comment-processor";

// ---- Actor messages ------------------------------------------------------

struct UpdateConnectionSettings {
  common::Uuid connection_id{};
  std::optional<std::string> url{};
  std::optional<std::string> browser_id{};
  std::optional<nlohmann::json> advanced_settings{};
  std::optional<nlohmann::json> input_state{};
};

struct SetConnectionSite {
  using Reply = Outcome;
  std::string site_id;
  common::Uuid connection_id;
};

struct UiMessage {
  using Reply = MessageOutcome;
  common::Message message;
};

struct RegisterPhysicalPlugin {
  PluginHostRef host{};
  std::string physical_plugin_id;
  std::optional<std::string> plugin_name;
};

struct GetConnections {
  using Reply = std::vector<Connection>;
};

struct GetBrowsers {
  using Reply = std::vector<BrowserEntry>;
};

struct ReorderConnections {
  using Reply = Outcome;
  std::vector<common::Uuid> ordered_ids;
};

struct MainWindowStateChanged {
  common::MainWindowState state;
};

struct GetPlugins {
  using Reply = std::vector<LogicalPluginInfo>;
};

struct RescanPlugins {
  std::filesystem::path plugins_dir;
  std::shared_ptr<PluginManager> plugin_manager;
};

struct RemoveConnection {
  using Reply = Outcome;
  common::Uuid connection_id;
};

struct RenameConnection {
  using Reply = Outcome;
  std::string new_name;
  common::Uuid connection_id;
};

struct GetSites {
  using Reply = std::vector<SiteEntry>;
};

struct ShutdownAllPlugins {};

struct DetectUrl {
  std::string url;
  // Receives the detected site id once (none when no plugin reads the URL).
  platform::actor::ReplySlot<std::optional<std::string>> answer;
};

struct PluginMessage {
  std::string physical_plugin_id;
  common::Message message;
};

struct SettingsRequestTimeout {
  std::string target;
  bool is_schema = false;
};

// ---- URL check -----------------------------------------------------------

struct UrlCheckPageAsker {
  platform::actor::ReplySlot<std::optional<std::string>> answer;
};
struct UrlCheckPluginAsker {
  std::string plugin_id;
  std::string physical_plugin_id;
  common::Uuid request_id;
};
using UrlCheckAsker = std::variant<UrlCheckPageAsker, UrlCheckPluginAsker>;

struct PendingUrlCheck {
  UrlCheckAsker asker;
  std::optional<std::pair<std::size_t, std::string>> best{};  // (provider position, site id)
  std::size_t expected = 0;
  std::size_t answered = 0;
};

inline constexpr auto kUrlCheckLimit = std::chrono::seconds(2);
inline constexpr auto kSettingsWaitLimit = std::chrono::milliseconds(300);

// ---- The actor -------------------------------------------------------------

class CoreActor : public platform::actor::Actor<CoreActor> {
 public:
  CoreActor() = default;

  // Setters, called on the actor thread before the actor starts.
  void set_ui_callback(UiCallback callback) { ui_callback_ = std::move(callback); }
  void set_log_storage(std::shared_ptr<LogStorage> storage) { log_storage_ = std::move(storage); }
  void set_plugin_log_registry(std::shared_ptr<PluginLogRegistry> registry) { log_registry_ = std::move(registry); }
  // Keeps the storage and fills the NG-user and nickname caches from "user_settings".
  void load_ng_user_cache(std::shared_ptr<SharedSettingsStorage> storage);
  void set_app_version(std::string_view version) { app_version_ = std::string(version); }
  void set_connections_file(std::filesystem::path path) { connections_file_ = std::move(path); }
  // How the secrets of connections.json are protected; the current user's key by default.
  void set_secret_sealer(SecretSealer sealer) { secret_sealer_ = std::move(sealer); }
  void set_logs_dir(std::filesystem::path path) { logs_dir_ = std::move(path); }
  void set_plugins_dir(std::filesystem::path path) { plugins_dir_ = std::move(path); }
  void set_settings_dir(std::filesystem::path path) { settings_dir_ = std::move(path); }
  // The maker's contact text in the User-Agent.
  void set_contact(std::string_view contact) { contact_ = std::string(contact); }

  // Connection persistence.
  Outcome save_connections();
  // Once at start-up, before the actor starts: re-creates the saved
  // connections and tells the page of each.
  Outcome restore_connections();

  // Pure cache builders over a user_settings document.
  static NgUserCache rebuild_ng_user_cache(const nlohmann::json& doc);
  static NicknameCache rebuild_nickname_cache(const nlohmann::json& doc);

  // Actor message handlers.
  void handle(UpdateConnectionSettings message);
  Outcome handle(SetConnectionSite message);
  void handle(UiMessage message, platform::actor::ReplySlot<MessageOutcome> reply);
  void handle(RegisterPhysicalPlugin message);
  std::vector<Connection> handle(GetConnections);
  std::vector<BrowserEntry> handle(GetBrowsers);
  Outcome handle(ReorderConnections message);
  void handle(MainWindowStateChanged message);
  std::vector<LogicalPluginInfo> handle(GetPlugins);
  void handle(RescanPlugins message, platform::actor::ReplySlot<void> reply);
  Outcome handle(RemoveConnection message);
  Outcome handle(RenameConnection message);
  std::vector<SiteEntry> handle(GetSites);
  void handle(ShutdownAllPlugins, platform::actor::ReplySlot<void> reply);
  void handle(DetectUrl message);
  void handle(PluginMessage message);
  void handle(SettingsRequestTimeout message);

  // ---- Routing and delivery (used by the message handlers) ----

  void handle_plugin_message(const std::string& physical_plugin_id, common::Message message);
  bool dispatch_core_message(const common::Message& message);
  void unicast_to_plugin(std::string_view plugin_id, common::Message message);
  void broadcast_to_plugins(const common::Message& message);
  static void send_to_host(const PluginHostRef& host, common::Message message);
  void route_reply(std::string_view plugin_id, std::string_view physical_plugin_id, common::Message reply);
  void notify_page(const common::Message& message) const;

  MessageOutcome handle_plugin_request(const std::string& physical_plugin_id, const common::Message& request);
  MessageOutcome handle_ui_message(const common::Message& message);

  Outcome register_logical_plugin(const std::string& physical_plugin_id, const common::Message& message);
  void handle_get_plugins(const std::string& physical_plugin_id);
  void handle_plugin_removed(const common::Message& message);

  void start_url_check(std::string url, UrlCheckAsker asker);
  void handle_can_handle_url_result(const common::Uuid& request_id, const common::Message& message);

  static boost::asio::awaitable<void> shutdown_all_physical_plugins(std::vector<PluginHostRef> hosts);

  // ---- State read by the message handlers ----

  ConnectionManager& connection_manager() { return connection_manager_; }
  SiteAndBrowserManager& site_browser_manager() { return site_browser_manager_; }
  const std::unordered_map<std::string, LogicalPluginInfo>& logical_plugins() const { return logical_plugins_; }
  LogicalPluginInfo* find_logical_plugin(std::string_view plugin_id);
  const std::shared_ptr<SharedSettingsStorage>& settings_storage() const { return settings_storage_; }
  bool is_ng_user(std::string_view site_id, std::string_view user_id) const;
  std::optional<std::string> nickname_of(std::string_view site_id, std::string_view user_id) const;
  void replace_ng_user_cache(NgUserCache cache) { ng_user_cache_ = std::move(cache); }
  void replace_nickname_cache(NicknameCache cache) { nickname_cache_ = std::move(cache); }
  std::string user_agent() const;

 private:
  bool answer_ui_settings_request(const common::Message& message, platform::actor::ReplySlot<MessageOutcome>& reply);
  void plugin_reported_settings_schema(const std::string& physical_plugin_id, const common::Message& message);
  void plugin_reported_settings_data(const std::string& physical_plugin_id, const common::Message& message);
  void url_check_timeout(const common::Uuid& check_id);
  void finish_url_check(UrlCheckAsker asker, std::optional<std::string> site);
  std::vector<std::pair<std::string, PluginHostRef>> comment_provider_ids() const;
  void handle_log_entry(const common::Message& message);
  void handle_fetch_account_info(const common::Message& message);

  ConnectionManager connection_manager_;
  std::string app_version_;
  std::optional<std::filesystem::path> connections_file_;
  SecretSealer secret_sealer_ = user_secret_sealer();
  // The connections file could not be read: a copy is kept before the first save overwrites it.
  bool keep_unreadable_connections_file_ = false;
  std::optional<std::filesystem::path> logs_dir_;
  std::optional<std::filesystem::path> plugins_dir_;
  std::optional<std::filesystem::path> settings_dir_;
  SiteAndBrowserManager site_browser_manager_;
  std::unordered_map<std::string, LogicalPluginInfo> logical_plugins_;
  std::unordered_map<std::string, PluginHostRef> physical_plugins_;
  NgUserCache ng_user_cache_;
  NicknameCache nickname_cache_;
  std::unordered_map<common::Uuid, std::pair<common::Uuid, std::size_t>> url_check_requests_;
  std::unordered_map<common::Uuid, PendingUrlCheck> pending_url_checks_;
  std::unordered_map<std::string, std::vector<platform::actor::ReplySlot<nlohmann::json>>> pending_schema_requests_;
  std::unordered_map<std::string, std::vector<platform::actor::ReplySlot<nlohmann::json>>> pending_settings_requests_;
  UiCallback ui_callback_;
  std::shared_ptr<LogStorage> log_storage_;
  std::shared_ptr<PluginLogRegistry> log_registry_;
  std::shared_ptr<SharedSettingsStorage> settings_storage_;
  std::optional<common::MainWindowState> main_window_state_;
  std::string contact_ = "https://plenicast.example/contact";
};

// How plugin hosts and the plugin manager reach a running core actor: each call
// posts to its mailbox and returns at once.
std::shared_ptr<CoreSink> make_core_sink(platform::actor::Address<CoreActor> core);

// A one-line description of a message for log records: kind, ends, request id
// and payload length, never the payload itself.
std::string message_summary(const common::Message& message);

}  // namespace plx::core
