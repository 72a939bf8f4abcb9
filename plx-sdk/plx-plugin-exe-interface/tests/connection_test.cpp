// The link against the fake host: connecting, the read and write loops, the
// frames on the wire and what the loops log.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/websocket.hpp>

#include "log_capture.hpp"
#include "plx/fixtures/arrival_wait.hpp"
#include "plx/fixtures/descriptors.hpp"
#include "plx/plugin_exe_interface/connection.hpp"
#include "plx/test_fixtures/deaf_ws_host.hpp"
#include "plx/test_fixtures/fake_ws_host.hpp"

namespace pei = plx::plugin_exe_interface;
namespace common = plx::common;
namespace fx = plx::test_fixtures;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using pei::testing::LogCapture;
using plx::fixtures::kArrivalWait;

namespace {

pei::ConnectOptions limited(std::chrono::milliseconds limit) {
  pei::ConnectOptions options;
  options.handshake_time_limit = limit;
  return options;
}

// A host that meets the closing handshake with `answer`.
fx::FakeWsHostOptions closing(fx::CloseAnswer answer) {
  fx::FakeWsHostOptions options;
  options.close_answer = answer;
  return options;
}

// The closing handshake limited to 300 ms.
pei::ConnectOptions close_limited() {
  pei::ConnectOptions options;
  options.close_time_limit = 300ms;
  return options;
}

// Whether `done` comes true within the arrival wait, asked every 20 ms.
template <class Done>
bool eventually(Done done) {
  for (const auto end = std::chrono::steady_clock::now() + kArrivalWait; !done(); std::this_thread::sleep_for(20ms))
    if (std::chrono::steady_clock::now() >= end) return false;
  return true;
}

using ConnectResult = std::expected<std::shared_ptr<pei::WebSocketConnection>, std::string>;

// What another thread of the test waits for until released, whatever the test's outcome.
struct Release {
  std::promise<void> promise;
  bool done = false;
  void now() {
    if (!std::exchange(done, true)) promise.set_value();
  }
  ~Release() { now(); }
};

// A wss host whose certificate comes from a CA the test makes, and that CA in
// a file the link can be pointed at.
struct SecureHost {
  fx::TestTls tls = fx::make_test_tls();
  fx::FakeWsHost host{options(tls)};
  std::filesystem::path folder = make_folder();
  std::string ca_file = (folder / "ca.pem").string();

  SecureHost() { std::ofstream(ca_file) << tls.ca_certificate; }
  ~SecureHost() { std::filesystem::remove_all(folder); }

  static fx::FakeWsHostOptions options(const fx::TestTls& tls) {
    fx::FakeWsHostOptions o;
    o.tls_certificate_chain = tls.server_chain;
    o.tls_private_key = tls.server_key;
    return o;
  }
  static std::filesystem::path make_folder() {
    char pattern[] = "/tmp/plx-wss-test-XXXXXX";
    return mkdtemp(pattern);
  }
};

std::optional<plx::fixtures::Descriptor> client_descriptor_to(std::uint16_t port);

// A frame of a megabyte: 32 of them are far more than both sockets take while the host reads nothing.
common::Message megabyte_message() {
  return common::Message::notify(common::MessageType::LogEntry, common::Source::core(), common::Destination::core(),
                                 {{"pad", std::string(1 << 20, 'x')}});
}

class Link : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }

  ConnectResult connect(const std::string& url, pei::ConnectOptions options = {}) {
    std::promise<ConnectResult> done;
    auto result = done.get_future();
    asio::co_spawn(strand_, pei::connect_websocket(url, std::move(options)),
                   [&done](std::exception_ptr e, ConnectResult r) {
                     if (e) done.set_value(std::unexpected(std::string("exception")));
                     else done.set_value(std::move(r));
                   });
    return result.get();
  }

  // The link's loops and a client over them, and the host's end of the connection.
  struct OpenLink {
    std::shared_ptr<pei::OutgoingChannel> outgoing;
    std::shared_ptr<pei::IncomingChannel> incoming;
    std::shared_ptr<pei::HostClient> client;
    std::shared_ptr<fx::FakeWsPeer> peer;
  };
  // Nothing (with the failure added) when the connect or the host's accept fails.
  std::optional<OpenLink> open_link(fx::FakeWsHost& host, pei::ConnectOptions options = {}) {
    auto connection = connect(host.url(), std::move(options));
    if (!connection) {
      ADD_FAILURE() << connection.error();
      return std::nullopt;
    }
    auto [outgoing, incoming] = pei::open_host_connection(*connection);
    auto client = std::make_shared<pei::HostClient>(outgoing, incoming, common::Uuid::new_v4());
    auto peer = host.next_peer(kArrivalWait);
    if (!peer) {
      ADD_FAILURE() << "the host accepted no connection";
      return std::nullopt;
    }
    return OpenLink{std::move(outgoing), std::move(incoming), std::move(client), std::move(peer)};
  }

  // A link to a host that reads nothing, and this process's descriptor of its socket.
  struct DeafLink {
    std::shared_ptr<pei::WebSocketConnection> connection;
    std::shared_ptr<pei::OutgoingChannel> outgoing;
    std::shared_ptr<pei::IncomingChannel> incoming;
    std::shared_ptr<pei::HostClient> client;
    plx::fixtures::Descriptor descriptor;
  };
  // Nothing (with the failure added) when the connect, the upgrade or the descriptor's look-up fails.
  std::optional<DeafLink> open_deaf_link(fx::DeafWsHost& host) {
    auto connection = connect(host.url(), close_limited());
    if (!connection) {
      ADD_FAILURE() << connection.error();
      return std::nullopt;
    }
    auto [outgoing, incoming] = pei::open_host_connection(*connection);
    auto client = std::make_shared<pei::HostClient>(outgoing, incoming, common::Uuid::new_v4());
    if (!host.upgraded()) {
      ADD_FAILURE() << "the host saw no upgrade";
      return std::nullopt;
    }
    auto descriptor = client_descriptor_to(host.port());
    if (!descriptor) {
      ADD_FAILURE() << "no descriptor of the link's socket";
      return std::nullopt;
    }
    return DeafLink{*connection, std::move(outgoing), std::move(incoming), std::move(client), std::move(*descriptor)};
  }

  // The next message, its payload parsed.
  std::optional<common::Message> receive(pei::IncomingChannel& incoming) {
    std::promise<std::optional<common::ReceivedMessage>> done;
    auto result = done.get_future();
    asio::co_spawn(strand_, incoming.receive(),
                   [&done](std::exception_ptr, std::optional<common::ReceivedMessage> m) { done.set_value(std::move(m)); });
    if (result.wait_for(kArrivalWait) != std::future_status::ready) ADD_FAILURE() << "nothing received";
    auto received = result.get();
    if (!received) return std::nullopt;
    auto message = common::parse_received_payload(std::move(*received));
    if (!message) ADD_FAILURE() << message.error().text;
    return message ? std::optional(std::move(*message)) : std::nullopt;
  }

  // Whether the incoming channel ends (the read loop is over).
  bool ends(pei::IncomingChannel& incoming) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    asio::co_spawn(strand_, incoming.receive(), [done](std::exception_ptr, std::optional<common::ReceivedMessage> m) {
      done->set_value(!m.has_value());
    });
    return result.wait_for(kArrivalWait) == std::future_status::ready && result.get();
  }

  // The error records, as "message: error".
  static std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (auto& r : LogCapture::instance().records())
      if (r.level == plx::log::Level::error) out.push_back(r.message + ": " + r.field("error"));
    return out;
  }

  static std::string envelope(std::string_view type, std::string_view payload) {
    return R"({"type":")" + std::string(type) + R"(","src":"core","dst":"broadcast","request_id":null,"timestamp":1,"payload":)" +
           std::string(payload) + "}";
  }

  asio::thread_pool pool_{2};
  asio::strand<asio::thread_pool::executor_type> strand_ = asio::make_strand(pool_);
  fx::FakeWsHost host_;
};

TEST_F(Link, BadFramesAreLoggedAndSkippedWhileTheLinkStaysUp) {
  auto connection = connect(host_.url());
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto [outgoing, incoming] = pei::open_host_connection(*connection);
  auto peer = host_.next_peer(kArrivalWait);
  ASSERT_NE(peer, nullptr);

  const std::string secret = "secret-cookie-7f3a";
  const std::string valid = envelope("connected", R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e","note":")" + secret + R"("})");
  peer->send_text("{}");
  peer->send_binary("\x01\x02");
  peer->send_text(R"({"type":")" + secret + R"(","src":"core"})");
  peer->send_text(valid + "\n");
  peer->send_text(valid + "{}");
  peer->send_ping();
  peer->send_text(valid);

  auto first = receive(*incoming);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message_type, common::MessageType::Connected);
  auto second = receive(*incoming);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->payload.value("note", ""), secret);

  const auto& log = LogCapture::instance();
  EXPECT_EQ(log.with_message("メッセージパース失敗").size(), 3u);
  EXPECT_EQ(log.with_message("Received unexpected binary message").size(), 1u);
  const auto parsed = log.with_message("メッセージパース成功");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].field("message_type"), "Connected");
  EXPECT_EQ(log.with_message("WebSocket テキストメッセージ受信").size(), 5u);
  // No record carries a frame's text, nor a piece of it.
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    for (const auto& [name, value] : record.fields) EXPECT_EQ(value.find(secret), std::string::npos) << name;
  }

  peer->send_close();
  EXPECT_FALSE(receive(*incoming).has_value());  // the incoming channel ends with the link
  EXPECT_EQ(log.with_message("WebSocket 切断").size(), 1u);
  EXPECT_TRUE(log.with_message("WebSocket error").empty());

  // What is still queued after the host's close (forwarded log records, say)
  // has nobody to go to: it is dropped, and the writer ends without a fault.
  auto client = std::make_shared<pei::HostClient>(outgoing, incoming, common::Uuid::new_v4());
  auto late = common::Message::notify(common::MessageType::LogEntry, common::Source::core(), common::Destination::core(), {});
  EXPECT_TRUE(eventually([&] { return !pei::send_message(*client, late).has_value(); })) << "the writer ended";
  EXPECT_TRUE(log.with_message("WebSocket 送信失敗").empty());
}

// The user's disconnect ends the link however the host meets the close frame:
// at the close time limit at the latest the socket is dropped, and the end is
// a disconnect, not a fault of the connection.
TEST_F(Link, AUserCloseEndsTheLinkHoweverTheHostAnswers) {
  for (const auto answer : {fx::CloseAnswer::answer, fx::CloseAnswer::never, fx::CloseAnswer::answer_and_hold}) {
    SCOPED_TRACE(static_cast<int>(answer));
    LogCapture::instance().clear();
    fx::FakeWsHost host(closing(answer));
    auto opened = open_link(host, close_limited());
    ASSERT_TRUE(opened);
    auto& [outgoing, incoming, client, peer] = *opened;

    pei::send_close_frame(*client);
    EXPECT_TRUE(ends(*incoming)) << "the read loop still waits on the closing handshake";
    EXPECT_TRUE(peer->wait_closed(kArrivalWait)) << "the socket is dropped";
    EXPECT_TRUE(peer->close_frame_received());
    EXPECT_EQ(LogCapture::instance().with_message("WebSocket 切断").size(), 1u);
    EXPECT_THAT(errors(), ::testing::IsEmpty());
  }
}

TEST_F(Link, AMessageNobodyReceivesIsLoggedAndTheReadLoopGoesOn) {
  auto opened = open_link(host_);
  ASSERT_TRUE(opened);
  auto& [outgoing, incoming, client, peer] = *opened;
  incoming->close_receiving();  // the session has gone
  const std::string valid = envelope("connected", R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  peer->send_text(valid);
  peer->send_text(valid);
  const auto& log = LogCapture::instance();
  eventually([&] { return log.with_message("ハンドラチャネルへの送信失敗").size() >= 2; });
  const auto failures = log.with_message("ハンドラチャネルへの送信失敗");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].field("error"), "channel closed");
  EXPECT_FALSE(peer->wait_closed(200ms)) << "the link stays up";
  auto ping = common::Message::notify(common::MessageType::LogEntry, common::Source::core(), common::Destination::core(), {});
  ASSERT_TRUE(pei::send_message(*client, ping).has_value());
  EXPECT_TRUE(peer->next_text(kArrivalWait).has_value());
}

TEST_F(Link, FramesGoOutWholeInQueueOrderAndNothingAfterTheCloseFrame) {
  auto opened = open_link(host_);
  ASSERT_TRUE(opened);
  auto& [outgoing, incoming, client, peer] = *opened;

  auto sender = [&](int who) {
    for (int i = 0; i < 50; ++i) {
      auto m = common::Message::notify(common::MessageType::LogEntry, common::Source::core(), common::Destination::core(),
                                       {{"who", who}, {"i", i}, {"pad", std::string(300, 'x')}});
      ASSERT_TRUE(pei::send_message(*client, std::move(m)).has_value());
    }
  };
  std::thread a(sender, 1), b(sender, 2);
  a.join();
  b.join();
  int next[3] = {0, 0, 0};
  for (int n = 0; n < 100; ++n) {
    auto text = peer->next_text(kArrivalWait);
    ASSERT_TRUE(text.has_value());
    auto message = common::read_message_json(*text);
    ASSERT_TRUE(message.has_value()) << *text;
    const int who = message->payload["who"];
    EXPECT_EQ(message->payload["i"], next[who]++);
  }

  pei::send_close_frame(*client);
  auto after = common::Message::notify(common::MessageType::LogEntry, common::Source::core(), common::Destination::core(), {});
  EXPECT_TRUE(pei::send_message(*client, after).has_value());  // only queued behind the close frame
  EXPECT_TRUE(peer->wait_closed(kArrivalWait));
  EXPECT_TRUE(peer->close_frame_received());
  // The writer's write after the close frame fails and ends it; sends then fail at once.
  std::optional<pei::ClientError> failure;
  eventually([&] {
    if (auto r = pei::send_message(*client, after); !r) failure = r.error();
    return failure.has_value();
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "WebSocket error: channel closed");
  pei::send_close_frame(*client);
  EXPECT_EQ(peer->all_texts().size(), 100u);
}

// Once the link has ended itself (the host's frame failed the connection, our
// close was answered), what the writer still takes is dropped: it ends, and
// no send failed.
TEST_F(Link, FramesAfterTheLinksOwnEndAreDroppedWithoutASendFailure) {
  struct Case {
    const char* name;
    fx::CloseAnswer answer;
    std::string host_sends;           // raw bytes; empty: we close
    const char* read_end;             // the read loop's last record
    std::vector<std::string> errors;  // every error record
  };
  const Case cases[] = {
      {"the host's protocol fault", fx::CloseAnswer::never, std::string("\x83\x00", 2), "WebSocket error",
       {"WebSocket error: The WebSocket frame contained an illegal opcode"}},
      {"our close, answered", fx::CloseAnswer::answer, "", "WebSocket 切断", {}},
  };
  const auto run = [&](const Case& c) {
    LogCapture::instance().clear();
    fx::FakeWsHost host(closing(c.answer));
    auto opened = open_link(host);
    ASSERT_TRUE(opened);
    auto& [outgoing, incoming, client, peer] = *opened;
    if (c.host_sends.empty()) pei::send_close_frame(*client);
    else peer->send_raw(c.host_sends);
    ASSERT_TRUE(ends(*incoming));

    const auto late = common::Message::notify(common::MessageType::LogEntry, common::Source::core(),
                                              common::Destination::core(), {});
    EXPECT_TRUE(eventually([&] { return !pei::send_message(*client, late).has_value(); })) << "the writer ended";
    EXPECT_EQ(LogCapture::instance().with_message(c.read_end).size(), 1u);
    EXPECT_THAT(errors(), ::testing::ElementsAreArray(c.errors));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A sender that keeps a schedule looks at the queue: what is still to be
// written while the host does not read, all of it written once the host reads
// on (each write told to a watcher), and the writer's end when the link is lost.
TEST_F(Link, TheQueueTellsWhatTheWriterHasStillToWriteAndWhenItEnds) {
  fx::FakeWsHostOptions small_buffer;
  small_buffer.receive_buffer_bytes = 64 * 1024;
  fx::FakeWsHost host(small_buffer);
  // The host's thread waits in its first frame until released.
  Release release;
  std::shared_future<void> released = release.promise.get_future().share();
  host.set_on_text([released](fx::FakeWsPeer&, const std::string&) { released.wait(); });
  auto opened = open_link(host);
  ASSERT_TRUE(opened);
  auto& [outgoing, incoming, client, peer] = *opened;
  std::atomic<int> told{0};
  const auto watching = outgoing->watch([&] { ++told; });

  // 32 MiB, far more than the sockets' buffers take while the host reads nothing.
  constexpr int kFrames = 32;
  const auto megabyte = megabyte_message();
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(pei::send_message(*client, megabyte).has_value());
  const auto held = outgoing->progress();
  EXPECT_EQ(held.queued, std::uint64_t{kFrames});
  EXPECT_LT(held.written, std::uint64_t{kFrames / 2});
  EXPECT_GT(held.queued_bytes, std::size_t{kFrames / 2} << 20);
  EXPECT_FALSE(held.ended);

  release.now();
  const auto deadline = std::chrono::steady_clock::now() + kArrivalWait;
  while (outgoing->progress().written < kFrames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const auto written = outgoing->progress();
  EXPECT_EQ(written.written, std::uint64_t{kFrames});
  EXPECT_EQ(written.queued_bytes, 0u);
  EXPECT_GE(told.load(), kFrames - static_cast<int>(held.written));

  // Lost: the next write fails, the writer ends and says so.
  peer->drop();
  const int before_end = told.load();
  while (!outgoing->progress().ended && std::chrono::steady_clock::now() < deadline) {
    (void)pei::send_message(*client, megabyte);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(outgoing->progress().ended);
  EXPECT_EQ(outgoing->progress().queued_bytes, 0u);
  EXPECT_GT(told.load(), before_end);
  auto failed = pei::send_message(*client, megabyte);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "WebSocket error: channel closed");
}

TEST_F(Link, AStalledHandshakeEndsAtTheTimeLimit) {
  fx::FakeWsHostOptions stall;
  stall.stall_handshake = true;
  fx::FakeWsHost stalled(stall);
  // The handshake never ends by itself: only the limit can answer this.
  auto connection = connect(stalled.url(), limited(300ms));
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), "handshake timed out");
  EXPECT_EQ(stalled.accepted_count(), 1u);
}

TEST_F(Link, RefusedConnectionsAndUnusableUrlsFail) {
  std::string closed_url;
  {
    fx::FakeWsHost gone;
    closed_url = gone.url();
  }
  auto refused = connect(closed_url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error(), "handshake timed out");
  EXPECT_FALSE(refused.error().empty());

  for (const char* url : {"http://127.0.0.1:1/", "", "ws://", "ws://127.0.0.1:99999/"}) {
    auto failed = connect(url);
    EXPECT_FALSE(failed.has_value()) << url;
  }
  EXPECT_EQ(host_.accepted_count(), 0u);
}

TEST_F(Link, AnUnencryptedLinkToAnotherMachineIsWarnedAbout) {
  (void)connect("ws://192.0.2.1:9/", limited(200ms));
  (void)connect(host_.url());
  const auto warnings = LogCapture::instance().records();
  std::vector<std::string> hosts;
  for (const auto& r : warnings)
    if (r.level == plx::log::Level::warn && r.message.starts_with("ws:// link")) hosts.push_back(r.field("host"));
  EXPECT_THAT(hosts, ::testing::ElementsAre("192.0.2.1"));
}

TEST_F(Link, WssChecksTheHostsCertificate) {
  SecureHost fixture;
  auto& secure = fixture.host;

  auto untrusted = connect(secure.url(), limited(5s));  // the system's store does not know the test CA
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_NE(untrusted.error(), "handshake timed out");

  auto options_with_ca = limited(5s);
  options_with_ca.ca_file = fixture.ca_file;
  // The certificate names 127.0.0.1, not localhost.
  auto misnamed = connect("wss://localhost:" + std::to_string(secure.port()), options_with_ca);
  ASSERT_FALSE(misnamed.has_value());
  EXPECT_EQ(secure.next_peer(200ms), nullptr);

  auto trusted = connect(secure.url(), options_with_ca);
  ASSERT_TRUE(trusted.has_value()) << trusted.error();
  auto [outgoing, incoming] = pei::open_host_connection(*trusted);
  pei::HostClient client(outgoing, incoming, common::Uuid::new_v4());
  auto peer = secure.next_peer(kArrivalWait);
  ASSERT_NE(peer, nullptr);
  auto m = common::Message::notify(common::MessageType::LogEntry, common::Source::core(), common::Destination::core(), {});
  ASSERT_TRUE(pei::send_message(client, m).has_value());
  EXPECT_TRUE(peer->next_text(kArrivalWait).has_value());
}

// This process's descriptor of its end of the established TCP connection to 127.0.0.1:`port`.
std::optional<plx::fixtures::Descriptor> client_descriptor_to(std::uint16_t port) {
  const std::uint64_t inode = plx::fixtures::client_socket_to(port);
  const auto held = plx::fixtures::descriptors_of(::getpid());
  if (inode == 0 || !held) return std::nullopt;
  for (const auto& d : *held)
    if (d.kind == plx::fixtures::DescriptorKind::tcp_socket && d.inode == inode) return d;
  return std::nullopt;
}

// Whether this process still holds the socket with `inode`.
bool holds_socket(std::uint64_t inode) {
  const auto held = plx::fixtures::descriptors_of(::getpid());
  return !held || std::any_of(held->begin(), held->end(), [&](const auto& d) { return d.inode == inode; });
}

// Whether the link has read everything its socket holds.
bool all_read(int fd) {
  int unread = -1;
  return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}

// Whether socket `fd` is not writable: the kernel wakes a write that waits on
// it only once its peer has read enough.
bool not_writable(int fd) {
  ::pollfd writable{fd, POLLOUT, 0};
  return ::poll(&writable, 1, 0) == 0;
}

// Queues 32 MiB on `client`, far more than the sockets take from a host that
// reads nothing, and waits until the link's socket `fd` takes no more.
::testing::AssertionResult fill_until_held(pei::HostClient& client, int fd) {
  const auto megabyte = megabyte_message();
  for (int i = 0; i < 32; ++i) {
    if (!pei::send_message(client, megabyte)) return ::testing::AssertionFailure() << "frame " << i << " refused";
  }
  if (!eventually([&] { return not_writable(fd); })) return ::testing::AssertionFailure() << "the socket still takes bytes";
  return ::testing::AssertionSuccess();
}

// Our close crossing the host's frame that fails the connection (a reserved
// opcode) leaves each side of the stream waiting for the half the other
// holds, with nothing on the socket: the close limit still ends both loops and
// the connection, which the host sees while it holds TCP.
TEST_F(Link, ACloseCrossingAProtocolFaultEndsBothLoops) {
  fx::FakeWsHost host(closing(fx::CloseAnswer::never));
  auto opened = open_link(host, close_limited());
  ASSERT_TRUE(opened);
  auto& [outgoing, incoming, client, peer] = *opened;
  const auto descriptor = client_descriptor_to(host.port());
  ASSERT_TRUE(descriptor);
  const int link = descriptor->fd;

  // The link's strand is held while the close frame is queued and the fault
  // is read off the socket: the close starts first, and the read meets the
  // fault while the close frame is on its way.
  Release hold;
  std::promise<void> held;
  asio::post(strand_, [&held, released = hold.promise.get_future().share()] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  pei::send_close_frame(*client);
  peer->send_raw(std::string("\x83\x00", 2));
  ASSERT_TRUE(peer->wait_sent(kArrivalWait));
  EXPECT_TRUE(eventually([&] { return all_read(link); })) << "the fault is not read off the socket";
  hold.now();

  EXPECT_TRUE(ends(*incoming)) << "the read loop";
  EXPECT_TRUE(eventually([&] { return outgoing->progress().written == outgoing->progress().queued; }))
      << "the close frame's write";
  client.reset();
  EXPECT_TRUE(eventually([&] { return outgoing->progress().ended; })) << "the write loop";
  EXPECT_TRUE(peer->wait_ended_by_client(kArrivalWait));
}

// Our close against a host that never answers, a frame queued behind the close
// frame: at the close limit the read loop ends, and so does the writer, which
// drops that frame while the client is still held, and the socket is let go,
// whatever the read was doing when the close went out.
TEST_F(Link, AtTheCloseLimitTheWriterEndsTooAndTheSocketIsLetGo) {
  struct Case {
    const char* name;
    std::string host_sends_first;  // raw bytes the link has read before our close
  };
  const Case cases[] = {
      {"between messages", ""},
      {"within a message that comes in fragments", std::string("\x01\x02{\"", 4)},
  };
  const auto run = [&](const Case& c) {
    LogCapture::instance().clear();
    fx::FakeWsHost host(closing(fx::CloseAnswer::never));
    auto opened = open_link(host, close_limited());
    ASSERT_TRUE(opened);
    auto& [outgoing, incoming, client, peer] = *opened;
    const auto descriptor = client_descriptor_to(host.port());
    ASSERT_TRUE(descriptor);
    if (!c.host_sends_first.empty()) {
      peer->send_raw(c.host_sends_first);
      ASSERT_TRUE(peer->wait_sent(kArrivalWait));
      ASSERT_TRUE(eventually([&] { return all_read(descriptor->fd); })) << "the fragment is not read off the socket";
    }

    pei::send_close_frame(*client);
    const auto late = common::Message::notify(common::MessageType::LogEntry, common::Source::core(),
                                              common::Destination::core(), {});
    ASSERT_TRUE(pei::send_message(*client, late).has_value());
    EXPECT_TRUE(ends(*incoming)) << "the read loop";
    EXPECT_TRUE(eventually([&] { return outgoing->progress().ended; })) << "the write loop";
    EXPECT_TRUE(eventually([&] { return !holds_socket(descriptor->inode); })) << "the socket";
    EXPECT_THAT(errors(), ::testing::IsEmpty());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// While the link's write waits for a host that reads nothing, however the host
// ends the link (a frame that fails the connection, its close frame behind a
// ping whose answer must be written first, a reset), both loops end, and the
// link ends TCP within the close limit, without the host reading or letting go.
TEST_F(Link, AnEndOfTheLinkWhileTheHostReadsNothingEndsBothLoops) {
  struct Case {
    const char* name;
    std::string host_sends;  // raw bytes; empty: the host resets the connection
    const char* read_end;    // the read loop's last record
    bool send_failed;        // a "WebSocket 送信失敗" is logged
  };
  const Case cases[] = {
      {"a protocol fault", std::string("\x83\x00", 2), "WebSocket error", false},
      {"a close frame behind a ping", std::string("\x89\x00\x88\x00", 4), "WebSocket 切断", false},
      {"a reset", "", "WebSocket 接続が閉じられた", true},
  };
  const auto run = [&](const Case& c) {
    LogCapture::instance().clear();
    fx::DeafWsHost host;
    auto opened = open_deaf_link(host);
    ASSERT_TRUE(opened);
    auto& [connection, outgoing, incoming, client, descriptor] = *opened;

    ASSERT_TRUE(fill_until_held(*client, descriptor.fd));
    if (c.host_sends.empty()) host.reset();
    else host.send_raw(c.host_sends);

    ASSERT_TRUE(ends(*incoming)) << "the read loop";
    EXPECT_TRUE(eventually([&] { return outgoing->progress().ended; })) << "the write loop";
    const auto& log = LogCapture::instance();
    EXPECT_EQ(log.with_message(c.read_end).size(), 1u);
    EXPECT_EQ(log.with_message("WebSocket 送信失敗").size(), c.send_failed ? 1u : 0u);
    if (!c.host_sends.empty()) {
      EXPECT_TRUE(host.reads_to_the_end(kArrivalWait)) << "the link's end of TCP";
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// The user's close against a host that reads nothing and sends nothing, our
// frames waiting on it: at the close limit TCP ends at once, with a reset, not
// once the kernel gives up on the frames it cannot deliver, which it would go
// on trying after a plain close. The host has seen the end by the time the
// link lets go of its socket.
TEST_F(Link, AtTheCloseLimitAHostThatReadsNothingSeesTheEndAtOnce) {
  fx::DeafWsHost host;
  auto opened = open_deaf_link(host);
  ASSERT_TRUE(opened);
  auto& [connection, outgoing, incoming, client, descriptor] = *opened;
  ASSERT_TRUE(fill_until_held(*client, descriptor.fd));

  pei::send_close_frame(*client);
  EXPECT_TRUE(ends(*incoming)) << "the read loop";
  client.reset();
  connection.reset();
  ASSERT_TRUE(eventually([&] { return !holds_socket(descriptor.inode); })) << "the socket";
  EXPECT_TRUE(host.ended_by_link()) << "the host still sees the link";
}

// A host that reads nothing and sends pings as fast as it can: the link's
// answers wait within their room beside whatever text frame waits, then the
// read waits for the socket and TCP holds the host back (its socket stays
// full), so what the link holds stays bounded. The user's close still ends the link within the close
// limit, with the text frame waiting or not.
TEST_F(Link, AHostThatPingsAndReadsNothingIsHeldBackAndTheCloseStillEndsTheLink) {
  struct Case {
    const char* name;
    int frames;  // text frames of a megabyte queued before the pings
  };
  const Case cases[] = {
      {"nothing else to send", 0},
      {"behind a text frame the host does not take", 32},
  };
  const auto megabyte = megabyte_message();
  const std::size_t frame_bytes = pei::write_frame_text(megabyte)->size() + 14;  // with the masked frame's header
  // Pings with the longest payload a control frame takes; each answer is six bytes longer.
  std::string pings;
  for (int i = 0; i < 64; ++i) pings += std::string("\x89\x7d", 2) + std::string(125, 'p');
  constexpr std::size_t kPongBytes = 2 + 4 + 125;

  const auto run = [&](const Case& c) {
    LogCapture::instance().clear();
    fx::DeafWsHost host;
    auto opened = open_deaf_link(host);
    ASSERT_TRUE(opened);
    auto& [connection, outgoing, incoming, client, descriptor] = *opened;
    for (int i = 0; i < c.frames; ++i) ASSERT_TRUE(pei::send_message(*client, megabyte).has_value());
    if (c.frames > 0) {
      ASSERT_TRUE(eventually([&] { return not_writable(descriptor.fd); }));
    }

    const std::size_t bound = (c.frames > 0 ? frame_bytes : 0) + pei::kHeldControlBytes + kPongBytes;
    bool held_back = false;
    const auto give_up = std::chrono::steady_clock::now() + kArrivalWait;
    while (!held_back && connection->most_bytes_held() <= bound && std::chrono::steady_clock::now() < give_up)
      held_back = !host.send_raw_unless_held(pings, 1s);
    EXPECT_TRUE(held_back) << "the host's pings were never held back";
    EXPECT_LE(connection->most_bytes_held(), bound);
    std::cout << c.name << ": the link held at most " << connection->most_bytes_held() << " bytes\n";

    pei::send_close_frame(*client);
    EXPECT_TRUE(ends(*incoming)) << "the read loop";
    client.reset();
    EXPECT_TRUE(eventually([&] { return outgoing->progress().ended; })) << "the write loop";
    EXPECT_EQ(LogCapture::instance().with_message("WebSocket 切断").size(), 1u);
    EXPECT_THAT(errors(), ::testing::IsEmpty());
    EXPECT_TRUE(host.reads_to_the_end(kArrivalWait)) << "the link's end of TCP";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A connected socket whose peer reads nothing, its send queue filled
// (`socket` -1 when it cannot be made).
struct FilledSocket {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

  FilledSocket() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(socket);
      socket = -1;
      return;
    }
    ::fcntl(socket, F_SETFL, O_NONBLOCK);
    const std::string chunk(64 * 1024, 'x');
    while (::write(socket, chunk.data(), chunk.size()) > 0) {
    }
  }
  ~FilledSocket() {
    if (socket >= 0) ::close(socket);
    ::close(listener);
  }
  // Moves the socket to the lowest free descriptor from `lowest` up.
  void renumber_from(int lowest) {
    const int moved = ::fcntl(socket, F_DUPFD_CLOEXEC, lowest);
    ::close(socket);
    socket = moved;
  }
};

// What the host has not acknowledged is asked of the link's own socket for as
// long as the link can be asked: its end ends the writer though the client is
// still held, and the descriptor number it let go names no other descriptor
// to the channel, such as a socket opened since.
TEST_F(Link, TheUnacknowledgedBytesAreTheLinksOwnAfterItsEnd) {
  auto opened = open_link(host_);
  ASSERT_TRUE(opened);
  auto& [outgoing, incoming, client, peer] = *opened;
  auto m = common::Message::notify(common::MessageType::LogEntry, common::Source::core(), common::Destination::core(), {});
  ASSERT_TRUE(pei::send_message(*client, m).has_value());
  ASSERT_TRUE(peer->next_text(kArrivalWait).has_value());
  const auto descriptor = client_descriptor_to(host_.port());
  ASSERT_TRUE(descriptor);
  const int link = descriptor->fd;
  FilledSocket other;
  ASSERT_GE(other.socket, 0);
  peer->send_close();
  ASSERT_TRUE(ends(*incoming));
  ASSERT_TRUE(peer->wait_closed(kArrivalWait));

  other.renumber_from(link);
  int queued = 0;
  ASSERT_EQ(::ioctl(other.socket, SIOCOUTQ, &queued), 0);
  ASSERT_GT(queued, 0);
  EXPECT_TRUE(outgoing->progress().ended) << "the client, still held, holds the writer and the link past its end";
  EXPECT_LT(outgoing->unacknowledged_bytes(), static_cast<std::size_t>(queued))
      << "the link " << link << ", the other socket " << other.socket;
}

// A child the process starts (the page's web process) must not keep the link's
// connection open, with or without TLS.
TEST_F(Link, TheLinksSocketIsClosedOnExec) {
  SecureHost fixture;
  auto& secure = fixture.host;
  pei::ConnectOptions with_ca;
  with_ca.ca_file = fixture.ca_file;

  for (auto* host : {&host_, &secure}) {
    SCOPED_TRACE(host->url());
    auto connection = connect(host->url(), with_ca);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    ASSERT_NE(host->next_peer(kArrivalWait), nullptr);
    const auto descriptor = client_descriptor_to(host->port());
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_TRUE(descriptor->close_on_exec);
  }
}

TEST(WebSocketUrl, PartsAndRefusals) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
  };
  const Case cases[] = {
      {"ws://localhost:28901", true, false, "localhost", "28901", "/"},
      {"wss://example.org/link?x=1", true, true, "example.org", "443", "/link?x=1"},
      {"ws://[::1]:8080/p", true, false, "::1", "8080", "/p"},
      {"ws://host?q", true, false, "host", "80", "/?q"},
      {"http://host/", false, false, "", "", ""},
      {"WS://host/", false, false, "", "", ""},
      {"ws://:80/", false, false, "", "", ""},
      {"ws://host:70000/", false, false, "", "", ""},
      {"ws://user@host/", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = pei::parse_websocket_url(c.url);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->tls, c.tls) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->target, c.target) << c.url;
  }
  for (const char* host : {"localhost", "127.0.0.1", "127.9.9.9", "::1"}) EXPECT_TRUE(pei::is_loopback_host(host)) << host;
  for (const char* host : {"192.168.1.2", "example.org", "localhost.example.org"})
    EXPECT_FALSE(pei::is_loopback_host(host)) << host;
}

}  // namespace
