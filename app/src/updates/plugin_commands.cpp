/*
 * Implements the plugin commands that list, install, update and uninstall plugins. Each is a
 * coroutine that reads its arguments, works on the plugin folder, the saved constraints or the
 * registry, and returns either JSON or an error text. The listing commands send their result
 * through written, while the changing ones return null on success. Both install commands build a
 * context from the host and go through the same install function.
 */
#include "plx/app/updates/plugin_commands.hpp"

#include <utility>

#include "plx/app/updates/plugin_install.hpp"
#include "plx/app/updates/plugin_manager_rows.hpp"

namespace plx::app::plugin_commands {

namespace asio = boost::asio;

namespace {

// Turns a value into the command's JSON; if that conversion fails, its text becomes the command's
// error.
template <class T>
CommandResult written(const T& value) {
  auto page = PageJson::record(value);
  if (!page) return std::unexpected(std::move(page.error().text));
  return std::move(*page);
}

// A scan that fails counts as nothing installed.
std::vector<InstalledPlugin> installed_or_none(const CommandHost& host) {
  auto scanned = scan_plugin_dir(host.plugins_dir);
  return scanned ? std::move(*scanned) : std::vector<InstalledPlugin>{};
}

// Holds a reference across the await. That works because each caller keeps its Host parameter in
// its own coroutine frame until this finishes.
asio::awaitable<std::expected<std::vector<updater::PluginListItem>, std::string>> registry_list(
    const CommandHost& host) {
  const updater::RegistryClient client = host.registry.client();
  auto listed = co_await client.fetch_registry_plugins();
  if (!listed)
    co_return std::unexpected("Failed to list registry plugins: " + listed.error().message());
  co_return std::move(*listed);
}

PluginInstallContext install_context(const CommandHost& host) {
  return PluginInstallContext{{host.plugins_dir, host.plugin_changes},
                              host.registry,
                              host.app_state.core,
                              host.app_state.plugin_manager};
}

}  // namespace

asio::awaitable<CommandResult> list_registry_plugins(CommandArgs, Host host) {
  auto listed = co_await registry_list(*host);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return written(*listed);
}

// Here a failed scan is reported, where the commands using installed_or_none would show an empty
// list.
asio::awaitable<CommandResult> list_installed_plugins(CommandArgs, Host host) {
  auto scanned = scan_plugin_dir(host->plugins_dir);
  if (!scanned) co_return std::unexpected(std::move(scanned.error()));
  co_return written(*scanned);
}

// Joins registry, folder and saved constraints. The registry is required, so its failure fails the
// command, while a failed scan only makes plugins look not installed.
asio::awaitable<CommandResult> list_managed_plugins(CommandArgs, Host host) {
  auto listed = co_await registry_list(*host);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto installed = installed_or_none(*host);
  co_return written(managed_plugin_rows(*listed, installed,
                                        compute_update_targets(host->settings_dir, installed)));
}

// Works from the constraints saved on disk and does not ask the registry. Without a usable file
// the result is empty.
asio::awaitable<CommandResult> get_plugin_update_targets(CommandArgs, Host host) {
  co_return written(compute_update_targets(host->settings_dir, installed_or_none(*host)));
}

// No readable constraints or a failed scan gives an empty array instead of an error, so the caller
// can't tell these cases from having nothing to report.
asio::awaitable<CommandResult> get_plugin_constraint_status(CommandArgs, Host host) {
  auto cache = load_plugin_constraints(host->settings_dir);
  if (!cache) co_return nlohmann::json::array();
  auto scanned = scan_plugin_dir(host->plugins_dir);
  if (!scanned) co_return nlohmann::json::array();
  co_return written(constraint_statuses(*cache, *scanned));
}

// Arguments are read in the order id, version, channel, and the first bad one is the error
// returned. Nothing is installed before all three are read.
asio::awaitable<CommandResult> install_registry_plugin(CommandArgs args, Host host) {
  auto id = args.text("pluginId");
  if (!id) co_return std::unexpected(id.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  auto channel = args.text("channel");
  if (!channel) co_return std::unexpected(channel.error());
  // A local of this coroutine, so it outlives the awaited install.
  const PluginInstallContext context = install_context(*host);
  auto install = install_plugin_from_registry(context, std::move(*id), std::move(*version),
                                              std::move(*channel));
  if (auto done = co_await std::move(install); !done)
    co_return std::unexpected(std::move(done.error()));
  co_return nullptr;
}

// The whole list is parsed before the first install, so a malformed list changes nothing. With
// three updates where the second fails, the first stays installed and the third is not tried. The
// error text does not say how many went through, and an empty list succeeds.
asio::awaitable<CommandResult> apply_plugin_updates(CommandArgs args, Host host) {
  auto updates = args.records<PluginUpdateRequest>("updates");
  if (!updates) co_return std::unexpected(updates.error());
  const PluginInstallContext context = install_context(*host);
  // One after the other; the first failure ends the list, earlier installs stay.
  for (auto& update : *updates) {
    auto install = install_plugin_from_registry(
        context, std::move(update.id), std::move(update.version), std::move(update.channel));
    if (auto done = co_await std::move(install); !done)
      co_return std::unexpected(std::move(done.error()));
  }
  co_return nullptr;
}

asio::awaitable<CommandResult> uninstall_registry_plugin(CommandArgs args, Host host) {
  auto id = args.text("pluginId");
  if (!id) co_return std::unexpected(id.error());
  // Runs without awaiting, so the coroutine does not suspend during the removal.
  if (auto done = uninstall_plugin({host->plugins_dir, host->plugin_changes}, *id); !done)
    co_return std::unexpected(std::move(done.error()));
  co_return nullptr;
}

}  // namespace plx::app::plugin_commands
