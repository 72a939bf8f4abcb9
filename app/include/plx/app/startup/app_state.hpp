#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <plx/core/plugin_manager.hpp>

#include "plx/app/comments/comment_store.hpp"
#include "plx/app/core/core_handle.hpp"
#include "plx/app/page_json.hpp"
#include "plx/app/startup/page_listening.hpp"
#include "plx/app/updates/pending_core_update.hpp"
#include "plx/app/startup/signals.hpp"

namespace plx::app {

class CommentListEvents;

// The shared application state that the actor thread builds and hands to the
// main thread; the commands reach the core through it.
struct AppState {
  std::shared_ptr<CoreHandle> core;
  // Scans of the plugin manager never overlap (it queues them itself); it is
  // used on the actor thread only, so the other threads only hand it on.
  std::shared_ptr<core::PluginManager> plugin_manager;
  std::shared_ptr<SharedCommentStore> comment_store;
  std::shared_ptr<SharedSlot<PendingCoreUpdate>> pending_core_update;
  // Opened by the page's `get_pending_core_update`; holds the start-up
  // check's plugin offer and the comment list's events until then.
  std::shared_ptr<PageListening> page_listening;
  // The events of the page's comment list, held until the page listens; the
  // page's own notice rows take their place among them.
  std::shared_ptr<CommentListEvents> comment_list;
};

// Delivers page events; the window shell's handle behind an interface, so
// that code off the main thread can reach the page once the window exists.
// A written payload reaches the page as its text stands.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void emit(std::string_view event, const PageJson& payload) = 0;
  // As emit, with the shell's error text when the event could not be delivered.
  virtual std::expected<void, std::string> try_emit(std::string_view event, const PageJson& payload) {
    emit(event, payload);
    return {};
  }
  // Asks the window shell to end the application through its normal shutdown.
  virtual void request_exit(int /*code*/) {}
};

using PageHandleSlot = SharedSlot<std::shared_ptr<PageSink>>;

}  // namespace plx::app
