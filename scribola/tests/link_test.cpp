// The host link against the fake host: greeting, back-off, reconnects, the
// link commands and the supervisor's start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>

#include "plx/fixtures/descriptors.hpp"
#include "plx/test_fixtures/deaf_ws_host.hpp"
#include "plx/test_fixtures/fake_ws_host.hpp"
#include "support.hpp"

namespace plx::scribola {
namespace {

namespace fx = plx::test_fixtures;
using namespace testing;
using ::testing::ElementsAre;

std::string closed_port_url() {
  fx::FakeWsHost gone;
  return gone.url();
}

// This process's descriptors, read again when one goes while they are read
// (the link's threads open and close theirs meanwhile).
std::optional<std::vector<fixtures::Descriptor>> own_descriptors() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      return fixtures::descriptors_of(::getpid());
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// This process's end of the TCP connection to 127.0.0.1:`port`.
std::optional<fixtures::Descriptor> link_socket_to(std::uint16_t port) {
  const std::uint64_t inode = fixtures::client_socket_to(port);
  const auto held = own_descriptors();
  if (inode == 0 || !held) return std::nullopt;
  for (const auto& d : *held)
    if (d.kind == fixtures::DescriptorKind::tcp_socket && d.inode == inode) return d;
  return std::nullopt;
}

bool holds_socket(std::uint64_t inode) {
  const auto held = own_descriptors();
  return !held || std::any_of(held->begin(), held->end(), [&](const auto& d) { return d.inode == inode; });
}

// The kernel takes no more on socket `fd` until its peer reads.
bool not_writable(int fd) {
  ::pollfd writable{fd, POLLOUT, 0};
  return ::poll(&writable, 1, 0) == 0;
}

const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

TEST(HostLink, TheFirstFourFramesGreetTheHostExactly) {
  fx::FakeWsHost host;
  Recorderside recorder(host.url());
  ASSERT_TRUE(start_supervisor(recorder.context));
  auto peer = host.next_peer(kArrivalWait);
  ASSERT_NE(peer, nullptr);
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) {
    auto text = peer->next_text(kArrivalWait);
    ASSERT_TRUE(text.has_value());
    frames.push_back(*text);
  }
  std::smatch m;
  const std::string uuid_group = "(" + kUuid + ")";
  const std::regex hello(R"re(\{"type":"plugin-hello","src":")re" + uuid_group + R"re(","dst":"core","request_id":")re" +
                         kUuid +
                         R"re(","timestamp":\d+,"payload":\{"api_version":"v2","log_target":null,"message_schema_version":1,)re"
                         R"re("name":"Scribola","plugin_id":")re" + uuid_group +
                         R"re(","plugin_version":null,"role":\["scribola","comment-processor","ui"\],"send_comment_schema":null\}\})re");
  ASSERT_TRUE(std::regex_match(frames[0], m, hello)) << frames[0];
  const std::string id = m[1];
  EXPECT_EQ(m[2], id);
  EXPECT_TRUE(std::regex_match(
      frames[1], std::regex(R"re(\{"type":"add-site","src":")re" + id +
                            R"re(","dst":"core","request_id":null,"timestamp":\d+,"payload":\{"display_name":"リプレイ（録画再生）",)re"
                            R"re("options_schema":\{"properties":\{\},"type":"object"\},"site_id":"replay_00000000-0000-0000-0000-000000000000"\}\})re")))
      << frames[1];
  const std::regex request(R"re(\{"type":"([a-z-]+)","src":")re" + id + R"re(","dst":"core","request_id":")re" + uuid_group +
                           R"re(","timestamp":\d+,"payload":\{\}\})re");
  std::smatch logs, window;
  ASSERT_TRUE(std::regex_match(frames[2], logs, request)) << frames[2];
  ASSERT_TRUE(std::regex_match(frames[3], window, request)) << frames[3];
  EXPECT_EQ(logs[1], "get-logs-dir");
  EXPECT_EQ(window[1], "get-main-window-state");
  EXPECT_NE(logs[2], window[2]);

  ASSERT_TRUE(recorder.app->wait_for_count("connection-status", 2));
  EXPECT_THAT(recorder.app->events_named("connection-status"),
              ElementsAre(PageEvent{"connection-status", R"("connecting")"}, PageEvent{"connection-status", R"("connected")"}));
  EXPECT_EQ(recorder.state().plugin_id.get()->to_string(), id);
  EXPECT_NE(recorder.state().log_sender->get(), nullptr);
}

TEST(HostLink, FailedAttemptsBackOffFromOneToThirtySeconds) {
  Recorderside recorder(closed_port_url());
  recorder.waits->limit = 7;
  ASSERT_TRUE(start_supervisor(recorder.context));
  ASSERT_TRUE(eventually([&] { return !recorder.state().supervisor_running; }));
  EXPECT_THAT(recorder.waits->taken(), ElementsAre(1000, 2000, 4000, 8000, 16000, 30000, 30000));

  const auto events = recorder.app->events();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0], (PageEvent{"connection-status", R"("connecting")"}));
  EXPECT_EQ(events[1].name, "backend-error");
  EXPECT_THAT(events[1].payload, ::testing::StartsWith(R"("PLX への接続に失敗: Connection error: )"));
  EXPECT_EQ(events[2], (PageEvent{"connections-updated", "[]"}));
  EXPECT_EQ(events[3], (PageEvent{"connection-status", R"("disconnected")"}));
  EXPECT_EQ(events[4].name, "backend-info");
  std::vector<std::string> retries;
  for (const auto& e : recorder.app->events_named("backend-info")) {
    const auto at = e.payload.find("（");
    retries.push_back(e.payload.substr(at));
  }
  EXPECT_THAT(retries, ElementsAre("（1秒後に再試行）\"", "（2秒後に再試行）\"", "（4秒後に再試行）\"", "（8秒後に再試行）\"",
                                   "（16秒後に再試行）\"", "（30秒後に再試行）\"", "（30秒後に再試行）\""));
  // The stop came during the last wait: no attempt follows it.
  EXPECT_EQ(recorder.app->events_named("backend-error").size(), 7u);
}

TEST(HostLink, AClosedLinkIsToldAndReconnectsAfterOneSecondWithANewPluginId) {
  fx::FakeWsHost host;
  Recorderside recorder(host.url());
  ASSERT_TRUE(start_supervisor(recorder.context));
  auto first = host.next_peer(kArrivalWait);
  ASSERT_NE(first, nullptr);
  auto first_hello = first->next_text(kArrivalWait);
  ASSERT_TRUE(recorder.app->wait_for_count("connection-status", 2));
  first->send_close();

  auto second = host.next_peer(kArrivalWait);
  ASSERT_NE(second, nullptr);
  auto second_hello = second->next_text(kArrivalWait);
  ASSERT_TRUE(first_hello && second_hello);
  EXPECT_NE(common::read_message_json(*first_hello)->src, common::read_message_json(*second_hello)->src);
  EXPECT_THAT(recorder.waits->taken(), ElementsAre(1000));
  EXPECT_THAT(recorder.app->events_named("backend-info"),
              ElementsAre(PageEvent{"backend-info", R"("PLX との接続が切断されました。1000ms 後に再接続します（1秒後に再試行）")"}));
  EXPECT_TRUE(recorder.app->events_named("backend-error").empty());
}

// However the link's end meets the host (its close frame or a frame with a
// reserved opcode while it holds the TCP connection for ever, its reset or its
// close frame against the recorder's own close, a disconnect while the host
// reads nothing and the recorder's frames wait on it), the recorder ends the
// TCP connection, the link's session ends and the next link comes up: by the
// back-off after an end from the host, by "connect now" after a disconnect.
TEST(HostLink, EveryEndOfTheLinkEndsItsConnectionAndTheNextLinkComesUp) {
  struct Case {
    const char* name;
    fx::CloseAnswer answer;
    std::string host_sends;  // raw bytes once connected; empty: the recorder disconnects
    const char* read_end;    // the read loop's last record
    const char* read_error;  // and its error field
    std::size_t closes_at_host;
    bool host_holds;  // the host keeps TCP until the recorder ends it
    bool frames_wait = false;  // the host reads nothing until the recorder has let its socket go
  };
  const Case cases[] = {
      {"close frame, held", fx::CloseAnswer::never, std::string("\x88\x00", 2), "WebSocket 切断", "", 1, true},
      {"reserved opcode, held", fx::CloseAnswer::never, std::string("\x83\x00", 2), "WebSocket error",
       "The WebSocket frame contained an illegal opcode", 1, true},
      {"reset against the recorder's close", fx::CloseAnswer::reset, "", "WebSocket 切断", "", 1, false},
      {"close frame against the recorder's, held", fx::CloseAnswer::answer_and_hold, "", "WebSocket 切断", "", 1, true},
      {"the recorder's close behind frames the host does not read", fx::CloseAnswer::never, "", "WebSocket 切断", "", 0,
       true, true},
  };
  // One case; its failed assertion ends that case only.
  const auto run = [](const Case& c) {
    LogCapture::instance().clear();
    fx::FakeWsHostOptions options;
    options.close_answer = c.answer;
    options.pause_reading = c.frames_wait;
    if (c.frames_wait) options.receive_buffer_bytes = 16 * 1024;
    fx::FakeWsHost host(options);
    Recorderside recorder(host.url());
    recorder.context.connect.close_time_limit = 300ms;
    ASSERT_TRUE(start_supervisor(recorder.context));
    auto peer = host.next_peer(kArrivalWait);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(recorder.app->wait_for_count("connection-status", 2));
    const std::weak_ptr<HostClient> client = recorder.state().host_client.get();

    if (c.frames_wait) {
      const auto socket = link_socket_to(host.port());
      ASSERT_TRUE(socket);
      const auto megabyte = common::Message::notify(common::MessageType::LogEntry, common::Source::core(),
                                                    common::Destination::core(), {{"pad", std::string(1 << 20, 'x')}});
      for (int i = 0; i < 32; ++i) ASSERT_TRUE(plugin_exe_interface::send_message(*client.lock(), megabyte));
      ASSERT_TRUE(eventually([&] { return not_writable(socket->fd); })) << "the recorder's socket never filled";
      disconnect_from_plx(recorder.context);
      EXPECT_TRUE(eventually([&] { return !holds_socket(socket->inode); })) << "the recorder still holds TCP";
      peer->resume_reading();
    }
    if (!c.host_sends.empty()) {
      peer->send_raw(c.host_sends);
    } else {
      if (!c.frames_wait) disconnect_from_plx(recorder.context);
      ASSERT_TRUE(peer->wait_closed(kArrivalWait));
    }
    if (c.host_holds) {
      EXPECT_TRUE(peer->wait_ended_by_client(kArrivalWait)) << "the host still holds TCP";
    }
    EXPECT_EQ(peer->close_frame_count(), c.closes_at_host);
    if (c.host_sends.empty()) {
      ASSERT_TRUE(connect_to_plx(recorder.context).has_value());
    }
    ASSERT_NE(host.next_peer(kArrivalWait), nullptr) << "no next link";
    EXPECT_TRUE(eventually([&] { return client.expired(); })) << "the old link's client is still held";

    const auto& log = LogCapture::instance();
    const auto read_end = log.with_message(c.read_end);
    ASSERT_EQ(read_end.size(), 1u);
    EXPECT_EQ(read_end[0].field("error"), c.read_error);
    EXPECT_EQ(log.with_message("WebSocket 接続が閉じられた").size(), 0u) << "an end of stream, not the close";
    if (c.host_sends.empty()) return;
    EXPECT_THAT(recorder.waits->taken(), ElementsAre(1000));
    EXPECT_THAT(recorder.app->events_named("connection-status"),
                ::testing::IsSupersetOf({PageEvent{"connection-status", R"("disconnected")"}}));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// The core's disconnect notice for connection `id`, which the recorder answers.
std::string disconnect_notice(const std::string& id) {
  return common::write_message_json(common::Message::notify(common::MessageType::Disconnect, common::Source::core(),
                                                            common::Destination::broadcast(), {{"connection_id", id}}));
}

// A host that stops reading after the greeting and sends the core's disconnect
// notices as fast as its socket takes them: the answers fill the link's
// outgoing bound, the handlers then wait with theirs (each keeping its room),
// the read waits, and TCP holds the host back. Once the host reads again,
// every notice the recorder took has its answer, once; a disconnect while it
// still reads nothing ends TCP within the close limit, and connect-now links
// again.
TEST(HostLink, AHostThatReadsNothingAndSendsDisconnectsIsHeldBackAndEveryNoticeIsAnswered) {
  struct Case {
    const char* name;
    bool user_disconnects;
  };
  const Case cases[] = {{"the host reads again", false}, {"the user disconnects", true}};
  const auto run = [](const Case& c) {
    fx::DeafWsHost host;
    Recorderside recorder(host.url());
    recorder.context.connect.close_time_limit = 300ms;
    // Not what this case is about: the host reads again within any wait of the test's.
    recorder.context.connect.stall_time_limit = 2 * kArrivalWait;
    ASSERT_TRUE(start_supervisor(recorder.context));
    ASSERT_TRUE(host.upgraded());
    ASSERT_TRUE(recorder.app->wait_for_count("connection-status", 2));
    const auto client = recorder.state().host_client.get();
    ASSERT_TRUE(client);

    std::vector<std::string> ids;
    bool held_back = false;
    while (!held_back && ids.size() < 300'000) {
      std::string notices;
      for (int i = 0; i < 256; ++i) {
        ids.push_back(common::Uuid::new_v4().to_string());
        notices += fx::DeafWsHost::text_frame(disconnect_notice(ids.back()));
      }
      held_back = !host.send_raw_unless_held(notices, 1s);
    }
    ASSERT_TRUE(held_back) << "the host was never held back, after " << ids.size() << " notices";
    EXPECT_LE(client->outgoing().most_frames_held(), plugin_exe_interface::kOutgoingFrames);
    EXPECT_LE(recorder.context.held_messages->most_items(), kHeldMessages);
    std::cout << c.name << ": held back after " << ids.size() << " notices; the link held at most "
              << client->outgoing().most_frames_held() << " answers\n";

    if (c.user_disconnects) {
      const auto socket = link_socket_to(host.port());
      ASSERT_TRUE(socket);
      disconnect_from_plx(recorder.context);
      EXPECT_TRUE(eventually([&] { return !holds_socket(socket->inode); })) << "the recorder still holds TCP";
      // By then, not once the kernel gives up on the answers it cannot deliver.
      EXPECT_TRUE(host.ended_by_link()) << "the host still sees the link";
      ASSERT_TRUE(connect_to_plx(recorder.context).has_value());
      EXPECT_TRUE(host.wait_upgrades(2, kArrivalWait)) << "no next link";
      EXPECT_TRUE(eventually([&] { return recorder.state().link_status.get() == HostLinkStatus::Connected; }));
      return;
    }
    std::map<std::string, int> answers;
    std::size_t parsed = 0;
    std::vector<std::string> texts;
    const auto all_answered = [&](const std::vector<std::string>& got) {
      for (; parsed < got.size(); ++parsed) {
        auto m = common::read_message_json(got[parsed]);
        if (m && m->message_type == common::MessageType::Disconnected) ++answers[m->payload["connection_id"]];
      }
      return answers.size() == ids.size();
    };
    EXPECT_TRUE(host.read_texts(texts, all_answered, kArrivalWait)) << answers.size() << " of " << ids.size() << " answered";
    for (const auto& id : ids) {
      const auto answer = answers.find(id);
      ASSERT_NE(answer, answers.end()) << id << " has no answer";
      EXPECT_EQ(answer->second, 1) << id;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// The host's notice that connection `id` is gone, which the recorder records
// under the recorder lock and does not answer.
std::string connection_removed(const std::string& id) {
  return common::write_message_json(common::Message::notify(common::MessageType::ConnectionRemoved, common::Source::core(),
                                                            common::Destination::broadcast(), {{"connection_id", id}}));
}

// However the link ends (the user's 切断, the stall limit, the host's close
// frame), its socket goes while its loops wait off the stream: the read for
// room while the handlers wait (here for a recorder held as a long flush holds
// it, so the session stops at its held-messages bound, the incoming channel
// fills and the host is held back; the notices need no answer, so the
// outgoing channel has room), and the writer for its next frame once it has
// written all it had, while the link's client is still held (as a replay run
// holds it), or behind frames the host does not read. The socket goes while
// the handlers still wait; once they go on, the next link comes up.
TEST(HostLink, TheLinksEndLetsItsSocketGoWhileItsLoopsWaitOffTheStream) {
  enum class End { user_disconnects, stall_limit, host_closes };
  struct Case {
    const char* name;
    End end;
    bool read_held;    // the host is held back behind the waiting handlers
    bool frames_wait;  // and then the writer waits on frames the host does not read
  };
  const Case cases[] = {
      {"the user disconnects, the read held, the writer idle", End::user_disconnects, true, false},
      {"the user disconnects, the read held, the writer behind frames", End::user_disconnects, true, true},
      {"the stall limit, the read held, the writer behind frames", End::stall_limit, true, true},
      {"the host's close frame, the writer idle", End::host_closes, false, false},
  };
  const auto run = [](const Case& c) {
    fx::DeafWsHost host;
    Recorderside recorder(host.url());
    recorder.context.connect.close_time_limit = 300ms;
    recorder.context.connect.stall_time_limit = c.end == End::stall_limit ? 2s : 2 * kArrivalWait;
    ASSERT_TRUE(start_supervisor(recorder.context));
    ASSERT_TRUE(host.upgraded());
    ASSERT_TRUE(recorder.app->wait_for_count("connection-status", 2));
    const auto client = recorder.state().host_client.get();
    ASSERT_TRUE(client);
    const auto socket = link_socket_to(host.port());
    ASSERT_TRUE(socket);
    // The greeting is on the socket: the writer waits for its next frame.
    ASSERT_TRUE(eventually([&] {
      const auto progress = client->outgoing().progress();
      return progress.queued == 4 && progress.written == 4;
    }));

    HeldRecorder flush(recorder.state().recorder);
    if (c.read_held) {
      const auto& held = *recorder.context.held_messages;
      bool held_back = false;
      for (std::size_t sent = 0; !held_back && sent < 300'000; sent += 256) {
        std::string notices;
        for (int i = 0; i < 256; ++i)
          notices += fx::DeafWsHost::text_frame(connection_removed(common::Uuid::new_v4().to_string()));
        held_back = !host.send_raw_unless_held(notices, 1s) && held.most_items() == kHeldMessages;
      }
      ASSERT_TRUE(held_back) << "the host was never held back behind the handlers";
    }
    if (c.frames_wait) {
      const auto megabyte = common::Message::notify(common::MessageType::LogEntry, common::Source::core(),
                                                    common::Destination::core(), {{"pad", std::string(1 << 20, 'x')}});
      for (int i = 0; i < 32 && plugin_exe_interface::send_message(*client, megabyte); ++i) {
      }
      ASSERT_TRUE(eventually([&] { return not_writable(socket->fd) || host.ended_by_link(); }))
          << "the recorder's socket never filled";
    }
    switch (c.end) {
      case End::user_disconnects: disconnect_from_plx(recorder.context); break;
      case End::stall_limit: break;
      case End::host_closes: host.send_raw(std::string("\x88\x00", 2)); break;
    }
    EXPECT_TRUE(eventually([&] { return !holds_socket(socket->inode); })) << "the recorder still holds TCP";
    EXPECT_TRUE(host.ended_by_link()) << "the host still sees the link";

    flush.let_go();
    if (c.end == End::user_disconnects) {
      ASSERT_TRUE(connect_to_plx(recorder.context).has_value());
    }
    EXPECT_TRUE(host.wait_upgrades(2, kArrivalWait)) << "no next link";
    EXPECT_TRUE(eventually([&] { return recorder.state().link_status.get() == HostLinkStatus::Connected; }));
    if (c.end == End::stall_limit) {
      ASSERT_TRUE(recorder.app->wait_for_count("backend-error", 1));
      const std::string reason = "the host took nothing of what the link wrote for 2 s";
      EXPECT_EQ(recorder.app->events_named("backend-error")[0].payload,
                nlohmann::json("PLX への接続に失敗: WebSocket error: " + reason).dump());
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A host that takes nothing of what the recorder writes holds the link for
// the stall limit, not for good: behind frames it does not take, its pings'
// answers fill their room and the read waits to write the next, so its close
// frame behind them is never read. At the stall limit the link ends with the
// reason, in the log and on the page, TCP ends, and the supervisor links again
// by itself.
TEST(HostLink, AHostThatTakesNothingEndsTheLinkAtTheStallLimitAndTheNextLinkComesUp) {
  LogCapture::instance().clear();
  fx::DeafWsHost host;
  Recorderside recorder(host.url());
  recorder.context.connect.stall_time_limit = 2s;
  ASSERT_TRUE(start_supervisor(recorder.context));
  ASSERT_TRUE(host.upgraded());
  ASSERT_TRUE(recorder.app->wait_for_count("connection-status", 2));
  const auto socket = link_socket_to(host.port());
  ASSERT_TRUE(socket);
  // Far more than both sockets take. The stall limit runs from the first
  // byte that waits, so the link may end while the rest are queued: then
  // nothing more is queued.
  const auto megabyte = plugin_exe_interface::write_frame_text(common::Message::notify(
      common::MessageType::LogEntry, common::Source::core(), common::Destination::core(), {{"pad", std::string(1 << 20, 'x')}}));
  ASSERT_TRUE(megabyte);
  const auto client = recorder.state().host_client.get();
  ASSERT_TRUE(client);
  for (int i = 0; i < 32 && plugin_exe_interface::send_frame_text(*client, *megabyte); ++i) {
  }
  ASSERT_TRUE(eventually([&] { return not_writable(socket->fd) || !recorder.app->events_named("backend-error").empty(); }))
      << "the recorder's socket never filled";
  std::string pings;
  for (int i = 0; i < 64; ++i) pings += std::string("\x89\x00", 2);
  // Until the host is held back, or the link has already ended.
  while (host.send_raw_unless_held(pings, 1s)) {
  }
  (void)host.send_raw_unless_held(std::string("\x88\x00", 2), 1s);

  const std::string reason = "the host took nothing of what the link wrote for 2 s";
  ASSERT_TRUE(recorder.app->wait_for_count("backend-error", 1));
  EXPECT_EQ(recorder.app->events_named("backend-error")[0].payload,
            nlohmann::json("PLX への接続に失敗: WebSocket error: " + reason).dump());
  EXPECT_TRUE(eventually([&] { return !holds_socket(socket->inode); })) << "the recorder still holds TCP";
  EXPECT_TRUE(host.ended_by_link()) << "the host still sees the link";
  EXPECT_TRUE(host.wait_upgrades(2, kArrivalWait)) << "no next link";
  const auto read_end = LogCapture::instance().with_message("WebSocket error");
  ASSERT_EQ(read_end.size(), 1u);
  EXPECT_EQ(read_end[0].field("error"), reason);
}

TEST(HostLink, AStalledHandshakeIsAConnectionErrorAndTheBackOffGoesOn) {
  fx::FakeWsHostOptions options;
  options.stall_handshake = true;
  fx::FakeWsHost host(options);
  Recorderside recorder(host.url());
  recorder.context.connect.handshake_time_limit = 300ms;
  recorder.waits->limit = 2;
  ASSERT_TRUE(start_supervisor(recorder.context));
  ASSERT_TRUE(eventually([&] { return !recorder.state().supervisor_running; }));
  EXPECT_THAT(recorder.app->events_named("backend-error"),
              ElementsAre(PageEvent{"backend-error", R"("PLX への接続に失敗: Connection error: handshake timed out")"},
                          PageEvent{"backend-error", R"("PLX への接続に失敗: Connection error: handshake timed out")"}));
  EXPECT_THAT(recorder.waits->taken(), ElementsAre(1000, 2000));
}

TEST(HostLink, ConnectIsRefusedWhileConnectedAndDisconnectStaysDown) {
  fx::FakeWsHost host;
  Recorderside recorder(host.url());
  ASSERT_TRUE(start_supervisor(recorder.context));
  auto peer = host.next_peer(kArrivalWait);
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(recorder.app->wait_for_count("connection-status", 2));

  auto refused = connect_to_plx(recorder.context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "すでに接続中または接続済みです");
  EXPECT_FALSE(recorder.state().reconnect_now.take()) << "a refused connect wakes nothing";

  disconnect_from_plx(recorder.context);
  EXPECT_THAT(recorder.app->events(), ::testing::IsSupersetOf({PageEvent{"connections-updated", "[]"},
                                                               PageEvent{"connection-status", R"("disconnected")"}}));
  EXPECT_TRUE(peer->wait_closed(kArrivalWait));
  EXPECT_TRUE(peer->close_frame_received());
  ASSERT_TRUE(eventually([&] { return !recorder.state().supervisor_running; }));
  EXPECT_EQ(host.accepted_count(), 1u) << "no retry after a disconnect";
  EXPECT_TRUE(recorder.waits->taken().empty());
  EXPECT_TRUE(recorder.app->events_named("backend-info").empty());
  EXPECT_EQ(recorder.state().host_client.get(), nullptr);

  // Connect now brings a new supervisor, and with it a new link.
  ASSERT_TRUE(connect_to_plx(recorder.context).has_value());
  EXPECT_NE(host.next_peer(kArrivalWait), nullptr);
}

TEST(HostLink, ConcurrentStartsStartOneSupervisor) {
  fx::FakeWsHostOptions options;
  options.stall_handshake = true;  // the first supervisor sits in its attempt meanwhile
  fx::FakeWsHost host(options);
  Recorderside recorder(host.url());
  recorder.context.connect.handshake_time_limit = 1s;
  recorder.waits->limit = 1;
  std::atomic<int> started = 0;
  std::vector<std::thread> presses;
  for (int i = 0; i < 8; ++i)
    presses.emplace_back([&] {
      if (start_supervisor(recorder.context)) ++started;
    });
  for (auto& t : presses) t.join();
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(eventually([&] { return !recorder.state().supervisor_running; }));
  EXPECT_EQ(host.accepted_count(), 1u);
}

}  // namespace
}  // namespace plx::scribola
