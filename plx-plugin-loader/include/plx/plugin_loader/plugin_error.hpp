#pragma once
// The error value of plugin loading and of the calls into a version 2 plugin library.

#include <fmt/format.h>

#include <string>

namespace plx::plugin_loader {

enum class PluginErrorKind {
  LoadFailed,
  MetadataFailed,
  InitFailed,
  SendFailed,
  SetCallbackFailed,
  ShutdownFailed,
  UnsupportedAbi,
  NotApplicable,
  Panicked,
};

struct PluginError {
  PluginErrorKind kind;
  // The cause; empty (and not shown) for UnsupportedAbi and NotApplicable.
  std::string text;

  // Display form, for example "Failed to initialize plugin: plugin_init returned error code: -3".
  std::string message() const;

  friend bool operator==(const PluginError&, const PluginError&) = default;
};

}  // namespace plx::plugin_loader

template <>
struct fmt::formatter<plx::plugin_loader::PluginError> : fmt::formatter<std::string> {
  auto format(const plx::plugin_loader::PluginError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(error.message(), ctx);
  }
};
