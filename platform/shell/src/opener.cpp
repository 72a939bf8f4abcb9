/*
 * Opens links in the system's handler and shows files in the file manager. Links pass through
 * is_openable_url, which admits a short list of schemes, before GTK launches them. Revealing a
 * file asks the desktop's file manager over D-Bus to select it and falls back to opening the
 * containing folder when that call cannot be made or fails.
 */
#include "plx/platform/shell/opener.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace plx::platform::shell {
namespace {

// Returns an empty string when there is no colon, which matches none of the accepted schemes.
std::string lower_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

// The bytes are compared as unsigned, so those of multi-byte UTF-8 characters (0x80 and up) do not
// count as control characters.
bool has_control_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::expected<void, std::string> open_folder_of(const std::filesystem::path& path) {
    // A folder is opened itself; for a file it is the folder that holds it.
    const std::filesystem::path folder = std::filesystem::is_directory(path) ? path : path.parent_path();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::unexpected(fmt::format("cannot name {} as a URI", folder.string()));
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!ok) {
        // The text is copied before g_clear_error frees the error it belongs to.
        std::string message = error ? error->message : "no program opens folders";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return {};
}

// Keeps the path for the fallback while the D-Bus call is under way.
struct RevealRequest {
    std::filesystem::path path;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the request allocated in reveal_in_file_manager, so it is freed on both ways out.
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;
    }
    // The caller has long had its answer by now, so the error is dropped and the folder is opened
    // instead.
    g_clear_error(&error);
    (void)open_folder_of(request->path);
}

}  // namespace

bool is_openable_url(std::string_view url) {
    if (has_control_characters(url)) return false;
    const std::string scheme = lower_scheme(url);
    if (scheme == "http" || scheme == "https") return url.substr(scheme.size()).starts_with("://") && url.size() > scheme.size() + 3;
    return (scheme == "mailto" || scheme == "tel") && url.size() > scheme.size() + 1;
}

std::expected<void, std::string> open_url(GtkWindow* parent, std::string_view url) {
    if (!is_openable_url(url)) return std::unexpected(fmt::format("refusing to open {}", url));
    GError* error = nullptr;
    // GTK needs a terminated string, which a string_view does not promise.
    const std::string text(url);
    if (!gtk_show_uri_on_window(parent, text.c_str(), GDK_CURRENT_TIME, &error)) {
        std::string message = error ? error->message : "no program opens this link";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return {};
}

std::expected<void, std::string> reveal_in_file_manager(GtkWindow*, const std::filesystem::path& path) {
    if (!path.is_absolute() || has_control_characters(path.native())) {
        return std::unexpected(fmt::format("not an absolute path: {}", path.string()));
    }
    std::error_code ec;
    // With the error code overload a path that cannot be examined also counts as not existing, and
    // nothing is thrown.
    if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format("{} does not exist", path.string()));

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (bus == nullptr || uri == nullptr) {
        g_free(uri);
        if (bus) g_object_unref(bus);
        return open_folder_of(path);
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    g_free(uri);
    // The call is asynchronous with a limit of 5000 ms. Success returned below therefore means
    // that the request was sent, not that a window has appeared.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_done, new RevealRequest{path});
    g_object_unref(bus);
    return {};
}

}  // namespace plx::platform::shell
