// What the recorder does with each message from the host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "plx/common/codec.hpp"
#include "plx/common/payload/comment.hpp"
#include "plx/test_fixtures/fake_ws_host.hpp"
#include "support.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
namespace pei = plugin_exe_interface;
using namespace testing;
using common::MessageType;
using ::testing::ElementsAre;

// The first two stand for connections, the third for the plugin itself. Tests compare these texts
// with JSON built from parsed ids, so they must stay in the lowercase, hyphenated form that ids
// are written in.
constexpr std::string_view kX = "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11";
constexpr std::string_view kY = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a00";
constexpr std::string_view kPlugin = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

// Owns a fresh folder under /tmp and removes it with all it holds at the end of its scope. A
// recording inside it should be stopped before that.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/scribola-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    // The overload with an error code does not throw for a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Only the sender, type, payload and request id vary; the destination and timestamp are fixed.
// `src` is "core" or a plugin's id, and that difference is what the refusal tests turn on.
common::Message from(std::string_view src, MessageType type, nlohmann::json payload,
                     std::optional<common::Uuid> request_id = std::nullopt) {
  common::Message m;
  m.message_type = type;
  m.src = common::Source::from_text(src);
  m.dst = common::Destination::broadcast();
  m.request_id = request_id;
  m.timestamp = 1;
  m.payload = std::move(payload);
  return m;
}

// Collects frames until receive gives none. Both references are used across suspensions, so the
// channel and the vector must live until the coroutine has ended.
asio::awaitable<void> take_all(pei::OutgoingChannel& channel, std::vector<std::string>& out) {
  for (;;) {
    auto next = channel.receive();
    auto frame = co_await std::move(next);
    if (!frame) co_return;
    out.push_back(frame->text);
  }
}

std::vector<std::string> drain(pei::OutgoingChannel& channel) {
  // Closing comes first because take_all returns only when the channel has nothing more to give.
  // The channel is spent afterwards: a test can drain it once, after its last send.
  channel.close_sending();
  asio::io_context io;
  std::vector<std::string> out;
  asio::co_spawn(io, take_all(channel, out), asio::detached);
  io.run();
  return out;
}

// A batch of `messages` comments with the ids "m<first>", "m<first + 1>", ….
nlohmann::json batch_payload(std::string_view connection, int messages, long first = 0) {
  // The connection id is written to both the payload and its envelope. `first` lets successive
  // batches number on: 3 messages from 5 give m5, m6 and m7, so a test can check order across
  // batches by id alone.
  common::CommentReceivedPayload payload;
  payload.connection_id = *common::Uuid::parse(connection);
  payload.envelope.connection_id = payload.connection_id;
  for (int i = 0; i < messages; ++i) {
    common::ProviderMessage m;
    m.id = "m" + std::to_string(first + i);
    m.service = "youtube";
    m.sender.id = "u1";
    m.sender.display_name = {common::TextPart{"Alice"}};
    m.timestamp = 1700000000;
    m.content = common::TextContent{{common::TextPart{"hi"}}};
    payload.envelope.messages.push_back(std::move(m));
  }
  return *common::to_json_value(payload);
}

// Hands messages straight to the handler without a running link, then looks at the state, the fake
// app's events and the captured log. Each test gets its own state and app, but the log capture is
// shared and so is cleared in SetUp.
class HostMessages : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  // Returns when the handler is done, so a test may check the results on the next line; the
  // disconnect test also relies on this to time the answer.
  void handle(common::Message m) { side_.handle(session_, std::move(m)); }
  AppState& state() { return side_.state(); }
  FakeApp& app() { return *side_.app; }
  std::size_t warnings(std::string_view message) {
    return LogCapture::instance().with_message(message).size();
  }

  Recorderside side_{"ws://127.0.0.1:1"};
  // The plugin's own id, and a random id for the logs folder request, which an accepted
  // logs-dir-ack has to carry.
  SessionInfo session_{*common::Uuid::parse(kPlugin), common::Uuid::new_v4()};
};

TEST_F(HostMessages, TheConnectionListFollowsTheHost) {
  handle(from("core", MessageType::ConnectionAdded, {{"connection_id", kX}, {"name", "a"}}));
  handle(from("core", MessageType::ConnectionAdded, {{"connection_id", kX}, {"name", "b"}}));
  handle(from("core", MessageType::ConnectionAdded, {{"connection_id", kY}, {"name", "y"}}));
  handle(from("core", MessageType::ConnectionUpdated, {{"connection_id", kX}, {"name", "c"}}));
  handle(from("core", MessageType::ConnectionUpdated,
              {{"connection_id", "00000000-0000-4000-8000-000000000001"}, {"name", "z"}}));
  handle(from("core", MessageType::ConnectionRemoved, {{"connection_id", kY}}));
  handle(from("core", MessageType::ConnectionRemoved, {{"connection_id", "00000000-0000-4000-8000-000000000001"}}));

  const std::string a = R"({"connection_id":")" + std::string(kX) + R"(","name":"a"})";
  const std::string c = R"({"connection_id":")" + std::string(kX) + R"(","name":"c"})";
  const std::string y = R"({"connection_id":")" + std::string(kY) + R"(","name":"y"})";
  std::vector<std::string> lists;
  for (const auto& e : app().events_named("connections-updated")) lists.push_back(e.payload);
  // One list for each of the seven messages, also when nothing changed. The second add of kX does
  // not rename it to "b", but the update makes it "c" in its old place; updating or removing an
  // unknown id leaves the list as it was.
  EXPECT_THAT(lists, ElementsAre("[" + a + "]", "[" + a + "]", "[" + a + "," + y + "]", "[" + c + "," + y + "]",
                                 "[" + c + "," + y + "]", "[" + c + "]", "[" + c + "]"));
  // The three adds include the repeated one for kX; updates and removals send no status.
  EXPECT_EQ(app().events_named("recorder-status").size(), 3u) << "after every add";
}

TEST_F(HostMessages, ADisconnectFromTheCoreIsAnsweredAbout100msLaterAndStopsAReplay) {
  auto outgoing = std::make_shared<pei::OutgoingChannel>();
  // The client writes its frames to `outgoing`, which the test also holds, so the answer can be
  // read back without a socket.
  state().host_client.set(std::make_shared<HostClient>(outgoing, std::make_shared<pei::IncomingChannel>(),
                                                       *common::Uuid::parse(kPlugin)));
  std::atomic<int> stops = 0;
  state().replay_stop_tx.set([&] { ++stops; });

  // Sent before the clock starts, so that only the core's message is timed. It must cause a
  // warning but neither a stop nor an answer, hence one stop and one frame below.
  handle(from(kPlugin, MessageType::Disconnect, {{"connection_id", kY}}));  // not the core's
  const auto start = std::chrono::steady_clock::now();
  handle(from("core", MessageType::Disconnect, {{"connection_id", kX}}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(warnings("message refused: only the host's core may send it"), 1u);

  // The state lets go of its client before drain closes the channel; the test's own pointer keeps
  // the channel alive for reading.
  state().host_client.set(nullptr);
  const auto frames = drain(*outgoing);
  ASSERT_EQ(frames.size(), 1u);
  auto answer = common::read_message_json(frames[0]);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->message_type, MessageType::Disconnected);
  EXPECT_EQ(answer->src.text(), kPlugin);
  EXPECT_EQ(answer->dst.text(), "core");
  EXPECT_FALSE(answer->request_id.has_value());
  EXPECT_EQ(answer->payload, (nlohmann::json{{"connection_id", kX}}));
}

TEST_F(HostMessages, TheLogsFolderIsTakenOnlyAsTheCoresAnswerWithAPlainAbsolutePath) {
  TempFolder logs;
  const std::string good = (logs.path() / "logs").string();
  struct Case {
    std::string src;
    std::optional<common::Uuid> request_id;
    std::string path;
  };
  // Each row breaks one condition and keeps the others: the sender, a foreign request id, no
  // request id, a relative path, a ".." component, and a NUL inside the path. The last needs the
  // explicit length 10, since a plain literal would be cut after "/cut".
  const Case refused[] = {
      {std::string(kPlugin), session_.logs_dir_request_id, good},
      {"core", common::Uuid::new_v4(), good},
      {"core", std::nullopt, good},
      {"core", session_.logs_dir_request_id, "relative/logs"},
      {"core", session_.logs_dir_request_id, logs.path().string() + "/a/../b"},
      {"core", session_.logs_dir_request_id, logs.path().string() + std::string("/cut\0/rest", 10)},
  };
  for (const auto& c : refused) handle(from(c.src, MessageType::LogsDirAck, {{"path", c.path}}, c.request_id));
  EXPECT_EQ(warnings("logs-dir-ack refused"), std::size(refused));
  EXPECT_FALSE(state().host_logs_dir.get().has_value());
  EXPECT_TRUE(app().events_named("logs-dir-ready").empty());
  // The first three rows name a usable "logs" folder below this one, so an empty parent shows that
  // the refusal comes before any folder is made.
  EXPECT_TRUE(fs::is_empty(logs.path())) << "no folder is made for a refused path";

  handle(from("core", MessageType::LogsDirAck, {{"path", ""}}, session_.logs_dir_request_id));
  EXPECT_TRUE(app().events_named("logs-dir-ready").empty()) << "an empty path changes nothing";

  // The same path as in the refused rows, now from the core and with the right request id. The
  // folder does not exist yet, so its presence afterwards shows that the handler made it.
  handle(from("core", MessageType::LogsDirAck, {{"path", good}}, session_.logs_dir_request_id));
  EXPECT_EQ(state().host_logs_dir.get(), fs::path(good));
  EXPECT_TRUE(fs::is_directory(good));
  EXPECT_THAT(app().events_named("logs-dir-ready"), ElementsAre(PageEvent{"logs-dir-ready", "null"}));
  EXPECT_FALSE(state().recorder.with([](Recorder& r) { return r.is_recording(); })) << "manual mode starts nothing";
}

TEST_F(HostMessages, InModeAllTheLogsFolderStartsARecording) {
  TempFolder logs;
  // The mode has to be set before the answer arrives, because it is the arrival of the logs folder
  // that starts the recording.
  state().recorder.with([](Recorder& r) { r.set_record_mode(RecordMode::all); });
  handle(from("core", MessageType::LogsDirAck, {{"path", logs.path().string()}}, session_.logs_dir_request_id));
  EXPECT_TRUE(state().recorder.with([](Recorder& r) { return r.is_recording(); }));
  ASSERT_EQ(app().events_named("recorder-status").size(), 1u);
  EXPECT_THAT(app().events_named("recorder-status")[0].payload, ::testing::StartsWith(R"({"is_recording":true,"mode":"all")"));
  // Ends the session while its folder still exists: `logs` is local and is removed before the
  // fixture's recorder is destroyed.
  state().recorder.with([](Recorder& r) { (void)r.stop_session(); });
}

TEST_F(HostMessages, WindowMessagesAreTheCoresAlone) {
  handle(from(kPlugin, MessageType::ShowPluginWindow, nullptr));
  // The state is well formed and asks for always-on-top, so the sender is the only ground for
  // refusing it.
  handle(from(kPlugin, MessageType::MainWindowStateChanged,
              {{"state", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"maximized", false}, {"always_on_top", true}}}}));
  EXPECT_EQ(app().shown(), 0);
  EXPECT_FALSE(app().always_on_top().has_value());
  EXPECT_EQ(warnings("message refused: only the host's core may send it"), 2u);

  handle(from("core", MessageType::ShowPluginWindow, nullptr));
  EXPECT_EQ(app().shown(), 1);
  handle(from("core", MessageType::MainWindowStateAck, {{"state", nullptr}}));
  EXPECT_FALSE(app().always_on_top().has_value()) << "a null state changes nothing";
  handle(from("core", MessageType::MainWindowStateChanged,
              {{"state", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"maximized", false}, {"always_on_top", true}}}}));
  EXPECT_EQ(app().always_on_top(), true);

  // From here the fake app fails the request. The handler must report that with the window and the
  // wanted value, here false, rather than let it pass unnoticed.
  app().refuse_always_on_top();
  handle(from("core", MessageType::MainWindowStateAck,
              {{"state", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"maximized", false}, {"always_on_top", false}}}}));
  const auto refused = LogCapture::instance().with_message("常に手前に表示の追従に失敗");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("window"), "main");
  EXPECT_EQ(refused[0].field("enabled"), "false");
}

// What the host sent may hold comments and connection secrets, and these
// records go on to the console and the host's log store.
TEST_F(HostMessages, AnUnreadablePayloadIsLoggedByItsKindAndPositionNeverByItsValues) {
  // Every other member is valid, so the reader can only fail at always_on_top.
  auto window_state = [](nlohmann::json always_on_top) {
    return nlohmann::json{{"state",
                           {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"maximized", false},
                            {"always_on_top", std::move(always_on_top)}}}};
  };
  // Starts from a batch that reads well and spoils one message's kind, so the failure lies deep
  // inside the payload.
  auto bad_batch = batch_payload(kX, 1);
  bad_batch["envelope"]["messages"][0]["kind"] = {{"kind", "SECRET-kind-5"}};
  // `secret` is the text no record may hold, `failure_text` the message expected in the log, and
  // `error` the exact text of its error field. A secret may be shorter than the value sent: of 100
  // S's, 64 are searched for, so a log that kept only the first 64 characters would still be
  // caught.
  struct Case {
    MessageType type;
    nlohmann::json payload;
    std::string secret;
    std::string failure_text;
    std::string error;
  };
  const Case cases[] = {
      {MessageType::LogsDirAck, {{"path", 4242424242}}, "4242424242", "LogsDirAck パース失敗", "invalid type"},
      {MessageType::MainWindowStateChanged, window_state("SECRET-on-top-1"), "SECRET-on-top-1",
       "MainWindowStateChanged パース失敗", "invalid type"},
      {MessageType::MainWindowStateAck, window_state(std::string(100, 'S')), std::string(64, 'S'),
       "MainWindowStateAck パース失敗", "invalid type"},
      {MessageType::ConnectionAdded, {{"connection_id", kX}, {"name", 31337002}}, "31337002",
       "ConnectionAdded パース失敗", "invalid type"},
      {MessageType::StreamMetadata, {{"connection_id", kX}, {"viewer_count", "SECRET-viewers-3"}},
       "SECRET-viewers-3", "StreamMetadata パース失敗", "invalid type"},
      {MessageType::Connected, {{"connection_id", "SECRET-id-4"}}, "SECRET", "Connected パース失敗",
       "UUID parsing failed"},
      {MessageType::CommentReceived, bad_batch, "SECRET-kind-5", "CommentReceived パース失敗", "unknown variant"},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that the count of one and the search through all records concern
    // this message alone.
    LogCapture::instance().clear();
    // The right request id goes with every row, so the logs-dir-ack cannot be refused for its id
    // instead of its payload.
    handle(from("core", c.type, c.payload, session_.logs_dir_request_id));
    const auto failures = LogCapture::instance().with_message(c.failure_text);
    ASSERT_EQ(failures.size(), 1u) << c.failure_text;
    EXPECT_EQ(failures[0].field("error"), c.error) << c.failure_text;
    // Goes through every record and field, not just the failure found above, as the value could
    // leak through another one.
    for (const auto& record : LogCapture::instance().records()) {
      EXPECT_EQ(record.message.find(c.secret), std::string::npos) << record.message;
      for (const auto& [name, value] : record.fields)
        EXPECT_EQ(value.find(c.secret), std::string::npos) << c.failure_text << ": " << name << " = " << value;
    }
  }

  // A payload read from text keeps where the reader stopped.
  LogCapture::instance().clear();
  auto received = common::as_received(from("core", MessageType::Connected, nullptr));
  // The string is never closed, so this fails as JSON text, before any payload type is looked at.
  // Preparing then yields no message, and the log tells the position but not the text.
  received.payload.text = R"({"note":"SECRET-unclosed-6)";
  EXPECT_FALSE(prepare_host_message(std::move(received)).has_value());
  const auto unparsed = LogCapture::instance().with_message("メッセージパース失敗");
  ASSERT_EQ(unparsed.size(), 1u);
  EXPECT_THAT(unparsed[0].field("error"), ::testing::MatchesRegex("syntax error at line 1 column [0-9]+"));
}

TEST_F(HostMessages, DataMessagesAreRecordedWhoeverSentThemUnlessExcluded) {
  TempFolder logs;
  // Started by hand, since the mode is left at its default and no logs folder is announced.
  // Without a session there would be no pending rows to look at.
  ASSERT_TRUE(state().recorder.with([&](Recorder& r) { return r.start_session(logs.path(), std::nullopt).has_value(); }));
  // Exclusion goes by connection id, not by sender: the core's batch for kY is dropped, while the
  // plugin's messages for kX are kept.
  state().excluded_connections.set({std::string(kY)});

  handle(from(kPlugin, MessageType::CommentReceived, batch_payload(kX, 3)));
  handle(from("core", MessageType::CommentReceived, batch_payload(kY, 2)));  // excluded
  handle(from(kPlugin, MessageType::Connected, {{"connection_id", kX}}));
  handle(from(kPlugin, MessageType::StreamMetadata, {{"connection_id", kX}, {"title", "t"}}));
  // A viewer count of 12.0 is a JSON float and does not read as a count. It adds no event and
  // accounts for the one parse failure checked at the end.
  handle(from(kPlugin, MessageType::StreamMetadata, {{"connection_id", kX}, {"viewer_count", 12.0}}));

  state().recorder.with([&](Recorder& r) {
    // The three comments of kX only; the two of kY left neither comments nor an event. A batch
    // gives one event however many comments it holds.
    EXPECT_EQ(r.pending_comments().size(), 3u);
    std::vector<std::string> types;
    for (const auto& e : r.pending_events()) types.push_back(e.event_type);
    EXPECT_THAT(types, ElementsAre("comment-received", "connected", "stream-metadata"));
    (void)r.stop_session();
  });
  EXPECT_EQ(LogCapture::instance().with_message("StreamMetadata パース失敗").size(), 1u);
}

// A recorder that records everything, linked to a fake host as the program
// links it: handlers on a strand, preparers beside them, the link on a thread
// of its own.
class HostLinkOrder : public ::testing::Test {
 protected:
  // The order matters: the greeting answers, executors and mode must be in place before the
  // supervisor starts, as the answer with the logs folder is what starts the recording. Tests may
  // send only once the recorder is recording, or their first batches could come too early to be
  // kept.
  void SetUp() override {
    host.set_on_text(plx::test_fixtures::answer_greeting_requests(fs::canonical(logs.path()).string()));
    // The pool has four threads, but the strand runs handlers one at a time. Preparers use the
    // same pool without the strand, so they can overlap and finish out of order.
    side.context.handlers = asio::make_strand(handlers);
    side.context.preparers = handlers.get_executor();
    side.context.link = link_thread.get_executor();
    recorder.with([](Recorder& r) { r.set_record_mode(RecordMode::all); });
    ASSERT_TRUE(start_supervisor(side.context));
    peer = host.next_peer(kArrivalWait);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(eventually([&] { return recorder.with([](Recorder& r) { return r.is_recording(); }); }));
  }

  // Every comment up to `count` is recorded, in the order it came.
  void expect_recorded_in_order(long count) {
    // Waits for exactly `count` comments, then compares ids by position: a lost, repeated or
    // swapped comment fails here. It has to take the recorder, so it must not be called while the
    // test holds it.
    ASSERT_TRUE(eventually([&] {
      return recorder.with([](Recorder& r) { return static_cast<long>(r.pending_comments().size()); }) == count;
    }));
    recorder.with([&](Recorder& r) {
      for (long i = 0; i < count; ++i)
        ASSERT_EQ(r.pending_comments()[static_cast<std::size_t>(i)].message_id, "m" + std::to_string(i));
    });
  }
  void TearDown() override {
    recorder.with([](Recorder& r) { (void)r.stop_session(); });
  }

  // Members are destroyed in reverse order: the recorder's side first, then the pools it runs on,
  // the host, and the folder last. Moving a declaration changes that.
  TempFolder logs;
  plx::test_fixtures::FakeWsHost host;
  asio::thread_pool handlers{4};  // these outlive the link's side below
  asio::thread_pool link_thread{1};
  Recorderside side{host.url()};
  // Refers into `side`, so it must be declared after it.
  TaskGuarded<Recorder>& recorder = side.state().recorder;
  decltype(host.next_peer(kArrivalWait)) peer;
};

// A flush holds the recorder for as long as the file takes; the batches that
// come meanwhile must not tie up the runtime's threads waiting for it, or the
// link stops reading until the flush ends.
// Over the link the batches are prepared side by side, and a big one takes
// longer than the small ones behind it: they are still recorded in the order
// they came.
TEST_F(HostLinkOrder, BatchesAreRecordedInTheOrderTheyCameWhateverTheirSize) {
  std::vector<std::string> first_ids;
  long next = 0;
  for (int round = 0; round < 3; ++round) {
    // One batch of 3000 and ten of one make 3010 comments a round. The first ids are m0, m3000 to
    // m3009, then m3010 for the next round, and 9030 comments are sent in all.
    for (const int size : {3000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) {
      peer->send_text(common::write_message_json(from("core", MessageType::CommentReceived, batch_payload(kX, size, next))));
      first_ids.push_back("m" + std::to_string(next));
      next += size;
    }
  }
  expect_recorded_in_order(next);
  recorder.with([&](Recorder& r) {
    std::vector<std::string> recorded_first_ids;
    for (const auto& event : r.pending_events()) {
      // The comment rows were checked above; this checks the events too, each recognised by the
      // first message id in its raw payload.
      recorded_first_ids.push_back(nlohmann::json::parse(event.raw_payload)["envelope"]["messages"][0]["id"]);
    }
    EXPECT_EQ(recorded_first_ids, first_ids);
  });
}

// While the handlers wait (here for a recorder held as a long flush holds it),
// a host that sends as fast as it can must be held back by TCP, not queued in
// the recorder without end; once the handlers go on, every batch is recorded
// in the order it came.
TEST_F(HostLinkOrder, AHostThatOutrunsTheHandlersIsHeldBackAndNothingIsLost) {
  // Stands in for a long flush: handlers cannot get the recorder until let_go, so messages pile up
  // behind them.
  HeldRecorder flush(recorder);
  const auto& held = *side.context.held_messages;
  long next = 0;
  bool held_back = false;
  // Far more than the link's bounds and both sockets' buffers hold.
  while (!held_back && next < 400'000) {
    for (int i = 0; i < 256; ++i, ++next)
      peer->send_text(common::write_message_json(from("core", MessageType::CommentReceived, batch_payload(kX, 1, next))));
    // Checked in every round, since the bound must hold throughout and not just at the end.
    ASSERT_LE(held.most_items(), kHeldMessages) << "after " << next << " messages";
    // Nothing more is written once TCP holds the host back, so a short wait.
    held_back = held.most_items() == kHeldMessages && !peer->wait_sent(200ms);
  }
  ASSERT_TRUE(held_back) << "the host was never held back";
  // Messages are bounded by their total size as well as by their number, and neither limit may
  // have been passed.
  EXPECT_LE(held.most_bytes(), kHeldMessageBytes);

  // Must come before the last check, which needs the recorder itself. The messages still stuck in
  // the host's buffers now arrive, so all `next` comments are expected and not just those held so
  // far.
  flush.let_go();
  EXPECT_TRUE(peer->wait_sent(kArrivalWait)) << "the host is still held back";
  expect_recorded_in_order(next);
}

TEST(RecorderLock, AHandlerWaitingForTheRecorderLeavesItsThreadToOtherTasks) {
  TempFolder logs;
  // With a single thread, a handler that blocked it would keep everything else from running, which
  // is what the test detects.
  asio::thread_pool pool(1);
  LinkContext context;
  context.state = std::make_shared<AppState>("ws://127.0.0.1:1");
  context.app = std::make_shared<FakeApp>();
  context.runtime = pool.get_executor();
  auto& recorder = context.state->recorder;
  ASSERT_TRUE(recorder.with([&](Recorder& r) { return r.start_session(logs.path(), std::nullopt).has_value(); }));

  // `holding` tells that the other thread has the recorder, and `release` lets it go. The wait
  // inside `with` keeps the recorder taken in between.
  std::promise<void> holding, release;
  std::thread flush([&] {
    recorder.with([&](Recorder&) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  // Without this wait the handler could get the recorder first, and the test would pass without
  // any waiting having taken place.
  holding.get_future().wait();
  std::promise<void> handled, other_ran;
  asio::co_spawn(pool,
                 handle_host_message(context, SessionInfo{*common::Uuid::parse(kPlugin), common::Uuid::new_v4()},
                                     prepared(from("core", MessageType::CommentReceived, batch_payload(kX, 3)))),
                 [&](std::exception_ptr) { handled.set_value(); });
  // Queued behind the handler on the one thread, so it can run during the hold only if the waiting
  // handler suspends.
  asio::post(pool, [&] { other_ran.set_value(); });
  // Expected rather than asserted: returning here would destroy the joinable `flush` thread, which
  // ends the program, and would leave the recorder held.
  EXPECT_EQ(other_ran.get_future().wait_for(kArrivalWait), std::future_status::ready)
      << "the only thread is held by the waiting handler";
  release.set_value();
  flush.join();
  ASSERT_EQ(handled.get_future().wait_for(kArrivalWait), std::future_status::ready);
  EXPECT_EQ(recorder.with([](Recorder& r) { return r.pending_comments().size(); }), 3u);
  (void)recorder.with([](Recorder& r) { return r.stop_session(); });
  // `handled` becomes ready while its completion handler may still be running, so the pool is
  // joined before the promises and the context go out of scope.
  pool.join();
}

}  // namespace
}  // namespace plx::scribola
