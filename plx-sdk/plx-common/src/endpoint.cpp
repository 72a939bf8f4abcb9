/*
 * Converts message endpoints from and to text; a text that is not a reserved word becomes a plugin
 * id.
 */
#include "plx/common/endpoint.hpp"

namespace plx::common {

Source Source::from_text(std::string_view text) {
  if (text == "core") return core();
  return plugin(PluginId(std::string(text)));
}

Destination Destination::from_text(std::string_view text) {
  if (text == "core") return core();
  if (text == "broadcast") return broadcast();
  return plugin(PluginId(std::string(text)));
}

// For a plugin this is a view into id_, so it must not outlive the Destination.
std::string_view Destination::text() const noexcept {
  switch (kind_) {
    case Kind::Core: return "core";
    case Kind::Broadcast: return "broadcast";
    case Kind::Plugin: break;
  }
  return id_.value;
}

}  // namespace plx::common
