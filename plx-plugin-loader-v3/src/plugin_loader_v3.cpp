/*
 * Loads a plugin library, hands its object a host block and passes the plugin's texts on to a
 * sink. load opens the library and creates the object, start connects the sink and calls
 * on_loaded, and detach cuts the connection again. Plugin threads may call back at any moment, so
 * the block's user data is read and written atomically, and memory they could still reach is kept
 * until the process exits.
 */
#include "plx/plugin_loader_v3/plugin_loader_v3.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "plx/logging/log.hpp"
#include "plx/plugin_loader/open_retry.hpp"

namespace plx::plugin_loader_v3 {

namespace pl = plx::plugin_loader;

namespace {

constexpr const char* kHostLogTarget = "plx::core::PhysicalPluginHostActorV3";
constexpr std::int32_t kRejected = -1;

std::atomic_ref<void*> user_data_of(HostApiV3& api) { return std::atomic_ref<void*>(api.user_data); }

extern "C" std::int32_t plx_v3_host_callback(HostApiV3* host, const std::uint8_t* json,
                                             std::size_t len) {
  if (host == nullptr || json == nullptr) {
    PLX_ERROR(kHostLogTarget, "Invalid arguments: null pointer");
    return kRejected;
  }
  // Acquire pairs with the release store in start, so a thread that sees the pointer also sees the
  // finished context.
  void* user_data = user_data_of(*host).load(std::memory_order_acquire);
  if (user_data == nullptr) {
    PLX_ERROR(kHostLogTarget, "userdata is null");
    return kRejected;
  }
  // The bytes belong to the plugin and are only valid during this call.
  std::string text(reinterpret_cast<const char*>(json), len);
  switch (static_cast<const pl::CallbackContext*>(user_data)->deliver(std::move(text))) {
    case pl::Delivery::Accepted:
      return 0;
    case pl::Delivery::Detached:
      // The host stopped between reading the user data and delivering.
      PLX_ERROR(kHostLogTarget, "userdata is null");
      return kRejected;
    case pl::Delivery::Rejected:
      break;
  }
  return kRejected;
}

}  // namespace

// Held through a shared_ptr, so moving the loader leaves the block at the address the plugin was
// given.
struct PluginLoaderV3::HostBlock {
  HostApiV3 api{kAbiVersion, &plx_v3_host_callback, nullptr};
  std::unique_ptr<pl::CallbackContext> context;
};

std::string PluginErrorV3::message() const {
  switch (kind) {
    case PluginErrorV3Kind::LoadFailed:
      return "Failed to load plugin DLL: " + text;
    case PluginErrorV3Kind::SymbolNotFound:
      return "Symbol not found: " + text;
    case PluginErrorV3Kind::CreationFailed:
      return "Plugin creation failed";
  }
  return text;
}

boost::asio::awaitable<std::expected<PluginLoaderV3, PluginErrorV3>> PluginLoaderV3::load(
    std::filesystem::path dll_path) {
  pl::OpenOutcome outcome = co_await pl::open_with_retry(dll_path);
  // Logged before the result is checked, so failed attempts are covered as well.
  pl::log_open_outcome(kPluginLoaderV3LogTarget, dll_path, outcome);
  if (!outcome.library) {
    co_return std::unexpected(PluginErrorV3{
        PluginErrorV3Kind::LoadFailed, fmt::format("Failed to load library from {}: {}",
                                                   dll_path.string(), outcome.library.error().message)});
  }
  pl::SharedLibrary& library = *outcome.library;
  auto create = library.function<CreatePluginV3Fn>("create_plugin_v3");
  if (!create) {
    co_return std::unexpected(
        PluginErrorV3{PluginErrorV3Kind::SymbolNotFound, "create_plugin_v3: " + create.error().message});
  }
  PluginV3* plugin = (*create)();
  if (plugin == nullptr) {
    co_return std::unexpected(PluginErrorV3{PluginErrorV3Kind::CreationFailed, {}});
  }
  // The object may already run threads of the library's own.
  library.pin();
  co_return PluginLoaderV3(std::move(library), plugin);
}

PluginLoaderV3::PluginLoaderV3(pl::SharedLibrary library, PluginV3* plugin)
    : library_(std::move(library)), plugin_(plugin), block_(std::make_shared<HostBlock>()) {}

PluginLoaderV3::~PluginLoaderV3() {
  if (!block_) return;  // moved from
  detach();
  // A pinned library can still call back with the block's address after the loader is gone, so the
  // block must outlive it.
  if (library_.pinned()) pl::keep_until_exit(block_);
}

const HostApiV3* PluginLoaderV3::host_api() const noexcept { return &block_->api; }

StartResult PluginLoaderV3::start(const PluginIdBytes& plugin_id, pl::MessageSink sink) {
  detach();
  // On a repeated start, a callback may already have read the old context's pointer, so that
  // context is retired and not freed.
  if (block_->context) pl::keep_until_exit(std::shared_ptr<pl::CallbackContext>(std::move(block_->context)));
  block_->context = std::make_unique<pl::CallbackContext>(std::move(sink));
  // The context and the host pointer are both in place before on_loaded, because the plugin may
  // call back from inside it.
  user_data_of(block_->api).store(block_->context.get(), std::memory_order_release);

  std::memcpy(plugin_->plugin_id, plugin_id.data(), plugin_id.size());
  StartResult result{};
  std::memcpy(result.written_plugin_id.data(), plugin_->plugin_id, plugin_id.size());
  plugin_->host = &block_->api;
  result.on_loaded_status = plugin_->on_loaded(plugin_);
  return result;
}

std::int32_t PluginLoaderV3::send_message(std::string_view json) {
  return plugin_->on_message(plugin_, reinterpret_cast<const std::uint8_t*>(json.data()),
                             json.size());
}

std::optional<std::int32_t> PluginLoaderV3::shutdown() {
  if (shut_down_) return std::nullopt;
  // Set before the call, so on_shutdown is not repeated whatever status it returns.
  shut_down_ = true;
  return plugin_->on_shutdown(plugin_);
}

void PluginLoaderV3::detach() {
  // Clearing the pointer first turns new callbacks away; detaching the context then deals with
  // those that had already read it.
  user_data_of(block_->api).store(nullptr, std::memory_order_release);
  if (block_->context) block_->context->detach();
}

}  // namespace plx::plugin_loader_v3
