/*
 * Builds the display text of a plugin error by putting a fixed prefix for its kind before the
 * stored cause.
 */
#include "plx/plugin_loader/plugin_error.hpp"

namespace plx::plugin_loader {

std::string PluginError::message() const {
  switch (kind) {
    case PluginErrorKind::LoadFailed:
      return "Failed to load plugin DLL: " + text;
    case PluginErrorKind::MetadataFailed:
      return "Failed to get metadata: " + text;
    case PluginErrorKind::InitFailed:
      return "Failed to initialize plugin: " + text;
    case PluginErrorKind::SendFailed:
      return "Failed to send message: " + text;
    case PluginErrorKind::SetCallbackFailed:
      return "Failed to set callback: " + text;
    case PluginErrorKind::ShutdownFailed:
      return "Failed to shutdown plugin: " + text;
    case PluginErrorKind::UnsupportedAbi:
      // This kind and the next return fixed sentences, so a cause stored in text would not be
      // shown.
      return "Unsupported ABI version";
    case PluginErrorKind::NotApplicable:
      return "Not applicable for DLL loader";
    case PluginErrorKind::Panicked:
      return "Plugin panicked: " + text;
  }
  // Reached only when kind holds a value outside the enumerators.
  return text;
}

}  // namespace plx::plugin_loader
