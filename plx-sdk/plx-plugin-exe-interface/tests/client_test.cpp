// The link's message codec and errors, without a network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "plx/plugin_exe_interface/host_client.hpp"

namespace pei = plx::plugin_exe_interface;
namespace common = plx::common;

namespace {

// The Json case has quotes in its message to show how the forms differ: text() leaves them as they
// are, debug_text() puts a backslash before each.
TEST(ClientError, TextAndDebugForms) {
  struct Case {
    pei::ClientError error;
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {{pei::ClientError::Kind::WebSocket, "channel closed"}, "WebSocket error: channel closed", R"(WebSocket("channel closed"))"},
      {{pei::ClientError::Kind::Connection, "refused"}, "Connection error: refused", R"(Connection("refused"))"},
      {{pei::ClientError::Kind::Message, "m"}, "Message error: m", R"(Message("m"))"},
      {{pei::ClientError::Kind::Io, "i"}, "IO error: i", R"(Io("i"))"},
      {{pei::ClientError::Kind::Json, "j \"q\""}, "JSON error: j \"q\"", R"(Json("j \"q\""))"},
      {{pei::ClientError::Kind::Other, "o"}, "Other error: o", R"(Other("o"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

// The whole text is compared, so the order of the keys counts as well as their values, and a key
// without a value must be written as null, not left out. The request id and timestamp are read
// back from the built message, since the test does not choose them.
TEST(PluginHello, CarriesAllEightKeysSortedInTheFixedEnvelope) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto hello = pei::build_plugin_hello(id, "Scribola", {"scribola", "comment-processor", "ui"});
  ASSERT_TRUE(hello.has_value());
  ASSERT_TRUE(hello->request_id.has_value());
  const std::string text = common::write_message_json(*hello);
  const std::string head = R"({"type":"plugin-hello","src":")" + id + R"(","dst":"core","request_id":")" +
                           hello->request_id->to_string() + R"(","timestamp":)" + std::to_string(hello->timestamp) +
                           R"(,"payload":)";
  EXPECT_EQ(text, head + R"({"api_version":"v2","log_target":null,"message_schema_version":1,"name":"Scribola",)"
                         R"("plugin_id":")" + id +
                      R"(","plugin_version":null,"role":["scribola","comment-processor","ui"],)"
                      R"("send_comment_schema":null}})");
}

// No writer runs here: close_receiving alone puts the channel in the state a writer leaves behind,
// after which a send must report an error instead of queuing.
TEST(SendMessage, QueuesOneTextFrameAndFailsOnceTheWriterIsGone) {
  auto outgoing = std::make_shared<pei::OutgoingChannel>();
  pei::HostClient client(outgoing, std::make_shared<pei::IncomingChannel>(), common::Uuid::new_v4());
  auto message = common::Message::notify(common::MessageType::GetLogsDir, common::Source::core(),
                                         common::Destination::core(), nlohmann::json::object());
  ASSERT_TRUE(pei::send_message(client, message).has_value());
  pei::send_close_frame(client);

  outgoing->close_receiving();  // the writer ended
  auto failed = pei::send_message(client, message);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "WebSocket error: channel closed");
  pei::send_close_frame(client);  // ignored
}

// Drains the channel and records each frame's length; it returns only when receive gives nothing,
// so the sending side must be closed for it to end.
boost::asio::awaitable<void> queued_lengths(std::shared_ptr<pei::OutgoingChannel> channel, std::vector<std::size_t>* out) {
  for (;;) {
    auto next = channel->receive();
    auto frame = co_await std::move(next);
    if (!frame) co_return;
    out->push_back(frame->text.size());
  }
}

// The host's reader closes the link on a longer frame, losing it and all behind it.
TEST(SendMessage, AFrameLongerThanTheLinkTakesIsRefusedAndNothingOfItIsQueued) {
  auto outgoing = std::make_shared<pei::OutgoingChannel>();
  pei::HostClient client(outgoing, std::make_shared<pei::IncomingChannel>(), common::Uuid::new_v4());
  // Builds a message whose frame text is exactly `length` bytes. The frame is measured with an
  // empty "t" first, and each x then adds one byte, as JSON does not escape it: if the bare frame
  // took 150 bytes, a length of 1000 would need 850 of them. The length must not be below the bare
  // size.
  const auto sized = [](std::size_t length) {
    auto message = common::Message::notify(common::MessageType::GetLogsDir, common::Source::core(),
                                           common::Destination::core(), {{"t", ""}});
    const std::size_t bare = pei::write_frame_text(message)->size();
    message.payload["t"] = std::string(length - bare, 'x');
    return message;
  };
  // The limit itself still passes; one byte more is refused, as a Message error and not as a fault
  // of the channel.
  EXPECT_TRUE(pei::send_message(client, sized(pei::kFrameLimit)).has_value());
  auto refused = pei::send_message(client, sized(pei::kFrameLimit + 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, pei::ClientError::Kind::Message);
  EXPECT_THAT(refused.error().text(), ::testing::StartsWith("Message error: frame too large"));

  // Lets the drain below finish: what is queued is still received, then the loop ends. The single
  // length found shows that the refused frame left nothing behind.
  outgoing->close_sending();
  std::vector<std::size_t> queued;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, queued_lengths(outgoing, &queued), boost::asio::detached);
  io.run();
  EXPECT_THAT(queued, ::testing::ElementsAre(pei::kFrameLimit));
}

// Plays the writer for one frame: take it, record it, report it. Without mark_written the frame
// would go on counting against the bounds and no waiting sender would get in.
boost::asio::awaitable<void> write_one(std::shared_ptr<pei::OutgoingChannel> channel, std::vector<std::string>* out) {
  auto next = channel->receive();
  auto frame = co_await std::move(next);
  if (!frame) co_return;
  out->push_back(frame->text);
  channel->mark_written(*frame);
}

// The client and text are taken by value, since the coroutine outlives the loop that spawns it;
// `results` must outlive the coroutine.
boost::asio::awaitable<void> send_waiting(std::shared_ptr<pei::HostClient> client, std::string text,
                                          std::vector<std::string>* results) {
  auto sending = pei::async_send_frame_text(client, text);
  auto sent = co_await std::move(sending);
  results->push_back(text + ": " + (sent ? "queued" : sent.error().text()));
}

// At the bound (frames, or bytes with one frame past them) a sender that
// cannot wait is refused at once, also while others wait; those that wait go
// in one by one, in the order they came, as the writer makes room, and are
// refused once the writer has gone. The user's close frame always goes in.
TEST(OutgoingChannel, PastTheBoundWaitingSendersGoInInTurnAndTheOthersAreRefused) {
  struct Case {
    const char* name;
    std::size_t frames, bytes;
    std::vector<std::string> fill;  // sent without waiting, all queued
    std::size_t writes;             // of those, the ones written before room comes
  };
  // In the first case two frames fill the bound of 2, and one write frees a slot. In the second,
  // "ab" leaves 2 bytes of 4, so the 22-byte frame still goes in and makes 24; writing "ab" leaves
  // 22, still too many, and only the second write makes room.
  const Case cases[] = {
      {"at its frames", 2, 1 << 20, {"f1", "f2"}, 1},
      {"past its bytes by one frame", 100, 4, {"ab", "a frame past the bytes"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outgoing = std::make_shared<pei::OutgoingChannel>(c.frames, c.bytes);
    auto client = std::make_shared<pei::HostClient>(outgoing, std::make_shared<pei::IncomingChannel>(), common::Uuid::new_v4());
    for (const auto& text : c.fill) ASSERT_TRUE(pei::send_frame_text(*client, text).has_value()) << text;
    // Nobody waits yet, so this refusal comes from the bound alone.
    auto refused = pei::send_frame_text(*client, "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "WebSocket error: channel full");
    EXPECT_FALSE(outgoing->progress().room);

    boost::asio::io_context io;
    std::vector<std::string> results, written;
    // Spawned and then polled in this order, the senders line up as aaaa, bbbb, cccc.
    for (const char* text : {"aaaa", "bbbb", "cccc"})
      boost::asio::co_spawn(io, send_waiting(client, text, &results), boost::asio::detached);
    io.poll();
    EXPECT_THAT(results, ::testing::IsEmpty()) << "they wait";
    for (std::size_t i = 0; i < c.writes; ++i) {
      boost::asio::co_spawn(io, write_one(outgoing, &written), boost::asio::detached);
      io.poll();
    }
    // Just one gets in. With the frame bound, aaaa takes the only free slot; with the byte bound,
    // its 4 bytes reach the bound of 4 again.
    EXPECT_THAT(results, ::testing::ElementsAre("aaaa: queued"));
    EXPECT_FALSE(pei::send_frame_text(*client, "y").has_value()) << "bbbb and cccc came first";
    // Goes in past both the bound and the two senders still in line, and so is counted in `queued`
    // below.
    pei::send_close_frame(*client);
    // Empties the line: bbbb and cccc get their refusals, which the next poll delivers.
    outgoing->close_receiving();  // the writer ended
    io.poll();
    EXPECT_THAT(results, ::testing::ElementsAre("aaaa: queued", "bbbb: WebSocket error: channel closed",
                                                "cccc: WebSocket error: channel closed"));
    const auto progress = outgoing->progress();
    EXPECT_EQ(progress.queued, c.fill.size() + 2) << "the fill, a, and the close frame";
    EXPECT_EQ(written, std::vector(c.fill.begin(), c.fill.begin() + static_cast<std::ptrdiff_t>(c.writes)));
  }
}

// The writer's take of the next frame, not yet written.
boost::asio::awaitable<void> take_one(std::shared_ptr<pei::OutgoingChannel> channel,
                                      std::optional<pei::OutgoingFrame>* out) {
  // The frame is out of the queue, where a withdraw no longer reaches it, but still counts as
  // unwritten until the test calls mark_written.
  auto next = channel->receive();
  *out = co_await std::move(next);
}

// Records the frame's number when it is queued, so the test can check the queue order, and the
// error's text when it is refused.
boost::asio::awaitable<void> queue_tagged(std::shared_ptr<pei::HostClient> client, std::string text, pei::FrameTag tag,
                                          std::vector<std::string>* results) {
  auto sending = pei::async_queue_frame_text(client, text, std::move(tag));
  auto queued = co_await std::move(sending);
  results->push_back(text + ": " + (queued ? std::to_string(*queued) : queued.error().text()));
}

// A withdraw takes back the owner's frames that the writer has not begun
// (their places kept, so the numbers stay in queue order), keeps the one it
// marked to keep and everyone else's, refuses the owner's sender waiting in
// line and every later frame of it; what goes in regardless of the bound
// still goes.
TEST(OutgoingChannel, AWithdrawTakesBackTheOwnersUnbegunFramesAndRefusesItsWaitsAndLaterFrames) {
  // Four slots, so the fifth sender has to wait; the byte bound is far too large to matter here.
  auto outgoing = std::make_shared<pei::OutgoingChannel>(4, 1 << 20);
  auto client = std::make_shared<pei::HostClient>(outgoing, std::make_shared<pei::IncomingChannel>(), common::Uuid::new_v4());
  auto owner = std::make_shared<pei::FrameOwner>();
  // Both tags name the same owner; the flag says whether a withdraw may take the frame back.
  const pei::FrameTag mine{owner, true}, keep{owner, false};
  boost::asio::io_context io;
  std::vector<std::string> results;
  const auto poll = [&] {
    io.restart();  // it stops whenever it runs out of work
    io.poll();
  };
  // Polls after each spawn, so a sender is queued, parked or refused before the next one starts
  // and the numbers are known.
  const auto spawn = [&](std::string text, pei::FrameTag tag) {
    boost::asio::co_spawn(io, queue_tagged(client, std::move(text), std::move(tag), &results), boost::asio::detached);
    poll();
  };
  spawn("begun", mine);
  spawn("other", {});
  spawn("unbegun", mine);
  spawn("kept", keep);
  spawn("waiting", mine);  // past the bound
  EXPECT_THAT(results, ::testing::ElementsAre("begun: 1", "other: 2", "unbegun: 3", "kept: 4"));
  std::optional<pei::OutgoingFrame> begun;
  boost::asio::co_spawn(io, take_one(outgoing, &begun), boost::asio::detached);
  poll();
  ASSERT_TRUE(begun.has_value());

  // Of the owner's three frames only "unbegun" is taken back: "begun" has left the queue and
  // "kept" is marked to stay. The sender in line is refused but is not part of the count.
  EXPECT_EQ(outgoing->withdraw(*owner), 1u);
  poll();
  EXPECT_EQ(results.back(), "waiting: WebSocket error: frame withdrawn");
  EXPECT_FALSE(owner->taken_back(1));
  EXPECT_TRUE(owner->taken_back(3));
  // The four frames held 5 + 5 + 7 + 4 = 21 bytes; without the 7 of "unbegun", 14 remain.
  EXPECT_EQ(outgoing->progress().queued_bytes, std::string("begun" "other" "kept").size()) << "the begun one until written";
  // The four slots are still taken, as the withdrawn frame keeps its own, yet this sender is
  // refused at once instead of joining the line.
  spawn("later", mine);
  EXPECT_EQ(results.back(), "later: WebSocket error: frame withdrawn");
  // Goes in as the fifth frame although the bound is 4 and nothing has been written yet.
  ASSERT_TRUE(pei::send_message_always(*client, common::Message::notify(common::MessageType::Disconnected,
                                                                        common::Source::core(), common::Destination::core(),
                                                                        {{"x", 1}})).has_value());

  std::vector<std::string> written{begun->text};
  outgoing->mark_written(*begun);
  // Four takes for the frames behind "begun": "other", the emptied one, "kept" and the message
  // sent regardless of the bound.
  for (int i = 0; i < 4; ++i) {
    boost::asio::co_spawn(io, write_one(outgoing, &written), boost::asio::detached);
    poll();
  }
  ASSERT_EQ(written.size(), 5u);
  // The empty text is the place of "unbegun", which the writer still passes through and reports.
  EXPECT_THAT(std::vector(written.begin(), written.begin() + 4), ::testing::ElementsAre("begun", "other", "", "kept"));
  EXPECT_THAT(written[4], ::testing::HasSubstr("disconnected"));
  // Includes the withdrawn frame; if it were not counted, its slot would never come free.
  EXPECT_EQ(outgoing->progress().written, 5u);
}

// Taking hands the channel over, so a second caller gets null and cannot become another receiver
// of the same messages.
TEST(HostClient, TheIncomingChannelIsTakenOnce) {
  pei::HostClient client(std::make_shared<pei::OutgoingChannel>(), std::make_shared<pei::IncomingChannel>(),
                         common::Uuid::new_v4());
  EXPECT_NE(client.take_incoming(), nullptr);
  EXPECT_EQ(client.take_incoming(), nullptr);
}

}  // namespace
