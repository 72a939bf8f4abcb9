#pragma once
// Loading one plugin library: detect which binary interface it implements (version 2 is tried
// before version 3, so a library that exports both loads as version 2), load it through that
// interface and start its host actor on the actor system.
//
// Everything here runs on the actor thread; each operation is a coroutine of its executor.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <plx/platform/actor/actor_system.hpp>
#include <plx/plugin_loader/plugin_error.hpp>

#include "plx/core/plugin_host.hpp"

namespace plx::core {

using plugin_loader::PluginError;

// A library that has loaded and whose host actor has been started.
struct LoadedPlugin {
  PluginHostRef host;
  std::string physical_plugin_id;
  // The library's file name without its last extension; absent when that is not UTF-8.
  std::optional<std::string> plugin_name;
  std::uint32_t abi_version = 0;
};

// Where a loaded library's host runs and whom it tells. `core` may be null: the host then logs
// and drops what the library sends, and nothing is registered.
struct HostEnvironment {
  platform::actor::ActorSystem* system = nullptr;
  std::shared_ptr<CoreSink> core;
};

// What one load starts with. The host registers itself with `env.core` as the library's host
// under `physical_plugin_id` and `registered_name` before its first call into the library.
struct LoadRequest {
  std::filesystem::path dll_path;
  std::string physical_plugin_id;
  std::optional<std::string> registered_name;
  HostEnvironment env;
};

class LoaderStrategy {
 public:
  virtual ~LoaderStrategy() = default;
  virtual std::uint32_t abi_version() const = 0;
  // Opens the library (with the retry budget), looks for the interface's export, closes it again.
  virtual boost::asio::awaitable<bool> detect(std::filesystem::path dll_path) const = 0;
  virtual boost::asio::awaitable<std::expected<LoadedPlugin, PluginError>> load(LoadRequest request) const = 0;
};

class V2LoaderStrategy final : public LoaderStrategy {
 public:
  std::uint32_t abi_version() const override { return 2; }
  boost::asio::awaitable<bool> detect(std::filesystem::path dll_path) const override;
  boost::asio::awaitable<std::expected<LoadedPlugin, PluginError>> load(LoadRequest request) const override;
};

class V3LoaderStrategy final : public LoaderStrategy {
 public:
  std::uint32_t abi_version() const override { return 3; }
  boost::asio::awaitable<bool> detect(std::filesystem::path dll_path) const override;
  boost::asio::awaitable<std::expected<LoadedPlugin, PluginError>> load(LoadRequest request) const override;
};

class PluginLoaderRegistry {
 public:
  // The version 3 strategy followed by the version 2 strategy; detection walks them backwards.
  PluginLoaderRegistry();

  // NotApplicable for a ".exe" path (any letter case; nothing is opened), UnsupportedAbi when no
  // strategy detects the library, otherwise the chosen strategy's load result unchanged.
  boost::asio::awaitable<std::expected<LoadedPlugin, PluginError>> load_plugin(LoadRequest request) const;

  // The abi versions in registry order.
  std::vector<std::uint32_t> abi_versions() const;

 private:
  std::vector<std::unique_ptr<LoaderStrategy>> strategies_;
};

}  // namespace plx::core
