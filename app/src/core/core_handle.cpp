#include "plx/app/core/core_handle.hpp"

namespace plx::app {

namespace actor = platform::actor;

namespace {

class CoreActorHandle final : public CoreHandle {
 public:
  explicit CoreActorHandle(actor::Address<core::CoreActor> core) : core_(std::move(core)) {}

  void post_window_state(const MainWindowState& s) override {
    core_.post(core::MainWindowStateChanged{s});
  }

  boost::asio::awaitable<actor::RequestResult<void>> shutdown_all_plugins(
      std::chrono::steady_clock::duration limit) override {
    co_return co_await core_.request(core::ShutdownAllPlugins{}, limit);
  }

  boost::asio::awaitable<actor::RequestResult<std::vector<core::LogicalPluginInfo>>> plugins() override {
    co_return co_await core_.request(core::GetPlugins{});
  }

  boost::asio::awaitable<actor::RequestResult<core::MessageOutcome>> page_message(common::Message message) override {
    // Built outside the awaiting expression: GCC 12 destroys an argument
    // object made inside a co_await expression twice.
    auto answer = core_.request(core::UiMessage{std::move(message)});
    co_return co_await std::move(answer);
  }

  Answer<std::vector<core::Connection>> connections() override { return ask(core::GetConnections{}); }
  Answer<std::vector<core::SiteEntry>> sites() override { return ask(core::GetSites{}); }
  Answer<std::vector<core::BrowserEntry>> browsers() override { return ask(core::GetBrowsers{}); }
  Answer<core::Outcome> remove_connection(common::Uuid id) override { return ask(core::RemoveConnection{id}); }
  Answer<core::Outcome> rename_connection(common::Uuid id, std::string name) override {
    return ask(core::RenameConnection{std::move(name), id});
  }
  Answer<core::Outcome> reorder_connections(std::vector<common::Uuid> ids) override {
    return ask(core::ReorderConnections{std::move(ids)});
  }
  Answer<core::Outcome> set_connection_site(common::Uuid id, std::string site_id) override {
    return ask(core::SetConnectionSite{std::move(site_id), id});
  }
  Answer<void> update_connection_settings(core::UpdateConnectionSettings settings) override {
    return ask(std::move(settings));
  }

  Answer<void> rescan_plugins(std::filesystem::path plugins_dir,
                              std::shared_ptr<core::PluginManager> plugin_manager) override {
    return ask(core::RescanPlugins{std::move(plugins_dir), std::move(plugin_manager)});
  }

  Answer<std::optional<std::string>> detect_url(std::string url, std::chrono::steady_clock::duration limit) override {
    // Posted, not requested: the core answers through the slot when its URL
    // check ends, which may be long after this wait has given up. A closed
    // mailbox drops the message and with it the slot.
    auto [slot, pending] = actor::make_reply_pair<std::optional<std::string>>();
    core_.post(core::DetectUrl{std::move(url), std::move(slot)});
    auto answer = pending.wait(limit);
    co_return co_await std::move(answer);
  }

 private:
  // The request is queued when it is made, in call order; the caller awaits
  // the answer.
  template <class M>
  Answer<actor::reply_type_t<M>> ask(M message) {
    return core_.request(std::move(message));
  }

  actor::Address<core::CoreActor> core_;
};

}  // namespace

std::shared_ptr<CoreHandle> make_core_handle(actor::Address<core::CoreActor> core) {
  return std::make_shared<CoreActorHandle>(std::move(core));
}

}  // namespace plx::app
