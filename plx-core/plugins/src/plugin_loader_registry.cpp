/*
 * Decides which plugin ABI a library speaks and starts the matching host actor for it. load_plugin
 * asks each strategy in turn to detect the library, and the first that accepts it does the
 * loading: it opens the library, wraps the loader in a host actor and posts the start message. A
 * returned LoadedPlugin therefore means that the host exists, not that the plugin's own start has
 * succeeded, since that runs later on the actor. Failures come back as a PluginError whose kind
 * tells the caller how loudly to report them.
 */
#include "plx/core/plugin_loader_registry.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <plx/common/utf8.hpp>
#include <plx/common/uuid.hpp>
#include <plx/plugin_loader/plugin_loader.hpp>
#include <plx/plugin_loader_v3/plugin_loader_v3.hpp>

#include "host_support.hpp"
#include "plugin_host_actor.hpp"
#include "plugin_host_actor_v3.hpp"
#include "plx/core/abi_detection.hpp"
#include "plx/core/library_open.hpp"
#include "plx/core/plugin_manifest.hpp"
#include "plx/logging/log.hpp"

namespace plx::core {

namespace fs = std::filesystem;
using plx::log::field;
using plugin_loader::PluginErrorKind;

namespace {

// A stem that is not valid UTF-8 gives no name instead of a damaged one; the load goes on without
// it.
std::optional<std::string> file_stem_name(const fs::path& path) {
  std::string stem = path.stem().string();
  if (!common::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// The length test comes first because the loop indexes kExe by position in the extension. Case is
// ignored for ASCII letters, so ".EXE" and ".Exe" match as well.
bool is_exe_path(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() != 4 || !common::is_valid_utf8(extension)) return false;
  static constexpr std::string_view kExe = ".exe";
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExe[i]) return false;
  }
  return true;
}

// Creates the host actor, gives it its own handle and the registration name, and returns the
// handle. The start message is the first in the host's mailbox, so nothing reaches the library
// before the host has registered it with the core.
template <class Host>
PluginHostRef start_host(Host host, const LoadRequest& request, std::uint32_t abi_version) {
  // The address is copied into the handle and then used for the post, so the handle exists before
  // the start message that carries it.
  auto address = request.env.system->start_actor(std::move(host));
  auto ref = std::make_shared<detail::ActorHostRef<Host>>(address, request.physical_plugin_id, abi_version);
  address.post(detail::StartHost{ref, request.registered_name});
  return ref;
}

}  // namespace

boost::asio::awaitable<bool> V2LoaderStrategy::detect(fs::path dll_path) const {
  return detect_abi(kV2Probe, std::move(dll_path));
}

boost::asio::awaitable<bool> V3LoaderStrategy::detect(fs::path dll_path) const {
  return detect_abi(kV3Probe, std::move(dll_path));
}

boost::asio::awaitable<std::expected<LoadedPlugin, PluginError>> V2LoaderStrategy::load(LoadRequest request) const {
  auto loaded = co_await plugin_loader::PluginLoader::load(request.dll_path);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto plugin_name = file_stem_name(request.dll_path);
  PLX_INFO(kV2Probe.log_target, "Loading v2 plugin", field("physical_plugin_id", request.physical_plugin_id),
           field("plugin_name", plugin_name.value_or("<none>")));
  auto loader = std::make_shared<plugin_loader::PluginLoader>(std::move(*loaded));
  auto host = start_host(PluginHostActor(request.physical_plugin_id, std::move(loader), request.env.core), request, 2);
  // The id is moved only now: the host and its handle were given copies above, and the log line
  // needed it too.
  co_return LoadedPlugin{std::move(host), std::move(request.physical_plugin_id), std::move(plugin_name), 2};
}

boost::asio::awaitable<std::expected<LoadedPlugin, PluginError>> V3LoaderStrategy::load(LoadRequest request) const {
  auto loaded = co_await plugin_loader_v3::PluginLoaderV3::load(request.dll_path);
  // The version 3 loader has its own error type; only its text is kept, under the general
  // LoadFailed kind.
  if (!loaded) co_return std::unexpected(PluginError{PluginErrorKind::LoadFailed, loaded.error().message()});
  // A new random identity is made for each load, so it differs from one run to the next and cannot
  // serve as a lasting key. The physical plugin id stays separate from it.
  const common::Uuid plugin_id = common::Uuid::new_v4();
  auto plugin_name = file_stem_name(request.dll_path);
  PLX_INFO(kV3Probe.log_target, "Loading v3 plugin", field("physical_plugin_id", request.physical_plugin_id),
           field("plugin_id", plugin_id.to_string()), field("plugin_name", plugin_name.value_or("<none>")));
  auto loader = std::make_shared<plugin_loader_v3::PluginLoaderV3>(std::move(*loaded));
  auto host = start_host(
      PhysicalPluginHostActorV3(request.physical_plugin_id, plugin_id, std::move(loader), request.env.core), request,
      3);
  co_return LoadedPlugin{std::move(host), std::move(request.physical_plugin_id), std::move(plugin_name), 3};
}

// The order here sets the precedence: load_plugin walks the list backwards, so a strategy added at
// the end is asked before the others.
PluginLoaderRegistry::PluginLoaderRegistry() {
  strategies_.push_back(std::make_unique<V3LoaderStrategy>());
  strategies_.push_back(std::make_unique<V2LoaderStrategy>());
}

// Lists the versions in registration order, the reverse of the order in which load_plugin tries
// them.
std::vector<std::uint32_t> PluginLoaderRegistry::abi_versions() const {
  std::vector<std::uint32_t> versions;
  for (const auto& strategy : strategies_) versions.push_back(strategy->abi_version());
  return versions;
}

boost::asio::awaitable<std::expected<LoadedPlugin, PluginError>> PluginLoaderRegistry::load_plugin(
    LoadRequest request) const {
  plx::log::Span span(plx::log::Level::info, kRegistryLogTarget, "plugin_load");
  const std::string shown = request.dll_path.string();
  if (is_exe_path(request.dll_path)) {
    PLX_DEBUG(kRegistryLogTarget, ".exe は DLL ローダー対象外のためスキップ", field("dll_path", shown));
    // A kind of its own, so that PluginManager can pass over executables without logging a failed
    // load.
    co_return std::unexpected(PluginError{PluginErrorKind::NotApplicable, {}});
  }
  // start_host dereferences the system pointer, so a null one has to be refused before any
  // strategy gets to load.
  if (request.env.system == nullptr) {
    co_return std::unexpected(PluginError{PluginErrorKind::LoadFailed, "no actor system to run the plugin host"});
  }
  // The last registered strategy is asked first: version 2 wins over version 3.
  for (auto it = strategies_.rbegin(); it != strategies_.rend(); ++it) {
    const LoaderStrategy& strategy = **it;
    // The path is copied for each probe because the request must stay whole until a strategy
    // accepts it.
    if (!co_await strategy.detect(request.dll_path)) continue;
    PLX_DEBUG(kRegistryLogTarget, "Detected plugin ABI version", field("abi_version", strategy.abi_version()),
              field("dll_path", shown));
    // Made before it is awaited: GCC 12 destroys argument objects of a co_await expression twice.
    auto load = strategy.load(std::move(request));
    // Detection is final. The request has been moved into this strategy, so if its load fails, the
    // error is returned and no other strategy is tried.
    co_return co_await std::move(load);
  }
  PLX_ERROR(kRegistryLogTarget, "No compatible loader strategy found for plugin (tried all registered ABI versions)",
            field("dll_path", shown), field("tried_abi_versions", fmt::format("{}", abi_versions())));
  // Reached only when every strategy declined. The manager's ZIP pass answers this kind with a
  // longer hint about the cache.
  co_return std::unexpected(PluginError{PluginErrorKind::UnsupportedAbi, {}});
}

}  // namespace plx::core
