#pragma once
// The recorder's page commands: matched by exact name, each run as a task of
// the runtime; a failure replies its text.

#include <memory>

#include "plx/logging/level.hpp"
#include "plx/platform/shell/shell.hpp"
#include "plx/scribola/link/host_link.hpp"

namespace plx::scribola {

// The window shell's command handler; false for a name it does not know.
bool dispatch_plugin_command(const LinkContext& context, platform::shell::Invocation call);

// The log level a page trace names: trace, debug, warn and error in any case;
// everything else is info.
plx::log::Level frontend_level(std::string_view level);

}  // namespace plx::scribola
