// The recording commands, the settings file they write and the recorder status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <thread>

#include "plx/common/codec.hpp"
#include "plx/common/payload/comment.hpp"
#include "plx/platform/os/read_file.hpp"
#include "plx/scribola/commands.hpp"
#include "plx/scribola/recording/recorder_status.hpp"
#include "plx/scribola/recording/recording.hpp"
#include "plx/test_fixtures/fake_ws_host.hpp"
#include "support.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
namespace fx = plx::test_fixtures;
using namespace testing;

// Runs the recording commands against an in-process recorder and checks what each leaves behind:
// events sent to the app, rows in the session file, the settings file and the shared state. The
// commands and the checks meet in the state held by the Recorderside, where the recorder is
// reached through with(). Tests on side_ set the host's logs folder by hand instead of connecting.
// The reconnect test brings up its own fake host and waits on events and counts, since the link
// works on other threads. Each test gets a fresh temporary folder, which holds its settings file
// and any sessions.
class Recording : public ::testing::Test {
 protected:
  Recording() {
    // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
    // writable array rather than a pointer to a literal.
    char pattern[] = "/tmp/scribola-recording-XXXXXX";
    folder_ = mkdtemp(pattern);
    // Neither parent folder exists yet, so the first setter to write the settings has to create
    // them.
    config_ = folder_ / "cfg" / "com.plx.scribola" / "config.json";
  }
  ~Recording() override {
    // The error_code overload reports a failed removal instead of throwing, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // The fallback is not JSON, so a file that could not be read shows up as a plain mismatch in the
  // comparison.
  std::string config_text() { return platform::os::read_file(config_).value_or("<missing>"); }

  fs::path folder_;
  fs::path config_;
  Recorderside side_{"ws://127.0.0.1:1"};
};

TEST_F(Recording, StartAndStopFollowTheLinkAndTheOpenSession) {
  auto refused = start_recording(side_.context, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "PLX に未接続です");

  // This is the only change between the refused start and the accepted one: a known logs folder is
  // what counts as being connected.
  side_.state().host_logs_dir.set(folder_);
  ASSERT_TRUE(start_recording(side_.context, "配信").has_value());
  auto again = start_recording(side_.context, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Already recording");
  auto statuses = side_.app->events_named("recorder-status");
  ASSERT_EQ(statuses.size(), 1u) << "a refused start emits nothing";
  // Only the front of the payload is compared, because the path and the elapsed time differ from
  // run to run.
  EXPECT_THAT(statuses[0].payload, ::testing::StartsWith(R"({"is_recording":true,"mode":"manual","comment_count":0,"path":")"));

  ASSERT_TRUE(stop_recording(side_.context).has_value());
  ASSERT_TRUE(stop_recording(side_.context).has_value()) << "stopping while idle still answers";
  statuses = side_.app->events_named("recorder-status");
  // One event from the accepted start plus one from each of the two stops, the idle one included.
  ASSERT_EQ(statuses.size(), 3u);
  const std::string idle =
      R"({"is_recording":false,"mode":"manual","comment_count":0,"path":null,"elapsed_ms":null,"save_images":false})";
  EXPECT_EQ(statuses[1].payload, idle);
  EXPECT_EQ(statuses[2].payload, idle);
}

// The program's end and the stop command both leave in the file what waited
// in memory (rows and images) and stop the session.
TEST_F(Recording, TheEndAndTheStopWriteWhatWaitsAndStopTheSession) {
  auto& state = side_.state();
  finish_recording(state);
  // This has to come before the loop, whose sessions put files into the same folder.
  EXPECT_TRUE(fs::is_empty(folder_)) << "with no session open the end touches no file";

  side_.state().host_logs_dir.set(folder_);
  const struct {
    std::string name;
    std::function<void()> end;
  } ends[] = {
      {"end", [&] { finish_recording(state); }},
      {"stop", [&] { EXPECT_TRUE(stop_recording(side_.context).has_value()); }},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(start_recording(side_.context, e.name).has_value());
    // The path is read while the session is open, because the file is opened again by it after the
    // end.
    const fs::path path = state.recorder.with([](Recorder& r) { return r.session_path(); });
    common::ProviderMessage message;
    message.id = "last";
    message.content = common::TextContent{{common::TextPart{"bye"}}};
    common::PlxEnvelope batch;
    batch.messages.push_back(message);
    state.recorder.with([&](Recorder& r) { r.push_comment_batch("0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11", "{}", batch); });
    // Waiting images are kept in the state beside the recorder, not inside it, so an end that
    // wrote only the recorder's comments would lose them.
    state.pending_images.with([](std::vector<ImageRow>& images) {
      images.push_back(ImageRow{"https://img.example/a.png", "image/png", {std::byte{1}}});
    });

    e.end();
    EXPECT_FALSE(state.recorder.with([](Recorder& r) { return r.is_recording(); }));
    auto db = open_session_readonly(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(count_comments(*db).value(), 1);
    EXPECT_EQ(load_images(*db).value().size(), 1u);
    // The outer value() unwraps the read itself; the inner optional tells whether the key was
    // stored, which marks the session as ended.
    EXPECT_TRUE(get_session_info(*db, kEndedAtKey).value().has_value());
  }
}

TEST_F(Recording, EverySetterWritesTheWholeSettingsFile) {
  // Mode names are matched by exact case: "ALL" leaves the mode manual, yet the file is still
  // written, with all three settings in it.
  set_record_mode(side_.context, config_, "ALL");
  EXPECT_EQ(config_text(), R"({"excluded_connections":[],"record_mode":"manual","save_images":false})");
  set_record_mode(side_.context, config_, "all");
  EXPECT_EQ(side_.state().recorder.with([](Recorder& r) { return r.record_mode(); }), RecordMode::all);
  // Added as b, a, a and then z removed, the exclusions end as ["a","b"]: sorted, without
  // duplicates, and removing an absent id changes nothing.
  set_connection_excluded(side_.context, config_, "b", true);
  set_connection_excluded(side_.context, config_, "a", true);
  set_connection_excluded(side_.context, config_, "a", true);
  set_connection_excluded(side_.context, config_, "z", false);
  set_save_images(side_.context, config_, true);
  EXPECT_EQ(config_text(), R"({"excluded_connections":["a","b"],"record_mode":"all","save_images":true})");
  // What a restart reads back.
  EXPECT_EQ(load_plugin_config(config_), (PluginConfig{RecordMode::all, true, {"a", "b"}}));
  EXPECT_FALSE(side_.state().recorder.with([](Recorder& r) { return r.is_recording(); })) << "no mode starts a session";
}

// Page commands run side by side: a setter that gathered the settings before
// another's change must not write its older picture after that one's.
TEST_F(Recording, SettersRunningTogetherLeaveTheFileAsTheSettingsEnd) {
  auto& state = side_.state();
  // A write that failed leaves the file behind the settings as well; its
  // logged error tells that apart from two pictures written in the wrong order.
  LogCapture::instance().clear();
  const auto failed_writes = [] {
    std::string out;
    for (const auto& r : LogCapture::instance().with_message("設定ファイルの書き込みに失敗"))
      out += "\n" + r.field("error");
    return out.empty() ? std::string("\nno write failed") : out;
  };
  for (int round = 0; round < 200; ++round) {
    // Both threads wait here for each other, so the setters overlap; otherwise the first could
    // finish before the second had started.
    std::latch start(2);
    std::thread excluding([&] {
      start.arrive_and_wait();
      // A new id every round, with the flag below flipping each time (round 0 true, round 1
      // false), means both settings change in every round, so a file written from an older picture
      // differs from the settings.
      set_connection_excluded(side_.context, config_, "c" + std::to_string(round), true);
    });
    std::thread toggling([&] {
      start.arrive_and_wait();
      set_save_images(side_.context, config_, round % 2 == 0);
    });
    excluding.join();
    toggling.join();
    // The three settings are read one after another, which gives a consistent picture only because
    // both threads have been joined.
    const PluginConfig now{state.recorder.with([](Recorder& r) { return r.record_mode(); }), state.save_images.load(),
                           state.excluded_connections.get()};
    ASSERT_EQ(load_plugin_config(config_), now) << "round " << round << ", the file: " << config_text()
                                                << ", the settings: " << write_plugin_config_json(now)
                                                << failed_writes();
  }
}

// A comment-received frame from the core with one comment of the given id.
std::string comment_frame(std::string id) {
  common::CommentReceivedPayload payload;
  payload.connection_id = *common::Uuid::parse("0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11");
  payload.envelope.connection_id = payload.connection_id;
  common::ProviderMessage message;
  message.id = std::move(id);
  message.content = common::TextContent{{common::TextPart{"hi"}}};
  payload.envelope.messages.push_back(std::move(message));
  common::Message m;
  m.message_type = common::MessageType::CommentReceived;
  m.src = common::Source::from_text("core");
  m.dst = common::Destination::broadcast();
  m.timestamp = 1;
  m.payload = *common::to_json_value(payload);
  return common::write_message_json(m);
}

// Over the real link: in mode "all" every link that comes up records. The
// open session goes on across a reconnect, and once the user has stopped it
// the next link starts another by itself.
TEST_F(Recording, ModeAllRecordsAgainAfterAReconnect) {
  // Declared before the side, the host is destroyed after it and so outlives the link's client.
  fx::FakeWsHost host;
  host.set_on_text(fx::answer_greeting_requests(fs::canonical(folder_).string()));
  Recorderside side(host.url());
  auto& recorder = side.state().recorder;
  // Set before the supervisor starts, so that the first link already finds the mode.
  recorder.with([](Recorder& r) { r.set_record_mode(RecordMode::all); });
  const auto recording = [&] { return recorder.with([](Recorder& r) { return r.is_recording(); }); };
  const auto pending = [&] { return recorder.with([](Recorder& r) { return r.pending_comments().size(); }); };
  ASSERT_TRUE(start_supervisor(side.context));

  auto first = host.next_peer(kArrivalWait);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(eventually(recording));
  const fs::path path = recorder.with([](Recorder& r) { return r.session_path(); });
  first->send_text(comment_frame("on-the-first-link"));
  // The comment must have reached the recorder before the link is closed, or the later count of 2
  // could fail for a lost frame.
  ASSERT_TRUE(eventually([&] { return pending() == 1; }));

  first->send_close();
  auto second = host.next_peer(kArrivalWait);
  ASSERT_NE(second, nullptr);
  // The second event shows that the new link has got as far as its logs folder. Without this wait
  // the path check could pass before the reconnect had any chance to replace the session.
  ASSERT_TRUE(side.app->wait_for_count("logs-dir-ready", 2));
  EXPECT_EQ(recorder.with([](Recorder& r) { return r.session_path(); }), path) << "the open session goes on";
  second->send_text(comment_frame("on-the-second-link"));
  ASSERT_TRUE(eventually([&] { return pending() == 2; }));
  ASSERT_TRUE(stop_recording(side.context).has_value());
  {
    auto db = open_session_readonly(path);
    ASSERT_TRUE(db) << db.error().message;
    // A failed count becomes -1 and fails the comparison instead of throwing.
    EXPECT_EQ(count_comments(*db).value_or(-1), 2) << "both links recorded into one file";
  }

  second->send_close();
  auto third = host.next_peer(kArrivalWait);
  ASSERT_NE(third, nullptr);
  // The stop above cleared the flag, so only the third link can have set it again.
  ASSERT_TRUE(eventually(recording)) << "the next link starts a recording again";
  third->send_text(comment_frame("on-the-third-link"));
  // One and not three: the two comments of the stopped session are no longer pending.
  EXPECT_TRUE(eventually([&] { return pending() == 1; }));
  ASSERT_TRUE(stop_recording(side.context).has_value());
}

TEST(FrontendTrace, TheLevelIsTakenInAnyCaseAndDefaultsToInfo) {
  using plx::log::Level;
  // Names match as a whole, not by their beginning: "warning" falls back to info although "warn"
  // is known, and so do "fatal" and the empty text.
  const std::pair<const char*, Level> cases[] = {{"ERROR", Level::error}, {"warn", Level::warn},  {"Debug", Level::debug},
                                                 {"trace", Level::trace}, {"Info", Level::info},  {"fatal", Level::info},
                                                 {"", Level::info},       {"warning", Level::info}};
  for (const auto& [text, level] : cases) EXPECT_EQ(frontend_level(text), level) << text;
}

}  // namespace
}  // namespace plx::scribola
