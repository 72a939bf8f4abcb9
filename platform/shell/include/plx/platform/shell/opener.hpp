#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace plx::platform::shell {

// Only web, mail and telephone links are handed to the system: any other
// scheme (file:, a custom handler) could start programs on the page's word.
bool is_openable_url(std::string_view url);

// Opens `url` with the user's default handler. Main thread.
std::expected<void, std::string> open_url(GtkWindow* parent, std::string_view url);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1
// over D-Bus); without one, opens the folder that holds it. The path must be
// absolute and exist. Main thread; the D-Bus call itself runs asynchronously.
std::expected<void, std::string> reveal_in_file_manager(GtkWindow* parent, const std::filesystem::path& path);

}  // namespace plx::platform::shell
