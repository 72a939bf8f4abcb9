#pragma once
// Version 3 plugin libraries: one factory export returning a plugin object with three entry
// points; the plugin calls back through a host block whose address the host writes into it.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plx/plugin_loader/callback_context.hpp"
#include "plx/plugin_loader/shared_library.hpp"
#include "plx/plugin_loader_v3/abi.hpp"

namespace plx::plugin_loader_v3 {

inline constexpr const char* kPluginLoaderV3LogTarget = "plx::plugin_loader_v3::PluginLoaderV3";

enum class PluginErrorV3Kind { LoadFailed, SymbolNotFound, CreationFailed };

struct PluginErrorV3 {
  PluginErrorV3Kind kind;
  std::string text;  // empty for CreationFailed

  // "Failed to load plugin DLL: {}", "Symbol not found: {}" or "Plugin creation failed".
  std::string message() const;

  friend bool operator==(const PluginErrorV3&, const PluginErrorV3&) = default;
};

using PluginIdBytes = std::array<std::uint8_t, 16>;

struct StartResult {
  // The identity as read back from the object after writing it.
  PluginIdBytes written_plugin_id;
  // The status returned by on_loaded.
  std::int32_t on_loaded_status;
};

class PluginLoaderV3 {
 public:
  // Opens the library (with the retry budget), looks up create_plugin_v3 and calls it once.
  static boost::asio::awaitable<std::expected<PluginLoaderV3, PluginErrorV3>> load(
      std::filesystem::path dll_path);

  PluginLoaderV3(PluginLoaderV3&&) noexcept = default;
  PluginLoaderV3& operator=(PluginLoaderV3&&) = delete;
  ~PluginLoaderV3();

  // Attaches `sink` as the block's user data, writes `plugin_id` and the block's address into the
  // object, then calls on_loaded. From then on the plugin's texts reach `sink`; a text that `sink`
  // refuses gets status -1 back.
  StartResult start(const PluginIdBytes& plugin_id, plx::plugin_loader::MessageSink sink);
  // Calls on_message with exactly the text's bytes (no terminating NUL is counted).
  std::int32_t send_message(std::string_view json);
  // Calls on_shutdown the first time only; nullopt when it was called before.
  std::optional<std::int32_t> shutdown();
  bool shut_down() const noexcept { return shut_down_; }
  // Clears the block's user data and detaches the sink; callbacks from now on get -1. Waits for
  // callbacks in progress, so none reaches the sink afterwards.
  void detach();

  PluginV3* plugin() const noexcept { return plugin_; }
  const HostApiV3* host_api() const noexcept;

 private:
  struct HostBlock;
  PluginLoaderV3(plx::plugin_loader::SharedLibrary library, PluginV3* plugin);

  plx::plugin_loader::SharedLibrary library_;
  PluginV3* plugin_;
  std::shared_ptr<HostBlock> block_;
  bool shut_down_ = false;
};

}  // namespace plx::plugin_loader_v3
