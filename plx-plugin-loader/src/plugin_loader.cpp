/*
 * Drives a version 2 plugin through its C exports and turns missing symbols and nonzero statuses
 * into PluginError values. Loading opens the library with retries and checks the exports; each
 * later call looks its export up again through call_export. Texts travel the other way through
 * plx_v2_host_callback, which finds the CallbackContext in its user data and delivers to the sink.
 * The plugin holds that context as a raw pointer, so contexts are detached and kept alive rather
 * than freed once the library is pinned.
 */
#include "plx/plugin_loader/plugin_loader.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "plx/logging/log.hpp"
#include "plx/plugin_loader/open_retry.hpp"

namespace plx::plugin_loader {
namespace {

using HostCallback = void(const char* message_json, void* user_data);
using SetCallbackFn = std::int32_t(HostCallback* callback, void* user_data);
using InitFn = std::int32_t(void* reserved);
using NoArgFn = std::int32_t();
using SendFn = std::int32_t(const char* message_json);

constexpr const char* kHostLogTarget = "plx::core::PluginHostActor";

// The plugin gets no word on whether its text was accepted: the callback returns void, so
// deliver()'s result is dropped.
extern "C" void plx_v2_host_callback(const char* message_json, void* user_data) {
  // Both pointers are checked first because building a std::string from null, or calling through a
  // null context, is undefined behaviour.
  if (message_json == nullptr || user_data == nullptr) {
    PLX_ERROR(kHostLogTarget, "callback_fn received null pointer",
               plx::log::field("message_json_null", message_json == nullptr),
               plx::log::field("userdata_null", user_data == nullptr));
    return;
  }
  // The plugin may free or reuse its buffer as soon as we return, so the text is copied here.
  static_cast<const CallbackContext*>(user_data)->deliver(std::string(message_json));
}

PluginError missing(PluginErrorKind kind, const LibraryError& error) {
  return {kind, "Symbol not found: " + error.message};
}

// For example, plugin_init returning -3 gives the text "plugin_init returned error code: -3".
PluginError status_error(PluginErrorKind kind, const char* export_name, std::int32_t status) {
  return {kind, fmt::format("{} returned error code: {}", export_name, status)};
}

// Looks `name` up again (no export address is kept) and calls it with `args`.
template <class Fn, class... Args>
std::expected<void, PluginError> call_export(const SharedLibrary& library, const char* name,
                                             PluginErrorKind kind, Args... args) {
  auto fn = library.function<Fn>(name);
  if (!fn) return std::unexpected(missing(kind, fn.error()));
  std::int32_t status = (*fn)(args...);
  if (status != 0) return std::unexpected(status_error(kind, name, status));
  return {};
}

struct ExportCheck {
  const char* name;
  PluginErrorKind kind;
};

// The order decides which error is reported: a library with none of these exports fails as
// SetCallbackFailed, and one lacking only plugin_init as InitFailed.
constexpr std::array<ExportCheck, 5> kExportChecks{{
    {"plugin_set_callback", PluginErrorKind::SetCallbackFailed},
    {"plugin_on_loaded", PluginErrorKind::InitFailed},
    {"plugin_shutdown", PluginErrorKind::ShutdownFailed},
    {"plugin_send_message", PluginErrorKind::SendFailed},
    {"plugin_init", PluginErrorKind::InitFailed},
}};

}  // namespace

boost::asio::awaitable<std::expected<PluginLoader, PluginError>> PluginLoader::load(
    std::filesystem::path dll_path) {
  OpenOutcome outcome = co_await open_with_retry(dll_path);
  log_open_outcome(kPluginLoaderLogTarget, dll_path, outcome);
  if (!outcome.library) {
    co_return std::unexpected(PluginError{
        PluginErrorKind::LoadFailed, fmt::format("Failed to load library from {}: {}",
                                                 dll_path.string(), outcome.library.error().message)});
  }
  PluginLoader loader(std::move(*outcome.library));
  if (auto checked = loader.resolve_exports(); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  co_return std::move(loader);
}

PluginLoader::~PluginLoader() {
  // Null when set_callback was never called, and also in a loader that was moved from, so only the
  // current owner detaches.
  if (!context_) return;
  // Detaching waits for deliveries in progress, so the sink is not called once this returns. The
  // context itself must outlive the loader, as the plugin may still hold its address.
  context_->detach();
  if (library_.pinned()) keep_until_exit(context_);
}

std::expected<void, PluginError> PluginLoader::resolve_exports() const {
  for (const ExportCheck& check : kExportChecks) {
    if (auto found = library_.symbol(check.name); !found) {
      return std::unexpected(missing(check.kind, found.error()));
    }
  }
  return {};
}

std::expected<void, PluginError> PluginLoader::set_callback(MessageSink sink) {
  if (context_) context_->detach();
  auto context = std::make_shared<CallbackContext>(std::move(sink));
  // The plugin may still hold the old address even after a new callback is set, so the replaced
  // context is kept, not released.
  if (context_ && library_.pinned()) keep_until_exit(context_);
  context_ = context;
  // Pinned before the call, because the plugin may start threads inside plugin_set_callback even
  // if it then returns an error.
  library_.pin();
  return call_export<SetCallbackFn>(library_, "plugin_set_callback",
                                    PluginErrorKind::SetCallbackFailed, &plx_v2_host_callback,
                                    static_cast<void*>(context.get()));
}

std::expected<void, PluginError> PluginLoader::init() {
  return call_export<InitFn>(library_, "plugin_init", PluginErrorKind::InitFailed,
                             static_cast<void*>(nullptr));
}

std::expected<void, PluginError> PluginLoader::on_loaded() {
  return call_export<NoArgFn>(library_, "plugin_on_loaded", PluginErrorKind::InitFailed);
}

std::expected<void, PluginError> PluginLoader::send_message(std::string_view json) {
  PLX_TRACE(kPluginLoaderLogTarget, "Sending message to plugin: {}", json);
  // A C string ends at its first NUL, so the plugin would see a cut-off text. The position is a
  // zero-based byte offset: a NUL right after "{}" is reported at 2.
  if (auto nul = json.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(PluginError{
        PluginErrorKind::SendFailed,
        fmt::format("Invalid string: nul byte found in provided data at position: {}", nul)});
  }
  std::string buffer(json);  // NUL-terminated copy, valid for the duration of the call
  return call_export<SendFn>(library_, "plugin_send_message", PluginErrorKind::SendFailed,
                             buffer.c_str());
}

std::expected<void, PluginError> PluginLoader::shutdown() {
  if (shut_down_) return {};
  // Set before the call, so a failed shutdown is not repeated: the first call returns the error,
  // later ones succeed.
  shut_down_ = true;
  return call_export<NoArgFn>(library_, "plugin_shutdown", PluginErrorKind::ShutdownFailed);
}

}  // namespace plx::plugin_loader
