#pragma once

// Installing a plugin from the registry, which is also how an installed one
// is updated: the wanted version is looked up, downloaded into a private
// folder, verified, copied into the plugins folder, verified again and
// renamed over P/ID.zip in one step; every other form of the plugin is
// retired, and the core is asked to load what is new. A plugin that is
// running keeps its old instance until the host exits. Uninstalling removes
// the package, the folder and the cache, or, while files are in use, moves
// or marks them for the next start. Logs go to "plx::main".

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "plx/app/core/core_handle.hpp"
#include "plx/app/updates/folder_ops.hpp"
#include "plx/app/updates/plugin_changes.hpp"
#include "plx/app/updates/registry_access.hpp"

namespace plx::app {

using PluginChangeResult = std::expected<void, std::string>;

struct PluginFolderAccess {
  std::filesystem::path plugins_dir;
  std::shared_ptr<PluginChanges> changes;
  FolderOps* ops = &system_folder_ops();
};

struct PluginInstallContext {
  PluginFolderAccess folder;
  RegistryAccess registry;
  std::shared_ptr<CoreHandle> core;
  std::shared_ptr<core::PluginManager> plugin_manager;
  // Where the install's private download folder is made; empty: the
  // program's private temporary folder.
  std::filesystem::path temp_base{};
};

boost::asio::awaitable<PluginChangeResult> install_plugin_from_registry(
    const PluginInstallContext& context, std::string id, std::string version, std::string channel);

PluginChangeResult uninstall_plugin(const PluginFolderAccess& folder, const std::string& id);

}  // namespace plx::app
