// The real scribola, linked to a fake host, recording with images saved, its window shown (the
// page's web process running): while its image download waits for the local image server's
// answer, and once the image is stored, none of its sockets, pipes or files (the link, the
// download, the session file) is left open across exec, and no web process holds one.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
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

constexpr const char* kConnection = "7d1e2f30-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
// The smallest PNG: one transparent pixel.
constexpr unsigned char kPixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d, 0xb4, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string from_core(std::string_view type, const nlohmann::json& payload) {
  return nlohmann::json{{"type", type},
                        {"src", "core"},
                        {"dst", "broadcast"},
                        {"request_id", nullptr},
                        {"timestamp", std::time(nullptr)},
                        {"payload", payload}}
      .dump();
}

// One comment whose sender's avatar is at `avatar`.
std::string comment_with_avatar(const std::string& avatar) {
  common::CommentReceivedPayload payload;
  payload.connection_id = *common::Uuid::parse(kConnection);
  payload.envelope.connection_id = payload.connection_id;
  common::ProviderMessage m;
  m.id = "m-1";
  m.service = "youtube";
  m.sender.id = "viewer";
  m.sender.display_name = {common::TextPart{"Alice"}};
  m.sender.avatar_url = avatar;
  m.timestamp = 1700000000;
  m.content = common::TextContent{{common::TextPart{"hello"}}};
  payload.envelope.messages.push_back(std::move(m));
  return from_core("comment-received", *common::to_json_value(payload));
}

std::int64_t stored_images(const fs::path& logs) {
  for (const auto& entry : fs::directory_iterator(logs)) {
    if (entry.path().extension() != ".plxsession") continue;
    auto db = plx::platform::sqlite::Database::open(entry.path(),
                                                    plx::platform::sqlite::OpenMode::read_only);
    if (!db) return 0;
    auto count = db->prepare("SELECT COUNT(*) FROM images");
    return count && count->step().value_or(false) ? count->column_int64(0) : 0;
  }
  return 0;
}

class RecorderDescriptorProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    scratch_ = make_temp_dir("scribola_descriptors_");
    fs::create_directories(scratch_ / "logs");
    fs::create_directories(scratch_ / "config" / "com.plx.scribola");
    fs::create_directory(scratch_ / "runtime");
    fs::permissions(scratch_ / "runtime", fs::perms(0700));
    std::ofstream(scratch_ / "config" / "com.plx.scribola" / "config.json")
        << R"({"record_mode":"all","save_images":true})";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  std::string log() const { return read_file(scratch_ / "recorder.log"); }

  inline static Xvfb* xvfb_ = nullptr;
  fs::path scratch_;
};

TEST_F(RecorderDescriptorProgram,
       NoSocketPipeOrFileOfTheRecorderOutlivesAnExecOrReachesItsWebProcess) {
  plx::fixtures::TestRegistry images(scratch_, {});
  images.answer_at("/avatar.png",
                   plx::fixtures::Answer::with_body(
                       200, "image/png", std::string(std::begin(kPixel), std::end(kPixel))));
  plx::fixtures::DescriptorWatch watch;
  std::atomic<bool> asked{false};
  images.on_request([&](const plx::fixtures::ReceivedRequest& request) {
    watch.look("the download of " + request.target);
    asked = true;
  });

  fx::FakeWsHost host;
  host.set_on_text(fx::answer_greeting_requests(fs::canonical(scratch_ / "logs").string()));
  Child recorder(
      {PLX_SCRIBOLA_PROGRAM},
      {"PATH=/usr/bin:/bin", "HOME=" + (scratch_ / "home").string(),
       "XDG_RUNTIME_DIR=" + (scratch_ / "runtime").string(), "GDK_BACKEND=x11",
       "DISPLAY=" + xvfb_->display(), "XDG_CONFIG_HOME=" + (scratch_ / "config").string(),
       "PLX_WEBSOCKET_URL=" + host.url(), "PLX_TEST_IMAGES_FROM_LOOPBACK=1",
       // A desktop session names its bus: without one libdbus (under GTK's accessibility
       // bridge) runs dbus-launch through pipes of its own that are not close-on-exec.
       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch_ / "no-bus").string()},
      scratch_ / "recorder.log");
  watch.watch(recorder.pid());
  auto peer = host.next_peer(std::chrono::duration_cast<std::chrono::milliseconds>(kArrivalWait));
  ASSERT_TRUE(peer) << log();
  peer->send_text(from_core("show-plugin-window", nlohmann::json::object()));
  for (const auto end = Clock::now() + kArrivalWait;
       !plx::fixtures::runs_web_process(recorder.pid()); std::this_thread::sleep_for(100ms))
    ASSERT_LT(Clock::now(), end) << "no web process under the recorder\n" << log();

  // The session of the automatic start is open once the connection is known; the comment's
  // avatar is fetched while it records.
  peer->send_text(
      from_core("connection-added", {{"connection_id", kConnection}, {"name", "images"}}));
  for (const auto end = Clock::now() + kArrivalWait; stored_images(scratch_ / "logs") == 0;
       std::this_thread::sleep_for(100ms)) {
    ASSERT_LT(Clock::now(), end) << "no image was stored\n" << log();
    if (!asked) peer->send_text(comment_with_avatar(images.http_origin() + "/avatar.png"));
  }
  watch.look("after the image was stored");

  EXPECT_GE(watch.looks(), 2u);
  for (const auto& finding : watch.findings()) ADD_FAILURE() << finding;
}

}  // namespace
