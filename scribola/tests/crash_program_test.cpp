// The real scribola, linked to a fake host, ended while it records. Killed
// with SIGKILL, the session file it leaves opens, holds every batch that had
// time to be flushed, in the order sent, and none twice. Ended by a close
// signal or its window's close, it writes every batch that waited and stops
// the session. Started by hand, its window shows at once; started by the host,
// only when the host asks for it. Its link's connection is its own: no child
// (the page's web process) holds it, so its end reaches the host. No socket,
// pipe or file of it (the link, an image download, the session file) is left
// open across exec.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

#include "plx/common/payload/comment.hpp"
#include "plx/fixtures/descriptors.hpp"
#include "plx/fixtures/registry/test_registry.hpp"
#include "plx/test_fixtures/fake_ws_host.hpp"
#include "program_harness.hpp"

namespace {

using namespace program_harness;
namespace fx = plx::test_fixtures;
namespace common = plx::common;
using plx::fixtures::client_socket_to;
using plx::fixtures::command_of;
using plx::fixtures::descendants_of;
using plx::fixtures::is_web_process;

constexpr const char* kConnection = "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11";
constexpr int kBatchSize = 50;

std::string from_core(std::string_view type, const nlohmann::json& payload) {
  return nlohmann::json{{"type", type},
                        {"src", "core"},
                        {"dst", "broadcast"},
                        {"request_id", nullptr},
                        {"timestamp", std::time(nullptr)},
                        {"payload", payload}}
      .dump();
}

// Batch `n` holds the message ids "b<n>-0" … "b<n>-49", their senders' avatar at `avatar` when given.
std::string batch(int n, std::optional<std::string> avatar = std::nullopt) {
  common::CommentReceivedPayload payload;
  payload.connection_id = *common::Uuid::parse(kConnection);
  payload.envelope.connection_id = payload.connection_id;
  for (int i = 0; i < kBatchSize; ++i) {
    common::ProviderMessage m;
    m.id = "b" + std::to_string(n) + "-" + std::to_string(i);
    m.service = "youtube";
    m.sender.id = "viewer";
    m.sender.display_name = {common::TextPart{"Alice"}};
    m.sender.avatar_url = avatar;
    m.timestamp = 1700000000;
    m.content = common::TextContent{{common::TextPart{"hello " + m.id}}};
    payload.envelope.messages.push_back(std::move(m));
  }
  return from_core("comment-received", *common::to_json_value(payload));
}

// The smallest PNG: one transparent pixel.
constexpr unsigned char kPixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d, 0xb4, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::optional<fs::path> session_file(const fs::path& logs) {
  for (const auto& entry : fs::directory_iterator(logs))
    if (entry.path().extension() == ".plxsession") return entry.path();
  return std::nullopt;
}

// The first value of a query on the file, as a number (-1 when it cannot be read).
std::int64_t number_of(const fs::path& file, const char* sql) {
  auto db = plx::platform::sqlite::Database::open(file, plx::platform::sqlite::OpenMode::read_only);
  if (!db) return -1;
  auto statement = db->prepare(sql);
  if (!statement || !statement->step().value_or(false)) return -1;
  return statement->column_int64(0);
}

class RecorderCrashProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    scratch_ = make_temp_dir("scribola_crash_");
    fs::create_directories(scratch_ / "logs");
    fs::create_directories(scratch_ / "config" / "com.plx.scribola");
    fs::create_directory(scratch_ / "runtime");
    fs::permissions(scratch_ / "runtime", fs::perms(0700));
    std::ofstream(scratch_ / "config" / "com.plx.scribola" / "config.json") << R"({"record_mode":"all"})";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  // The session file of the recorder's automatic start (record mode "all").
  std::optional<fs::path> wait_for_session_file() {
    std::optional<fs::path> file;
    for (const auto end = Clock::now() + kArrivalWait; !(file = session_file(scratch_ / "logs")) && Clock::now() < end;)
      std::this_thread::sleep_for(50ms);
    return file;
  }

  std::unique_ptr<Child> start_recorder(const std::string& url, const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (scratch_ / "home").string(),
                                 "XDG_RUNTIME_DIR=" + (scratch_ / "runtime").string(), "GDK_BACKEND=x11",
                                 "DISPLAY=" + xvfb_->display(), "XDG_CONFIG_HOME=" + (scratch_ / "config").string(),
                                 "PLX_WEBSOCKET_URL=" + url};
    env.insert(env.end(), more_env.begin(), more_env.end());
    return std::make_unique<Child>(std::vector<std::string>{PLX_SCRIBOLA_PROGRAM}, std::move(env),
                                   scratch_ / "recorder.log");
  }
  std::string log() const { return read_file(scratch_ / "recorder.log"); }

  // The recorder linked to the fake host, with the session of its automatic
  // start (record mode "all": once the logs folder is known) open.
  struct Recording {
    std::unique_ptr<Child> recorder;
    std::shared_ptr<fx::FakeWsPeer> peer;
    std::optional<fs::path> file;
  };
  Recording start_recording() {
    host_.set_on_text(fx::answer_greeting_requests(fs::canonical(scratch_ / "logs").string()));
    Recording r{start_recorder(host_.url()), nullptr, std::nullopt};
    r.peer = host_.next_peer(kArrivalWait);
    if (r.peer) r.file = wait_for_session_file();
    return r;
  }

  inline static Xvfb* xvfb_ = nullptr;
  fs::path scratch_;
  fx::FakeWsHost host_;
};

TEST_F(RecorderCrashProgram, AKillWhileRecordingKeepsEveryFlushedBatchOnce) {
  auto [recorder, peer, file] = start_recording();
  ASSERT_TRUE(peer) << log();
  ASSERT_TRUE(file) << log();
  peer->send_text(from_core("connection-added", {{"connection_id", kConnection}, {"name", "crash"}}));

  // Batches every 20 ms (2,500 comments/s) for 4 s and until the file shows
  // some of them flushed, however long a loaded machine takes; then the kill
  // at once, amid the stream.
  const auto flushed = [&] { return number_of(*file, "SELECT COUNT(*) FROM events WHERE event_type = 'comment-received'"); };
  int sent = 0;
  std::int64_t seen_flushed = 0;
  const auto give_up = Clock::now() + kArrivalWait;
  for (const auto end = Clock::now() + 4s; Clock::now() < end || seen_flushed <= 0; std::this_thread::sleep_for(20ms)) {
    ASSERT_LT(Clock::now(), give_up) << "no batch was flushed while recording\n" << log();
    peer->send_text(batch(sent++));
    if (sent % 10 == 0) seen_flushed = std::max(seen_flushed, flushed());
  }
  recorder->kill_now();

  auto db = plx::platform::sqlite::Database::open(*file, plx::platform::sqlite::OpenMode::read_only);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto check = db->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check && check->step().value_or(false));
  EXPECT_EQ(check->column_text(0), "ok");

  // Each batch event: which batch it was, from the first id of its raw payload.
  std::vector<int> batches;
  auto events = db->prepare("SELECT raw_payload FROM events WHERE event_type = 'comment-received' ORDER BY seq");
  ASSERT_TRUE(events.has_value());
  while (events->step().value_or(false)) {
    const auto raw = nlohmann::json::parse(events->column_text(0));
    const std::string first = raw["envelope"]["messages"][0]["id"];
    batches.push_back(std::stoi(first.substr(1, first.find('-') - 1)));
  }
  // A prefix of what was sent, in order, none twice.
  for (std::size_t i = 0; i < batches.size(); ++i) ASSERT_EQ(batches[i], static_cast<int>(i)) << "event " << i;
  ASSERT_LE(batches.size(), static_cast<std::size_t>(sent));
  EXPECT_GE(static_cast<std::int64_t>(batches.size()), seen_flushed) << "a batch the file held before the kill is missing";

  // The comment rows are exactly those of the recorded batches.
  auto comments = db->prepare("SELECT message_id FROM comments ORDER BY id");
  ASSERT_TRUE(comments.has_value());
  std::vector<std::string> ids;
  while (comments->step().value_or(false)) ids.emplace_back(comments->column_text(0));
  ASSERT_EQ(ids.size(), batches.size() * kBatchSize);
  for (std::size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(ids[i], "b" + std::to_string(i / kBatchSize) + "-" + std::to_string(i % kBatchSize));

  auto added = db->prepare("SELECT COUNT(*) FROM events WHERE event_type = 'connection-added'");
  ASSERT_TRUE(added && added->step().value_or(false));
  EXPECT_EQ(added->column_int64(0), 1);
}

// How a run ends: a close signal, or 0 for the close of the recorder's window.
class RecorderEndProgram : public RecorderCrashProgram, public ::testing::WithParamInterface<int> {};

TEST_P(RecorderEndProgram, WhatWaitsAtTheEndIsWrittenAndTheSessionStopped) {
  auto [recorder, peer, file] = start_recording();
  ASSERT_TRUE(peer) << log();
  ASSERT_TRUE(file) << log();

  constexpr int kBatches = 20;
  for (int n = 0; n < kBatches; ++n) peer->send_text(batch(n));
  // A connection row is written at once, and its message is handled after
  // every batch sent before it: once the row is in the file, each batch is
  // in the recorder, most of them still waiting for the next flush.
  peer->send_text(from_core("connection-added", {{"connection_id", kConnection}, {"name", "end"}}));
  for (const auto end = Clock::now() + kArrivalWait; number_of(*file, "SELECT COUNT(*) FROM connections") != 1;) {
    ASSERT_LT(Clock::now(), end) << "the connection row never came\n" << log();
    std::this_thread::sleep_for(20ms);
  }

  if (GetParam() != 0) {
    ASSERT_TRUE(send_close_signal(recorder->pid(), GetParam()));
  } else {
    peer->send_text(from_core("show-plugin-window", nlohmann::json::object()));
    ASSERT_TRUE(close_window(xvfb_->display(), "Scribola")) << log();
  }
  EXPECT_TRUE(exited_with(recorder->wait(kArrivalWait), 0)) << log();

  EXPECT_EQ(number_of(*file, "SELECT COUNT(*) FROM comments"), kBatches * kBatchSize) << log();
  EXPECT_EQ(number_of(*file, "SELECT COUNT(*) FROM events WHERE event_type = 'comment-received'"), kBatches);
  EXPECT_EQ(number_of(*file, "SELECT COUNT(*) FROM events WHERE event_type = 'connection-added'"), 1);
  EXPECT_GT(number_of(*file, "SELECT CAST(value AS INTEGER) FROM session_info WHERE key = 'ended_at'"), 0)
      << "the session has no ended_at\n" << log();
}

// Started by the host (PLX_WEBSOCKET_URL set), the window waits for
// show-plugin-window; started by hand it shows at once, and a value that is no
// UTF-8 counts as unset.
class RecorderStartProgram : public RecorderCrashProgram {
 protected:
  bool scribola_viewable() const {
    auto look = look_of_window(xvfb_->display(), "Scribola");
    return look && look->viewable;
  }
  bool wait_until(const std::function<bool()>& condition) const {
    for (const auto end = Clock::now() + kArrivalWait; !condition(); std::this_thread::sleep_for(50ms))
      if (Clock::now() >= end) return false;
    return true;
  }
};

TEST_F(RecorderStartProgram, TheWindowShowsAtOnceUnlessTheHostStartedTheRecorder) {
  // What an earlier test's recorder left on the display is gone first.
  ASSERT_TRUE(wait_until([&] { return !look_of_window(xvfb_->display(), "Scribola"); }));

  host_.set_on_text(fx::answer_greeting_requests(fs::canonical(scratch_ / "logs").string()));
  auto plugin = start_recorder(host_.url());
  auto peer = host_.next_peer(kArrivalWait);
  ASSERT_TRUE(peer) << log();  // the window was placed before the link started
  EXPECT_FALSE(scribola_viewable()) << "shown before the host asked for it";
  peer->send_text(from_core("show-plugin-window", nlohmann::json::object()));
  EXPECT_TRUE(wait_until([&] { return scribola_viewable(); })) << log();
  plugin->kill_now();
  ASSERT_TRUE(wait_until([&] { return !look_of_window(xvfb_->display(), "Scribola"); }));

  auto by_hand = start_recorder("ws://127.0.0.1:1/\xff");
  EXPECT_TRUE(wait_until([&] { return scribola_viewable(); })) << log();
}

// The recorder linked to a host that never answers its close frame, its window shown (the page's
// web process running).
class RecorderLinkSocketProgram : public RecorderStartProgram {
 protected:
  // Presses the page's disconnect button once the recorder knows of a connection: the test's
  // cue, which the page may load after.
  static constexpr const char* kDisconnectScript = R"((() => {
const plx = window.__PLX__;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const disconnectButton = () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "切断");
async function run() {
  while ((await plx.invoke("get_known_connections", {})).length === 0 || !disconnectButton()) await sleep(100);
  disconnectButton().click();
  plx.invoke("frontend_trace", { level: "info", message: "probe pressed" });
}
run().catch((e) => plx.invoke("frontend_trace", { level: "info", message: "probe failed " + e }));
})();
)";
};

TEST_F(RecorderLinkSocketProgram, OnlyTheRecorderHoldsTheLinkSoItsEndAfterTheCloseLimitReachesTheHost) {
  fx::FakeWsHostOptions never_answers;
  never_answers.close_answer = fx::CloseAnswer::never;
  fx::FakeWsHost host(never_answers);
  std::ofstream(scratch_ / "disconnect.js") << kDisconnectScript;
  auto recorder = start_recorder(host.url(), {"PLX_TEST_PAGE_SCRIPT=" + (scratch_ / "disconnect.js").string()});
  auto peer = host.next_peer(std::chrono::duration_cast<std::chrono::milliseconds>(kArrivalWait));
  ASSERT_TRUE(peer) << log();
  peer->send_text(from_core("show-plugin-window", nlohmann::json::object()));
  ASSERT_TRUE(wait_until([&] { return scribola_viewable(); })) << log();

  // The page runs: its web process is among the recorder's descendants.
  std::vector<pid_t> descendants;
  for (const auto end = Clock::now() + kArrivalWait;
       (descendants = descendants_of(recorder->pid()), std::none_of(descendants.begin(), descendants.end(), is_web_process));
       std::this_thread::sleep_for(100ms))
    ASSERT_LT(Clock::now(), end) << "no web process under the recorder\n" << log();

  const std::uint64_t link = client_socket_to(host.port());
  ASSERT_NE(link, 0u) << "no connection to the host";
  const auto own = plx::fixtures::socket_inodes_of(recorder->pid());
  ASSERT_TRUE(own && own->contains(link)) << "the recorder does not hold its link";
  for (const pid_t pid : descendants) {
    const auto held = plx::fixtures::socket_inodes_of(pid);
    if (!held) {  // gone since it was listed, or closed to the test
      ASSERT_FALSE(fs::exists(fs::path("/proc") / std::to_string(pid)))
          << "cannot look at the descriptors of " << pid << " " << command_of(pid);
      continue;
    }
    EXPECT_FALSE(held->contains(link)) << pid << " " << command_of(pid) << " holds the link's socket";
  }

  // With a connection known the page presses "切断": the close frame goes out, the host never
  // answers, and at the close limit the recorder lets go of the connection, which the host
  // then sees end.
  peer->send_text(from_core("connection-added", {{"connection_id", kConnection}, {"name", "cue"}}));
  ASSERT_TRUE(peer->wait_closed(std::chrono::duration_cast<std::chrono::milliseconds>(kArrivalWait)))
      << "the host never saw the link end\n" << log();
  EXPECT_TRUE(peer->close_frame_received()) << "the link ended before its close frame came\n" << log();
}

// Recording with images saved, the window shown: while the image download waits for the local
// image server's answer, and once the image is stored.
TEST_F(RecorderStartProgram, NoSocketPipeOrFileOfTheRecorderOutlivesAnExecOrReachesItsWebProcess) {
  std::ofstream(scratch_ / "config" / "com.plx.scribola" / "config.json")
      << R"({"record_mode":"all","save_images":true})";
  plx::fixtures::TestRegistry images(scratch_, {});
  images.answer_at("/avatar.png",
                   plx::fixtures::Answer::with_body(200, "image/png", std::string(std::begin(kPixel), std::end(kPixel))));
  plx::fixtures::DescriptorWatch watch;
  std::atomic<bool> asked{false};
  images.on_request([&](const plx::fixtures::ReceivedRequest& request) {
    watch.look("the download of " + request.target);
    asked = true;
  });

  host_.set_on_text(fx::answer_greeting_requests(fs::canonical(scratch_ / "logs").string()));
  // A desktop session names its bus: without one libdbus (under GTK's accessibility bridge) runs
  // dbus-launch through pipes of its own that are not close-on-exec.
  auto recorder = start_recorder(host_.url(), {"PLX_TEST_IMAGES_FROM_LOOPBACK=1",
                                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch_ / "no-bus").string()});
  watch.watch(recorder->pid());
  auto peer = host_.next_peer(kArrivalWait);
  ASSERT_TRUE(peer) << log();
  peer->send_text(from_core("show-plugin-window", nlohmann::json::object()));
  ASSERT_TRUE(wait_until([&] { return plx::fixtures::runs_web_process(recorder->pid()); }))
      << "no web process under the recorder\n" << log();

  // The session of the automatic start is open once the connection is known; the comment's
  // avatar is fetched while it records.
  peer->send_text(from_core("connection-added", {{"connection_id", kConnection}, {"name", "images"}}));
  const auto stored = [&] {
    const auto file = session_file(scratch_ / "logs");
    return file ? number_of(*file, "SELECT COUNT(*) FROM images") : 0;
  };
  for (const auto end = Clock::now() + kArrivalWait; stored() <= 0; std::this_thread::sleep_for(100ms)) {
    ASSERT_LT(Clock::now(), end) << "no image was stored\n" << log();
    if (!asked) peer->send_text(batch(0, images.http_origin() + "/avatar.png"));
  }
  watch.look("after the image was stored");

  EXPECT_GE(watch.looks(), 2u);
  for (const auto& finding : watch.findings()) ADD_FAILURE() << finding;
}

INSTANTIATE_TEST_SUITE_P(Ends, RecorderEndProgram, ::testing::Values(SIGTERM, SIGINT, SIGHUP, 0),
                         [](const auto& info) {
                           switch (info.param) {
                             case SIGTERM: return std::string("SIGTERM");
                             case SIGINT: return std::string("SIGINT");
                             case SIGHUP: return std::string("SIGHUP");
                             default: return std::string("WindowClose");
                           }
                         });

}  // namespace
