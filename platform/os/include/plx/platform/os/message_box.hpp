#pragma once

#include <string_view>

namespace plx::platform::os {

enum class MessageIcon { info, warning, error };

// Shows a modal message dialog with `caption` as its title, `text` and one
// OK button, and returns when the user has closed it. Call it on the thread
// that runs (or will run) GTK. Without a display (GTK cannot be started) the
// caption and the text are written to standard error instead.
void show_message_box(std::string_view caption, std::string_view text, MessageIcon icon);

}  // namespace plx::platform::os
