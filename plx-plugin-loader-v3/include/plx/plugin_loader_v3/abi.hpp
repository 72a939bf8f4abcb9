#pragma once
// Memory layout shared with version 3 plugin libraries (x86-64, little-endian).
//
//   PluginV3* create_plugin_v3(void);   // the library's single export; null: creation failed
//
// The plugin owns the object; the host writes `plugin_id` and `host` before calling on_loaded and
// never frees the object. The host block belongs to the host and keeps its address while the
// library can call back.

#include <cstddef>
#include <cstdint>

namespace plx::plugin_loader_v3 {

struct HostApiV3;
struct PluginV3;

extern "C" {
using HostCallbackV3 = std::int32_t(HostApiV3* host, const std::uint8_t* json, std::size_t len);
using OnLoadedFn = std::int32_t(PluginV3* plugin);
using OnMessageFn = std::int32_t(PluginV3* plugin, const std::uint8_t* json, std::size_t len);
using OnShutdownFn = std::int32_t(PluginV3* plugin);
using CreatePluginV3Fn = PluginV3*();
}

inline constexpr std::uint32_t kAbiVersion = 3;
// Status a plugin returns when it caught a runtime failure (such as a panic) inside a call.
inline constexpr std::int32_t kRuntimeFailureStatus = -2;

struct HostApiV3 {
  std::uint32_t abi_version;
  HostCallbackV3* callback;
  // Read by plugin threads while the host may clear it: access through std::atomic_ref only.
  void* user_data;
};

struct PluginV3 {
  std::uint32_t plugin_word;  // the plugin's own; never touched by the host
  std::uint8_t plugin_id[16];
  HostApiV3* host;
  OnLoadedFn* on_loaded;
  OnMessageFn* on_message;
  OnShutdownFn* on_shutdown;
};

static_assert(offsetof(HostApiV3, abi_version) == 0);
static_assert(offsetof(HostApiV3, callback) == 8);
static_assert(offsetof(HostApiV3, user_data) == 16);
static_assert(offsetof(PluginV3, plugin_id) == 4);
static_assert(offsetof(PluginV3, host) == 24);
static_assert(offsetof(PluginV3, on_loaded) == 32);
static_assert(offsetof(PluginV3, on_message) == 40);
static_assert(offsetof(PluginV3, on_shutdown) == 48);

}  // namespace plx::plugin_loader_v3
