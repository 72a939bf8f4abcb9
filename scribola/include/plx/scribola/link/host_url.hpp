#pragma once
// Where the recorder finds the host, from PLX_WEBSOCKET_URL. The variable's
// presence means the host started the recorder as its plugin: the window
// then stays hidden and off the taskbar until the host asks for it.

#include <string>
#include <string_view>

namespace plx::scribola {

inline constexpr std::string_view kDefaultHostUrl = "ws://localhost:28901";

struct HostUrlChoice {
  std::string url;
  bool started_as_plugin = false;  // the window waits for show-plugin-window
};

// `value` is the variable's value, null when it is not set. A value that is
// UTF-8 is used as it is (the empty text too; an unusable URL only makes the
// link's attempts fail); one that is not counts as no value.
HostUrlChoice choose_host_url(const char* value);

}  // namespace plx::scribola
