#pragma once

// What the program's shell side needs of the core: the window state it keeps
// for the plugins, the shutdown of every plugin, the list of greeted plugins
// and the delivery of the page's own messages. The window, the exit path and
// the command dispatcher talk to the core only through this interface; the
// running program uses the adapter over the core actor's address.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <plx/common/message.hpp>
#include <plx/core/core_actor.hpp>
#include <plx/core/plugin_manager.hpp>
#include <plx/platform/actor/address.hpp>
#include <plx/platform/actor/reply.hpp>

namespace plx::app {

// The main window's outer rectangle (frame included) in physical pixels, as
// the core hands it to the plugins.
using MainWindowState = common::MainWindowState;

class CoreHandle {
 public:
  virtual ~CoreHandle() = default;

  // Hands the window's new state to the core without waiting; dropped
  // silently once the core has stopped.
  virtual void post_window_state(const MainWindowState& state) = 0;

  // Asks the core to shut every plugin down and waits for its answer, at most
  // `limit`: mailbox_closed when the core has stopped, timed_out when the
  // answer did not come in time.
  virtual boost::asio::awaitable<platform::actor::RequestResult<void>> shutdown_all_plugins(
      std::chrono::steady_clock::duration limit) = 0;

  // The logical plugins that have greeted the core, in the core's order (by
  // the library that registered them).
  virtual boost::asio::awaitable<platform::actor::RequestResult<std::vector<core::LogicalPluginInfo>>> plugins() = 0;

  // Hands one message of the page to the core and waits for its answer: a
  // reply message or the core's error text.
  virtual boost::asio::awaitable<platform::actor::RequestResult<core::MessageOutcome>> page_message(
      common::Message message) = 0;

  // The connection list and its changes, as the page's connection commands
  // ask for them; each waits for the core's answer without a limit.
  template <class T>
  using Answer = boost::asio::awaitable<platform::actor::RequestResult<T>>;
  virtual Answer<std::vector<core::Connection>> connections() = 0;
  virtual Answer<std::vector<core::SiteEntry>> sites() = 0;
  virtual Answer<std::vector<core::BrowserEntry>> browsers() = 0;
  virtual Answer<core::Outcome> remove_connection(common::Uuid id) = 0;
  virtual Answer<core::Outcome> rename_connection(common::Uuid id, std::string name) = 0;
  virtual Answer<core::Outcome> reorder_connections(std::vector<common::Uuid> ids) = 0;
  virtual Answer<core::Outcome> set_connection_site(common::Uuid id, std::string site_id) = 0;
  virtual Answer<void> update_connection_settings(core::UpdateConnectionSettings settings) = 0;

  // Asks the core to scan the plugins folder with the shared plugin manager
  // and load every plugin new to this run; answers when the scan has ended,
  // mailbox_closed when the core has stopped.
  virtual Answer<void> rescan_plugins(std::filesystem::path plugins_dir,
                                      std::shared_ptr<core::PluginManager> plugin_manager) = 0;

  // Asks the core which site reads `url` and waits at most `limit`: the
  // site id or none, timed_out when the answer did not come in time,
  // mailbox_closed when the core dropped the question.
  virtual Answer<std::optional<std::string>> detect_url(std::string url, std::chrono::steady_clock::duration limit) = 0;
};

// The handle of a running core actor.
std::shared_ptr<CoreHandle> make_core_handle(platform::actor::Address<core::CoreActor> core);

}  // namespace plx::app
