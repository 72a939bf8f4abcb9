/*
 * Connects and disconnects the host link by changing the shared state; the supervisor coroutine
 * does the connecting and reads stop_requested to know when to leave.
 */
#include "plx/scribola/link/host_link.hpp"

namespace plx::scribola {

std::expected<void, std::string> connect_to_plx(const LinkContext& context) {
  auto& state = *context.state;
  const auto status = state.link_status.get();
  if (status == HostLinkStatus::Connecting || status == HostLinkStatus::Connected)
    return std::unexpected(std::string("すでに接続中または接続済みです"));
  state.stop_requested = false;  // before the wake-up, so the woken supervisor finds it lifted
  state.reconnect_now.notify();
  // Starts nothing while a supervisor still runs; the notify above then ends that one's backoff
  // wait early.
  start_supervisor(context);
  return {};
}

void disconnect_from_plx(const LinkContext& context) {
  auto& state = *context.state;
  // Set before the close frame goes out, so that a supervisor whose session ends because of it
  // leaves instead of reconnecting.
  state.stop_requested = true;
  if (auto client = state.host_client.get()) plugin_exe_interface::send_close_frame(*client);
  state.host_client.set(nullptr);
  state.plugin_id.set(std::nullopt);
  state.host_logs_dir.set(std::nullopt);
  state.link_status.set(HostLinkStatus::Disconnected);
  state.log_sender->set(nullptr);
  state.known_connections.with([&](std::vector<KnownConnection>& list) {
    list.clear();
    context.app->emit_json_text("connections-updated", "[]");
  });
  emit_connection_status(*context.app, HostLinkStatus::Disconnected);
}

}  // namespace plx::scribola
