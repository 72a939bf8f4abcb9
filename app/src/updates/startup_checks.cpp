/*
 * Checks the running host and the installed plugins against the registry at start-up, and tells
 * the page about updates. A detached thread runs both checks one after the other, after the wait
 * for the plugins to load. Fetching and announcing are kept apart from the two judging functions,
 * which work on their arguments alone. A failed check is logged and does not stop the start.
 */
#include "plx/app/updates/startup_checks.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <plx/logging/log.hpp>
#include <plx/updater/version_compare.hpp>
#include <thread>
#include <utility>

#include "plx/app/updates/plugin_constraints.hpp"
#include "plx/app/version.hpp"

namespace plx::app {

namespace asio = boost::asio;

namespace {

// Stand in for an installed plugin that does not state its channel or version; the version is low
// enough that a normal release counts as newer.
constexpr std::string_view default_plugin_channel = "stable";
constexpr std::string_view default_plugin_version = "0.0.0";

// Without a page, or if the record does not convert to JSON, the event is dropped silently.
void emit(const std::shared_ptr<PageSink>& page, std::string_view event, const auto& record) {
  if (!page) return;
  auto payload = PageJson::record(record);
  if (!payload) return;
  (void)page->try_emit(event, *payload);  // the window may already be gone
}

asio::awaitable<void> check_core(const StartupCheckInputs& in) {
  PLX_INFO(main_target, "core 制約チェックを開始");
  auto client = in.registry.client();
  auto fetched = co_await client.fetch_core_constraints(std::string(core_check_channel));
  if (!fetched) {
    PLX_WARN(main_target, "core 制約チェック: レジストリへの接続に失敗",
             log::field("error", fetched.error().message()));
    co_return;
  }
  const CoreVerdict verdict = judge_core_constraints(*fetched, product_version);
  if (!verdict.is_blocked && !verdict.below_min) {
    PLX_INFO(main_target, "core 制約チェック: 問題なし", log::field("version", product_version),
             log::field("channel", core_check_channel));
    co_return;
  }
  // A violation without a version to move to is just logged, since the page could offer the user
  // nothing.
  if (!verdict.update) {
    PLX_WARN(main_target, "core 制約違反だがアップデート先バージョンが存在しません",
             log::field("version", product_version), log::field("channel", core_check_channel));
    co_return;
  }
  PLX_WARN(main_target, "core 強制アップデートが必要です", log::field("current", product_version),
           log::field("target", verdict.update->target_version),
           log::field("channel", core_check_channel), log::field("is_blocked", verdict.is_blocked),
           log::field("below_min", verdict.below_min));
  // Stored before the event is sent, so a page that reacts to the event, or missed it, can find
  // the update already there.
  if (in.pending_core_update) in.pending_core_update->put(*verdict.update);
  emit(in.page, "core-update-required", *verdict.update);
}

asio::awaitable<void> check_plugins(const StartupCheckInputs& in) {
  PLX_INFO(main_target, "プラグインアップデートチェックを開始");
  auto client = in.registry.client();
  auto listed = co_await client.fetch_registry_plugins();
  if (!listed) {
    PLX_WARN(main_target, "アップデートチェック: レジストリへの接続に失敗",
             log::field("error", listed.error().message()));
    co_return;
  }
  // Saved before the plugins folder is scanned, so the fresh constraints are kept even when the
  // scan fails or no update is found.
  save_plugin_constraints(in.settings_dir, constraints_from_registry_list(*listed));
  auto installed = scan_plugin_dir(in.plugins_dir);
  if (!installed) {
    PLX_WARN(main_target, "アップデートチェック: インストール済みプラグインの取得に失敗",
             log::field("error", installed.error()));
    co_return;
  }
  auto updates = find_plugin_updates(*listed, *installed);
  if (updates.empty()) co_return;
  // The offer is announced once: a page that is not listening yet gets it when it starts to.
  auto announce = [page = in.page, updates = std::move(updates)] {
    emit(page, "plugin-update-available", updates);
  };
  // The callback may run long after this coroutine has ended, which is why it holds its own copy
  // of the page pointer and owns the updates. Without a listening gate the event goes out at once.
  if (in.page_listening) in.page_listening->when_open(std::move(announce));
  else announce();
}

}  // namespace

// A version is blocked on an exact text match, while the minimum is compared by version order.
// With minimum 1.2.0, a running 1.1.0 is below it and 1.2.0 is not; without a minimum nothing is.
// The target is set just for a violation, so an ordinary newer release gives no update here.
CoreVerdict judge_core_constraints(const updater::CoreConstraintInfo& info,
                                   std::string_view running_version) {
  CoreVerdict verdict;
  for (const auto& blocked : info.blocked_versions)
    verdict.is_blocked |= blocked.version == running_version;
  verdict.below_min =
      info.min_version && updater::compare_versions(running_version, *info.min_version) < 0;
  // The running build itself is no target: installing it again would bring
  // the same verdict, and a dialog the user cannot leave, at every start.
  if ((verdict.is_blocked || verdict.below_min) && info.latest && *info.latest != running_version)
    verdict.update = PendingCoreUpdate{*info.latest, std::string(core_check_channel),
                                       info.latest_sha256.value_or("")};
  return verdict;
}

// Gives an entry for each installed plugin whose channel offers a higher version than the
// installed one. Plugins the registry does not list are passed over.
std::vector<PluginUpdateInfo> find_plugin_updates(
    const std::vector<updater::PluginListItem>& registry,
    const std::vector<InstalledPlugin>& installed) {
  std::vector<PluginUpdateInfo> updates;
  for (const auto& plugin : installed) {
    const updater::PluginListItem* item = nullptr;
    for (const auto& candidate : registry) {
      if (candidate.id == plugin.id) {
        item = &candidate;
        break;
      }
    }
    if (item == nullptr) continue;
    const std::string channel = plugin.channel.value_or(std::string(default_plugin_channel));
    const std::string current = plugin.version.value_or(std::string(default_plugin_version));
    const auto target = channel_version(item->channels, channel);
    // This comes before the block and minimum tests: a blocked 1.2.0 gives no entry while its
    // channel offers 1.2.0 or lower, because there is nothing to move to.
    if (!target || updater::compare_versions(*target, current) <= 0) continue;

    const updater::BlockedVersion* blocked = nullptr;
    for (const auto& entry : item->blocked_versions) {
      if (entry.version == current && entry.channel == channel) {
        blocked = &entry;
        break;
      }
    }
    // The minimum belongs to the plugin's own channel; a minimum set for another channel does not
    // force this one.
    const auto minimum =
        item->min_version ? channel_version(*item->min_version, channel) : std::nullopt;
    const bool below_min = minimum && updater::compare_versions(current, *minimum) < 0;
    std::optional<std::string> reason;
    // The registry's reason for a block goes before the general text for a version below the
    // minimum. A block without a reason, on a version that meets the minimum, is forced with no
    // reason given.
    if (blocked != nullptr && blocked->reason) {
      reason = blocked->reason;
    } else if (below_min) {
      reason = std::string(below_minimum_reason);
    }
    const bool forced = blocked != nullptr || below_min;
    PLX_INFO(main_target, "アップデート対象プラグインを検出", log::field("id", plugin.id),
             log::field("current", current), log::field("new", *target),
             log::field("channel", channel), log::field("is_forced", forced));
    updates.push_back(
        {plugin.id, item->name, current, *target, channel, forced, std::move(reason)});
  }
  return updates;
}

// Takes the inputs by value, so the frame keeps them alive for both checks, which hold references.
// The wait blocks the calling thread, not just the coroutine, so this must not run on a thread
// that has other work.
asio::awaitable<void> run_startup_checks(StartupCheckInputs inputs) {
  // Either true or closed: the check runs in both cases.
  if (inputs.plugins_loaded) inputs.plugins_loaded->wait_until_set();
  // Each check has its own handler, so an exception in the core check does not keep the plugin
  // check from running.
  try {
    co_await check_core(inputs);
  } catch (const std::exception& e) {
    PLX_WARN(main_target, "core 制約チェック: レジストリへの接続に失敗",
             log::field("error", std::string(e.what())));
  }
  try {
    co_await check_plugins(inputs);
  } catch (const std::exception& e) {
    PLX_WARN(main_target, "アップデートチェック: レジストリへの接続に失敗",
             log::field("error", std::string(e.what())));
  }
}

// Returns at once, and nobody joins the thread: whatever the inputs refer to must stay valid until
// the checks are done. The lambda is `mutable` so that it can move the inputs on.
void start_startup_check_thread(StartupCheckInputs inputs) {
  std::thread([inputs = std::move(inputs)]() mutable {
    // Background work: this thread, and the registry clients' threads that it
    // starts (they inherit it), yield to the window and the page while both start.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // An exception that left the thread function would end the whole process.
    try {
      asio::io_context runtime;
      asio::co_spawn(runtime, run_startup_checks(std::move(inputs)), asio::detached);
      // Runs the coroutine on this thread and returns when no work is left, which also ends the
      // thread.
      runtime.run();
    } catch (const std::exception& e) {
      PLX_ERROR(main_target, "Failed to build the start-up check runtime",
                log::field("error", std::string(e.what())));
    }
  }).detach();
}

}  // namespace plx::app
