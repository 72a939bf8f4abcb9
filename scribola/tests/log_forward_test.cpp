// Log records forwarded to the host as log-entry messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "plx/scribola/link/log_forward.hpp"
#include "support.hpp"

namespace plx::scribola {
namespace {

namespace pei = plugin_exe_interface;
using plx::log::Level;

struct Frames {
  std::shared_ptr<pei::OutgoingChannel> channel = std::make_shared<pei::OutgoingChannel>();
  std::shared_ptr<HostClient> client =
      std::make_shared<HostClient>(channel, std::make_shared<pei::IncomingChannel>(), common::Uuid::new_v4());
};

asio::awaitable<void> take_all(pei::OutgoingChannel& channel, std::vector<common::Message>& out) {
  for (;;) {
    auto next = channel.receive();
    auto frame = co_await std::move(next);
    if (!frame) co_return;
    if (frame->kind == pei::OutgoingFrame::Kind::withdrawn) continue;  // the writer passes over it
    out.push_back(*common::read_message_json(frame->text));
  }
}

std::vector<common::Message> sent(Frames& frames) {
  frames.channel->close_sending();
  asio::io_context io;
  std::vector<common::Message> out;
  asio::co_spawn(io, take_all(*frames.channel, out), asio::detached);
  io.run();
  return out;
}

asio::awaitable<void> write_frames(pei::OutgoingChannel& channel, std::uint64_t n, std::vector<common::Message>& out) {
  for (std::uint64_t i = 0; i < n; ++i) {
    auto next = channel.receive();
    auto frame = co_await std::move(next);
    if (!frame) co_return;
    out.push_back(*common::read_message_json(frame->text));
    channel.mark_written(*frame);
  }
}

// The link's writer writes the first `n` frames not yet written; what they carried.
std::vector<common::Message> write_first(Frames& frames, std::uint64_t n) {
  asio::io_context io;
  std::vector<common::Message> out;
  asio::co_spawn(io, write_frames(*frames.channel, n, out), asio::detached);
  io.run();
  return out;
}

// One event as the logging macros make it: the formatted message first, then the fields.
void log(LogForwardLayer& layer, Level level, std::string_view target, std::string message,
         std::vector<plx::log::Field> fields = {}) {
  fields.insert(fields.begin(), plx::log::Field{"message", plx::log::Rendered{std::move(message)}});
  plx::log::Event event{.level = level, .target = target, .module_path = target,
                        .location = std::source_location::current(), .fields = fields};
  layer.on_event(event);
}

// A record logged as the frames of an owner (a replay's record of its send)
// goes with them: the owner's withdraw takes it back, one logged after that
// is not sent and not counted, and the other records go as ever.
TEST(LogForward, ARecordLoggedAsAnOwnersFramesIsTakenBackWithThem) {
  auto cell = std::make_shared<LogSenderCell>();
  LogForwardLayer layer(cell);
  Frames frames;
  cell->set(frames.client);
  auto owner = std::make_shared<pei::FrameOwner>();
  const auto log_as_owners = [&](std::string message) {
    const ForwardedAsFramesOf scope(owner);
    log(layer, Level::debug, "plx::scribola", std::move(message));
  };
  log(layer, Level::info, "plx::scribola", "before");
  log_as_owners("the run's");
  log(layer, Level::info, "plx::scribola", "after");
  EXPECT_EQ(frames.channel->withdraw(*owner), 1u);
  log_as_owners("the run's, after its stop");
  log(layer, Level::info, "plx::scribola", "last");
  std::vector<std::string> messages;
  for (const auto& m : sent(frames)) messages.push_back(m.payload["message"]);
  EXPECT_THAT(messages, ::testing::ElementsAre("before", "after", "last"));
}

TEST(LogForward, RecordsWhileUnlinkedWaitUpTo200AndGoOutAheadOfTheNextOne) {
  auto cell = std::make_shared<LogSenderCell>();
  LogForwardLayer layer(cell, [] { return std::uint64_t{1700000000123}; });
  for (int i = 1; i <= 250; ++i) log(layer, Level::info, "plx::scribola", "record " + std::to_string(i));
  EXPECT_EQ(layer.buffered(), 200u);

  Frames frames;
  cell->set(frames.client);
  log(layer, Level::warn, "plx::scribola", "linked");
  cell->set(nullptr);
  const std::string id = frames.client->plugin_id().to_string();
  frames.client.reset();
  const auto messages = sent(frames);
  ASSERT_EQ(messages.size(), 201u);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(messages[i].payload["message"], "record " + std::to_string(i + 51));
    EXPECT_EQ(messages[i].payload["context"]["buffered_at_ms"], 1700000000123u);
  }
  const auto& last = messages[200];
  EXPECT_EQ(last.payload["message"], "linked");
  EXPECT_EQ(last.payload["level"], "warn");
  EXPECT_FALSE(last.payload["context"].contains("buffered_at_ms"));
  for (const auto& m : messages) {
    EXPECT_EQ(m.message_type, common::MessageType::LogEntry);
    EXPECT_EQ(m.src.text(), id);
    EXPECT_EQ(m.dst.text(), "core");
    EXPECT_FALSE(m.request_id.has_value());
    EXPECT_EQ(m.timestamp, 0);
  }
  EXPECT_EQ(last.payload["plugin_version"], "0.2.3");
  EXPECT_EQ(last.payload["plugin_build_profile"], "release");
  EXPECT_FALSE(last.payload.contains("connection_id"));
}

// While the link writes none of them (a host that reads nothing, whose pings
// each make a record), the forwarded records it holds stay within the limit;
// the later ones are dropped and counted, also while the link writes a few
// now and then (a host that reads in trickles), and the count goes out once,
// for the whole gap, when the link has written what it held.
TEST(LogForward, RecordsTheLinkCannotSendAreBoundedAndTheirCountFollowsOnce) {
  struct Case {
    const char* name;
    int trickles;  // frames written one at a time, a record logged after each
  };
  for (const auto& c : {Case{"the link writes nothing meanwhile", 0}, Case{"the link writes in trickles", 40}}) {
    SCOPED_TRACE(c.name);
    auto cell = std::make_shared<LogSenderCell>();
    LogForwardLayer layer(cell);
    Frames frames;
    cell->set(frames.client);
    const std::string pad(10 * 1024, 'x');
    const auto ping = [&] {
      log(layer, Level::trace, "plx::plugin_exe_interface", "Received ping", {plx::log::field("pad", pad)});
    };
    constexpr std::uint64_t kRecords = 300;
    for (std::uint64_t i = 0; i < kRecords; ++i) ping();
    const auto held = frames.channel->progress();
    EXPECT_LE(held.queued_bytes, kForwardedBytesLimit);
    ASSERT_LT(held.queued, kRecords);

    std::vector<common::Message> out;
    for (int i = 0; i < c.trickles; ++i) {
      std::ranges::move(write_first(frames, 1), std::back_inserter(out));
      ping();
    }
    const auto now = frames.channel->progress();
    std::ranges::move(write_first(frames, now.queued - now.written), std::back_inserter(out));
    log(layer, Level::info, "plx::scribola", "after");
    cell->set(nullptr);
    frames.client.reset();
    std::ranges::move(sent(frames), std::back_inserter(out));

    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back().payload["message"], "after");
    const auto counts = std::ranges::count_if(out, [](const common::Message& m) { return m.payload["level"] == "warn"; });
    EXPECT_EQ(counts, 1) << "one count for the whole gap";
    const auto& count = out[out.size() - 2];
    ASSERT_EQ(count.payload["level"], "warn");
    const auto forwarded = static_cast<std::uint64_t>(out.size()) - 2;
    EXPECT_EQ(count.payload["context"]["dropped"], std::to_string(kRecords + c.trickles - forwarded));
  }
}

TEST(LogForward, WhatARecordBecomes) {
  auto cell = std::make_shared<LogSenderCell>();
  LogForwardLayer layer(cell);
  Frames frames;
  cell->set(frames.client);
  log(layer, Level::debug, "plx::scribola", "", {plx::log::field("count", 3), plx::log::field("ok", true)});
  log(layer, Level::info, "boost::beast", "a library");
  log(layer, Level::trace, "plx::plugin_exe_interface", "m",
      {plx::log::field("source", "given"), plx::log::field("bytes", std::vector<unsigned char>{0x0a, 0xff})});
  log(layer, Level::error, "plxtool", "not below plx::");
  // A text from outside (a session file, a peer) may hold bytes that are no
  // UTF-8; the frame that carries the record must be UTF-8 all the same.
  log(layer, Level::warn, "plx::scribola", "bad \xff", {plx::log::field("name", std::string("a\xc3"))});
  cell->set(nullptr);
  frames.client.reset();
  const auto messages = sent(frames);
  ASSERT_EQ(messages.size(), 3u);
  const auto& first = messages[0].payload;
  EXPECT_EQ(first["level"], "debug");
  EXPECT_EQ(first["message"], "plx::scribola") << "a record without a message is named by its target";
  EXPECT_EQ(first["context"]["count"], "3");
  EXPECT_EQ(first["context"]["ok"], "true");
  EXPECT_EQ(first["context"]["source"]["module_path"], "plx::scribola");
  EXPECT_TRUE(first["context"]["source"]["line"].is_number_unsigned());
  const auto& second = messages[1].payload;
  EXPECT_EQ(second["level"], "trace");
  EXPECT_EQ(second["context"]["source"], "given");
  EXPECT_EQ(second["context"]["bytes"], "[0a ff]");
  const auto& third = messages[2].payload;
  EXPECT_EQ(third["message"], "bad \xef\xbf\xbd");
  EXPECT_EQ(third["context"]["name"], "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace plx::scribola
