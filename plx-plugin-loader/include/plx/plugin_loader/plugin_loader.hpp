#pragma once
// Version 2 plugin libraries: five C exports, each returning a signed 32-bit status (0 = success),
// and one host callback through which the plugin sends NUL-terminated JSON texts.
//
//   int32_t plugin_set_callback(void (*callback)(const char* message_json, void* user_data),
//                               void* user_data);
//   int32_t plugin_init(void* reserved);          // the host passes null
//   int32_t plugin_on_loaded(void);
//   int32_t plugin_send_message(const char* message_json);
//   int32_t plugin_shutdown(void);
//
// Every call is made on the actor thread, one at a time. The callback may run on any plugin thread
// from plugin_set_callback until plugin_shutdown has returned.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "plx/plugin_loader/callback_context.hpp"
#include "plx/plugin_loader/plugin_error.hpp"
#include "plx/plugin_loader/shared_library.hpp"

namespace plx::plugin_loader {

inline constexpr const char* kPluginLoaderLogTarget = "plx::plugin_loader::PluginLoader";

class PluginLoader {
 public:
  // Opens the library (with the retry budget) and checks its five exports.
  static boost::asio::awaitable<std::expected<PluginLoader, PluginError>> load(
      std::filesystem::path dll_path);

  PluginLoader(PluginLoader&&) noexcept = default;
  PluginLoader& operator=(PluginLoader&&) = delete;
  ~PluginLoader();

  // Checks that all five exports are present; the first missing one decides the error.
  std::expected<void, PluginError> resolve_exports() const;

  // Hands the plugin the host callback; from now on the plugin's texts reach `sink`. The library
  // stays mapped for the rest of the process from this call on.
  std::expected<void, PluginError> set_callback(MessageSink sink);
  std::expected<void, PluginError> init();
  std::expected<void, PluginError> on_loaded();
  // `json` is one message text without a terminating NUL; it may not hold a NUL byte.
  std::expected<void, PluginError> send_message(std::string_view json);
  // Calls plugin_shutdown the first time only; later calls succeed without reaching the plugin.
  std::expected<void, PluginError> shutdown();
  bool shut_down() const noexcept { return shut_down_; }

  const std::filesystem::path& path() const noexcept { return library_.path(); }

 private:
  explicit PluginLoader(SharedLibrary library) : library_(std::move(library)) {}

  SharedLibrary library_;
  std::shared_ptr<CallbackContext> context_;
  bool shut_down_ = false;
};

}  // namespace plx::plugin_loader
