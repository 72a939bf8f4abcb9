// The bridge fixture in the real Plenicast, with a WebSocket peer of the test's own in place of
// an executable plugin: what the peer sends reaches the host's plugin messaging as the messages
// of one more logical plugin of the bridge's library, and what the host sends that plugin comes
// back to the peer, and nothing else.
#include <gtest/gtest.h>

#include "bridge_harness.hpp"

namespace {

using namespace end_to_end;
namespace pc = plx::common;
using Json = nlohmann::json;
using Type = pc::MessageType;

constexpr const char* kPeerId = "3f0e6a52-8c1d-4b7e-9f21-5a6b7c8d9e01";

class BridgeRelayTest : public BridgeProgramTest {};

TEST_F(BridgeRelayTest, APeerIsOneMoreLogicalPluginOfTheBridgesLibrary) {
  auto program = start_host("relay");
  ASSERT_TRUE(wait_for_output("relay", "bridge listening")) << output("relay");
  WsPeer peer(port_);

  const auto greeting = from_peer(Type::PluginHello, kPeerId, peer_hello(kPeerId, {"ui"}), true);
  peer.send(greeting);
  // The host tells every plugin, the new one included, before it answers.
  auto added = peer.next_of(Type::PluginAdded);
  ASSERT_TRUE(added) << output("relay");
  EXPECT_EQ(added->payload["plugin_id"], kPeerId);
  auto ack = peer.next_of(Type::PluginHelloAck);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->request_id, greeting.request_id);
  EXPECT_EQ(ack->payload, Json({{"plugin_id", kPeerId}}));

  // A notification registers the site under the peer's own id.
  peer.send(from_peer(Type::AddSite, kPeerId,
                      {{"site_id", "peer_site"}, {"display_name", "Peer site"}, {"options_schema", Json::object()}},
                      false));
  EXPECT_TRUE(wait_for_report("relay", "probe sites ", {std::string("peer_site ") + kPeerId}, {}))
      << output("relay");

  const auto logs_request = from_peer(Type::GetLogsDir, kPeerId, Json::object(), true);
  peer.send(logs_request);
  auto logs = peer.next_of(Type::LogsDirAck);
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->request_id, logs_request.request_id);
  EXPECT_EQ(fs::path(logs->payload["path"].get<std::string>()), folder_ / "logs");

  peer.send(from_peer(Type::GetMainWindowState, kPeerId, Json::object(), true));
  auto state = peer.next_of(Type::MainWindowStateAck);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->payload.contains("state")) << state->payload;

  peer.send(from_peer(Type::LogEntry, kPeerId, {{"level", "warn"}, {"message", "peer record"}}, false));
  EXPECT_TRUE(wait_for_log_row(folder_,
                               std::string("plugin_id = '") + kPeerId + "' AND level = 'warn' AND message = 'peer record'"));

  // The page's always-on-top switch and its open button for a "ui" plugin.
  auto on_top = peer.next_of(Type::MainWindowStateChanged);
  ASSERT_TRUE(on_top) << output("relay");
  EXPECT_EQ(on_top->payload["state"]["always_on_top"], true);
  auto shown = peer.next_of(Type::ShowPluginWindow);
  ASSERT_TRUE(shown) << output("relay");
  EXPECT_EQ(shown->src, pc::Source::core());

  // Every frame the peer received was the host's message to the peer's plugin, never a copy meant
  // for the bridge's own plugin.
  for (const auto& text : peer.seen) {
    auto message = pc::read_message_json(text);
    ASSERT_TRUE(message) << text;
    EXPECT_EQ(message->dst, pc::Destination::plugin(pc::PluginId(kPeerId))) << text;
  }
  EXPECT_EQ(output("relay").find("probe failed"), std::string::npos) << output("relay");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("relay");
}

TEST_F(BridgeRelayTest, APeerThatLeavesTakesItsPluginAlongAndTheNextGreetsAnew) {
  const std::string first = "11111111-2222-4333-8444-555555555555";
  const std::string second = "66666666-7777-4888-9999-aaaaaaaaaaaa";
  auto program = start_host("leave");
  ASSERT_TRUE(wait_for_output("leave", "bridge listening")) << output("leave");
  {
    WsPeer peer(port_);
    peer.send(from_peer(Type::PluginHello, first, peer_hello(first, Json::array()), true));
    ASSERT_TRUE(peer.next_of(Type::PluginHelloAck)) << output("leave");
    EXPECT_TRUE(wait_for_report("leave", "probe plugins ", {first, "bridge-fixture"}, {})) << output("leave");
    peer.close();
    ASSERT_TRUE(wait_for_output("leave", "bridge peer closed")) << output("leave");
  }
  EXPECT_TRUE(wait_for_report("leave", "probe plugins ", {"bridge-fixture"}, {first})) << output("leave");

  WsPeer peer(port_);
  peer.send(from_peer(Type::PluginHello, second, peer_hello(second, Json::array()), true));
  auto ack = peer.next_of(Type::PluginHelloAck);
  ASSERT_TRUE(ack) << output("leave");
  EXPECT_EQ(ack->payload, Json({{"plugin_id", second}}));
  EXPECT_TRUE(wait_for_report("leave", "probe plugins ", {second, "bridge-fixture"}, {first})) << output("leave");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("leave");
}

}  // namespace
