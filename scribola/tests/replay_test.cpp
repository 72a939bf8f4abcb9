// The replay against the fake host: pacing, the connections it adds and
// maps, the rewrites, pause, speed, seek, stop and the commands' guards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/asio/strand.hpp>

#include "replay_support.hpp"

namespace plx::scribola {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

std::int64_t ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

std::vector<nlohmann::json> progress_objects(FakeApp& app) {
  std::vector<nlohmann::json> out;
  for (auto& e : app.events_named("replay-progress"))
    if (e.payload != "null") out.push_back(nlohmann::json::parse(e.payload));
  return out;
}

// The comment batches (or parts of one) the undo log holds: those queued so far.
std::size_t queued_batches(Guarded<ReplayUndoLog>& undo_log) {
  return undo_log.with([](const ReplayUndoLog& log) {
    return static_cast<std::size_t>(std::ranges::count_if(
        log.entries(), [](const UndoEntry& e) { return std::holds_alternative<UndoComments>(e.effect); }));
  });
}

// A late machine only makes a wait longer, so each wait is judged from below;
// that the speed shortens them is judged against the same session played at
// speed 1 in this run.
TEST(Replay, EventsAreSentAtTheirOffsetsDividedBySpeed) {
  std::map<float, std::int64_t> played_ms;
  for (const float speed : {1.0f, 2.0f}) {
    SCOPED_TRACE(speed);
    ReplayBench bench;
    const std::string live = uuid_text();
    SessionWriter session(bench.logs.path);
    session.at(0).added(live, "配信");
    session.at(1000).comments(live, {chat("m1", "one")});
    session.at(3000).comments(live, {chat("m2", "two")});
    const auto path = session.finish();

    // The host answers the add-connection only once the speed is set, so the
    // two gaps are both waited at that speed.
    bench.host.answer_adds(false);
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
    ASSERT_TRUE(set_replay_speed(bench.state(), speed));
    const auto answered = Clock::now();
    bench.host.peer()->send_text(ReplayHost::connection_added(uuid_text(), "配信"));
    ASSERT_TRUE(bench.host.wait_frames("comment-received", 2));
    const auto sent = bench.host.frames("comment-received");
    EXPECT_GE(ms_between(answered, sent[0].at), 1000 / speed - 120);
    EXPECT_GE(ms_between(answered, sent[1].at), 3000 / speed - 120);
    // Gaps run from when the previous event was due: a late first event
    // shortens the next gap, so it is judged at half its length.
    EXPECT_GE(ms_between(sent[0].at, sent[1].at) * 2, 2000 / speed);
    played_ms[speed] = ms_between(answered, sent[1].at);
    EXPECT_TRUE(bench.ended());
    const auto progress = progress_objects(*bench.recorder.app);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(bench.recorder.app->events_named("replay-progress").back().payload, "null");
    EXPECT_EQ(progress.front()["total_ms"], 3000);
    EXPECT_THAT(bench.recorder.app->events_named("replay-progress").front().payload,
                ::testing::MatchesRegex(R"(\{"current_ms":[0-9]+,"total_ms":3000,"is_paused":false,"speed":[0-9.]+\})"));
  }
  // Half the waits at speed 2; the bound leaves a quarter of the slower run
  // for a lag of the faster one.
  EXPECT_LT(played_ms[2.0f] * 4, played_ms[1.0f] * 3) << "speed 1 took " << played_ms[1.0f] << " ms, speed 2 "
                                                       << played_ms[2.0f] << " ms";
}

TEST(Replay, ShortGapsAtAHighSpeedKeepTheirWholeSchedule) {
  ReplayBench bench;
  const std::string live = uuid_text();
  SessionWriter session(bench.logs.path);
  session.at(0).added(live, "配信");
  // 800 comments 15 ms apart: at speed 16 each gap is 0.94 ms, which must not round to nothing.
  for (int i = 1; i <= 800; ++i) session.at(i * 15).comments(live, {chat("m" + std::to_string(i), "x")});
  const auto path = session.finish();

  bench.host.answer_adds(false);
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  ASSERT_TRUE(set_replay_speed(bench.state(), 16.0f));
  const auto answered = Clock::now();
  bench.host.peer()->send_text(ReplayHost::connection_added(uuid_text(), "配信"));
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 800));
  const auto sent = bench.host.frames("comment-received");
  // 12 s of recording at speed 16 is 750 ms; a late machine only makes it longer.
  EXPECT_GE(ms_between(answered, sent.back().at), 700);
}

TEST(Replay, ConnectionsAreAddedUnderTheReplaySiteAndEveryIdIsRewritten) {
  LogCapture::instance().clear();
  ReplayBench bench;
  const std::string before = uuid_text(), named = uuid_text(), later = uuid_text(), nowhere = uuid_text();
  SessionWriter session(bench.logs.path);
  session.image("https://img.example/a.png", "image/png", "PNG!");
  session.at(0).event("connected", before, {{"connection_id", before}});
  session.at(0).event("connection-updated", named,
                      {{"connection_id", named}, {"name", "録音前の配信"}, {"site_id", "youtube"}});
  session.at(10).added(later, "  ");
  session.at(20).comments(before, {chat("live-1", "hello", "https://img.example/a.png"),
                                    chat("live-2", "https://img.example/a.png", "https://img.example/other.png")});
  session.at(30).comments(later, {deletion_of("live-3", "live-1"), deletion_of("live-4", "never-replayed")});
  session.at(40).event("stream-metadata", std::nullopt, {{"connection_id", nowhere}, {"title", "elsewhere"}});
  session.at(50).event("martian", before, {{"x", 1}});
  const auto path = session.finish();

  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.ended());
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 2));  // the last frames may still be on their way
  const auto adds = bench.host.frames("add-connection");
  ASSERT_EQ(adds.size(), 3u);
  EXPECT_EQ(adds[0].message["payload"], (nlohmann::json{{"name", "録音前の接続 (" + before.substr(0, 8) + ")"}}));
  EXPECT_EQ(adds[1].message["payload"], (nlohmann::json{{"name", "録音前の配信"}}));
  EXPECT_EQ(adds[2].message["payload"], (nlohmann::json{{"name", "#" + later}}));  // blank names come back renamed
  for (const auto& f : adds) {
    // A request, so that the host's reply names the request it answers.
    EXPECT_TRUE(f.message["request_id"].is_string());
    EXPECT_EQ(f.message["dst"], "core");
    EXPECT_EQ(f.message["src"], bench.state().plugin_id.get()->to_string());
  }
  const auto host_ids = bench.host.added();
  ASSERT_EQ(host_ids.size(), 3u);

  // Nothing goes out under a recorded connection id, and the unmapped
  // connection's metadata is not sent at all.
  for (const auto& f : bench.host.all_frames())
    if (f.message["type"] != "add-connection") {  // "#" and the recorded id name a blank-named connection
      for (const auto& recorded : {before, named, later, nowhere}) EXPECT_EQ(f.text.find(recorded), std::string::npos) << f.text;
    }
  EXPECT_TRUE(bench.host.frames("stream-metadata").empty());

  const auto connected = bench.host.frames("connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].message["payload"], (nlohmann::json{{"connection_id", host_ids[0]}}));
  // A connection from before the recording is put under the replay site as soon as it is added,
  // so its comments have a site and the host hands its disconnect to the recorder; a recorded
  // update comes under that site too.
  const auto updated = bench.host.frames("connection-updated");
  ASSERT_EQ(updated.size(), 3u);
  EXPECT_EQ(updated[0].message["payload"],
            (nlohmann::json{{"connection_id", host_ids[0]},
                            {"name", "録音前の接続 (" + before.substr(0, 8) + ")"},
                            {"site_id", std::string(kReplaySiteId)}}));
  EXPECT_LT(updated[0].at, connected[0].at);
  EXPECT_EQ(updated[1].message["payload"],
            (nlohmann::json{{"connection_id", host_ids[1]}, {"name", "録音前の配信"}, {"site_id", std::string(kReplaySiteId)}}));
  EXPECT_EQ(updated[2].message["payload"]["connection_id"], host_ids[1]);
  EXPECT_EQ(updated[2].message["payload"]["site_id"], std::string(kReplaySiteId));

  const auto batches = bench.host.frames("comment-received");
  ASSERT_EQ(batches.size(), 2u);
  const auto& first = batches[0].message["payload"];
  EXPECT_EQ(first["connection_id"], host_ids[0]);
  EXPECT_EQ(first["envelope"]["connection_id"], host_ids[0]);
  EXPECT_FALSE(first.contains("site_id"));
  const auto& messages = first["envelope"]["messages"];
  const std::string replayed_1 = messages[0]["id"];
  EXPECT_NE(replayed_1, "live-1");
  EXPECT_NE(messages[1]["id"], "live-2");
  const std::string data_url = "data:image/png;base64,UE5HIQ==";
  EXPECT_EQ(messages[0]["sender"]["avatar_url"], data_url);
  EXPECT_EQ(messages[1]["content"]["text"][0]["text"], data_url) << "a text equal to a stored URL is replaced too";
  EXPECT_EQ(messages[1]["sender"]["avatar_url"], "https://img.example/other.png");

  const auto& second = batches[1].message["payload"]["envelope"];
  EXPECT_EQ(second["connection_id"], host_ids[2]);
  EXPECT_EQ(second["messages"][0]["kind"]["target_message_id"], replayed_1);
  const std::string unknown_target = second["messages"][1]["kind"]["target_message_id"];
  EXPECT_NE(unknown_target, "never-replayed") << "a recorded id may name a live comment";

  EXPECT_FALSE(LogCapture::instance().with_message("未対応のイベントタイプ。スキップ").empty());
}

// The link reads a record from an object or from an array of its fields in
// their declared order; what the recorder stored is what the host sent, so a
// batch may lie in the file in either form, at any of its levels.
TEST(Replay, ABatchStoredAsAnArrayOfItsFieldsReplaysAsTheObjectFormDoes) {
  ReplayBench bench;
  const std::string live = uuid_text();
  common::PlxEnvelope envelope;
  envelope.event_id = common::Uuid::new_v4();
  envelope.connection_id = *common::Uuid::parse(live);
  envelope.messages = {chat("live-1", "hello", "https://img.example/a.png"), deletion_of("live-2", "live-1")};
  envelope.received_at = 5;
  const auto object = *common::to_json_value(common::CommentReceivedPayload{envelope.connection_id, envelope});
  const auto fields = [](const nlohmann::json& record, std::initializer_list<const char*> keys) {
    nlohmann::json out = nlohmann::json::array();
    for (const char* key : keys) out.push_back(record.contains(key) ? record[key] : nlohmann::json());
    return out;
  };
  struct Shape {
    std::string name;
    bool payload, envelope, messages;  // which levels are arrays
  };
  const Shape shapes[] = {{"object", false, false, false},
                          {"payload as an array", true, false, false},
                          {"envelope as an array", false, true, false},
                          {"messages as arrays", false, false, true},
                          {"every level as an array", true, true, true}};
  SessionWriter session(bench.logs.path);
  session.image("https://img.example/a.png", "image/png", "PNG!");
  session.at(0).added(live, "配列");
  for (const auto& shape : shapes) {
    nlohmann::json stored_envelope = object["envelope"];
    if (shape.messages)
      for (auto& m : stored_envelope["messages"])
        m = fields(m, {"id", "platform_message_id", "service", "channel", "sender", "timestamp", "kind", "content",
                       "reply_to", "metadata"});
    if (shape.envelope)
      stored_envelope = fields(stored_envelope, {"event_id", "connection_id", "messages", "received_at", "raw_message"});
    nlohmann::json stored{{"connection_id", live}, {"envelope", stored_envelope}};
    if (shape.payload) stored = fields(stored, {"connection_id", "envelope"});
    auto read = common::read_payload<common::CommentReceivedPayload>(stored);
    ASSERT_TRUE(read) << shape.name << ": " << read.error().log_text();
    ASSERT_EQ(read->envelope, envelope) << shape.name;
    session.at(0).event("comment-received", live, stored);
  }
  const auto path = session.finish();
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.ended());
  ASSERT_TRUE(bench.host.wait_frames("comment-received", std::size(shapes)));

  // Each run's copies get fresh ids; named by their place in the batch, the
  // payloads are equal.
  const auto by_place = [](nlohmann::json payload) {
    std::map<std::string, std::string> places;
    for (const auto& m : payload["envelope"]["messages"]) places.emplace(m["id"], "#" + std::to_string(places.size()));
    std::function<void(nlohmann::json&)> rename = [&](nlohmann::json& value) {
      if (value.is_string()) {
        if (auto found = places.find(value.get<std::string>()); found != places.end()) value = found->second;
      } else if (value.is_structured()) {
        for (auto& item : value) rename(item);
      }
    };
    rename(payload);
    return payload;
  };
  const auto batches = bench.host.frames("comment-received");
  ASSERT_EQ(batches.size(), std::size(shapes));
  const auto expected = by_place(batches[0].message["payload"]);
  EXPECT_EQ(expected["envelope"]["messages"][0]["sender"]["avatar_url"], "data:image/png;base64,UE5HIQ==");
  EXPECT_EQ(expected["envelope"]["messages"][1]["kind"]["target_message_id"], "#0");
  for (std::size_t i = 1; i < std::size(shapes); ++i)
    EXPECT_EQ(by_place(batches[i].message["payload"]), expected) << shapes[i].name;
}

// The host's reader closes the link on a frame longer than it takes, and that
// frame and every one behind it are lost.
TEST(Replay, ABatchLongerThanAFrameGoesInPartsThatFitAndAMessageThatCannotFitEndsTheRun) {
  constexpr std::size_t kLimit = plugin_exe_interface::kFrameLimit;
  LogCapture::instance().clear();
  ReplayBench bench;
  const std::string live = uuid_text();
  const std::string avatar = "https://img.example/avatar.png", poster = "https://img.example/poster.png";
  SessionWriter session(bench.logs.path);
  session.image(avatar, "image/png", std::string(400'000, 'a'));
  session.image(poster, "image/png", std::string(kLimit / 4 * 3, 'p'));  // its data URL alone passes the limit
  std::vector<common::ProviderMessage> shared;
  for (int i = 0; i < 50; ++i) shared.push_back(chat("s" + std::to_string(i), "c" + std::to_string(i), avatar));
  session.at(0).added(live, "大きい");
  session.at(10).comments(live, shared);  // about 27 MB with the avatars in
  session.at(20).comments(live, {chat("p", "poster", poster), chat("q", "after", avatar)});
  session.at(30).comments(live, {chat("t", std::string(kLimit, 't'))});  // too long whatever is done
  session.at(40).comments(live, {chat("never", "x")});
  const auto path = session.finish();

  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.ended());
  const auto failed = LogCapture::instance().with_message("リプレイ失敗");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0].field("error"), StartsWith("Message error: frame too large"));
  EXPECT_TRUE(LogCapture::instance().with_message("リプレイ完了").empty());
  EXPECT_EQ(LogCapture::instance().with_message("リプレイ: コメントが送信上限を超えるため、画像を埋め込まずに送信").size(), 1u);
  // The stop's removal comes after everything the run queued; the stop would
  // take back what the link's writer had not begun, so it comes once that is written.
  const auto client = bench.state().host_client.get();
  ASSERT_TRUE(eventually([&] {
    const auto link = client->outgoing().progress();
    return link.written == link.queued;
  }));
  bench.stop();
  ASSERT_TRUE(bench.host.wait_frames("remove-connection", 1));
  EXPECT_FALSE(bench.host.peer()->wait_closed(0ms)) << "the link stays up";

  std::string avatar_data = "data:image/png;base64,";
  for (int i = 0; i < 133'333; ++i) avatar_data += "YWFh";
  avatar_data += "YQ==";
  const std::string replay_id = bench.host.added().at(0);
  std::vector<std::string> texts, sent_ids;
  for (const auto& f : bench.host.frames("comment-received")) {
    EXPECT_LE(f.text.size(), kLimit);
    EXPECT_EQ(f.message["payload"]["connection_id"], replay_id);
    EXPECT_EQ(f.message["payload"]["envelope"]["connection_id"], replay_id);
    for (const auto& m : f.message["payload"]["envelope"]["messages"]) {
      const std::string text = m["content"]["text"][0]["text"];
      texts.push_back(text);
      sent_ids.push_back(m["id"]);
      EXPECT_EQ(m["sender"]["avatar_url"], text == "poster" ? poster : avatar_data) << text;
    }
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back("c" + std::to_string(i));
  expected.insert(expected.end(), {"poster", "after"});
  EXPECT_EQ(texts, expected);
  // What a later seek takes back: every part that went out, and only those.
  std::vector<std::string> undone;
  bench.state().replay_undo_log->with([&](const ReplayUndoLog& log) {
    for (const auto& e : log.entries())
      if (const auto* c = std::get_if<UndoComments>(&e.effect)) undone.insert(undone.end(), c->comment_ids.begin(), c->comment_ids.end());
  });
  EXPECT_EQ(undone, sent_ids);
}

// One stored batch whose messages each show a large image goes out as a
// frame per message; the queue's bound holds between those frames as between
// events. The ticker shares the engine's strand, so each position shown finds
// the engine at rest: what the link holds queued then is what the engine let
// it hold while the host took nothing more.
TEST(Replay, TheQueueBoundHoldsBetweenTheFramesOfOneBatch) {
  fx::FakeWsHostOptions small_buffer;
  small_buffer.receive_buffer_bytes = 64 * 1024;
  ReplayBench bench(small_buffer);
  constexpr std::size_t kBound = 1024 * 1024;
  bench.timing.queue_bound = kBound;
  bench.timing.tick = 10ms;
  constexpr int kImages = 6;
  const std::string live = uuid_text();
  SessionWriter session(bench.logs.path);
  std::vector<common::ProviderMessage> batch;
  for (int i = 0; i < kImages; ++i) {
    const std::string url = "https://img.example/" + std::to_string(i) + ".png";
    // Over 9 MB as a data URL: two do not fit one frame.
    session.image(url, "image/png", std::string(7'000'000, static_cast<char>('a' + i)));
    batch.push_back(chat("i" + std::to_string(i), "画像" + std::to_string(i), url));
  }
  session.at(0).added(live, "画像");
  session.at(10).comments(live, batch);
  const auto path = session.finish();

  bench.host.answer_adds(false);
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  const auto client = bench.state().host_client.get();
  ASSERT_TRUE(client);
  // Per position shown: the batch's parts put into the undo log and the bytes queued then.
  struct Rest {
    std::size_t parts;
    std::size_t queued_bytes;
  };
  struct Rests {
    std::mutex mutex;
    std::vector<Rest> seen;
    bool any(std::size_t parts) {
      std::lock_guard lock(mutex);
      return std::ranges::any_of(seen, [&](const Rest& r) { return r.parts >= parts; });
    }
  };
  const auto rests = std::make_shared<Rests>();
  auto& app = *bench.recorder.app;
  app.on_emit([rests, undo_log = bench.state().replay_undo_log, link = std::weak_ptr(client)](std::string_view event) {
    const auto held = link.lock();
    if (event != "replay-progress" || !held) return;
    const Rest rest{queued_batches(*undo_log), held->outgoing().progress().queued_bytes};
    std::lock_guard lock(rests->mutex);
    rests->seen.push_back(rest);
  });
  bench.host.hold_reading_at("data:image/png");
  bench.host.peer()->send_text(ReplayHost::connection_added(uuid_text(), "画像"));
  // The host holds after the first part: the writer takes the second and no
  // more, and the engine goes no further than its bound lets it.
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 1));
  ASSERT_TRUE(eventually([&] { return rests->any(2); }));
  bench.host.release_reading();
  ASSERT_TRUE(bench.host.wait_frames("comment-received", kImages));
  ASSERT_TRUE(bench.ended());
  app.on_emit({});
  {
    std::lock_guard lock(rests->mutex);
    for (const auto& r : rests->seen) {
      if (r.parts == 0) continue;
      EXPECT_LE(r.queued_bytes, kBound + plugin_exe_interface::kFrameLimit)
          << r.parts << " of the batch's parts queued and the link held " << r.queued_bytes << " bytes";
    }
  }
  std::vector<std::string> texts;
  for (const auto& f : bench.host.frames("comment-received")) {
    ASSERT_EQ(f.message["payload"]["envelope"]["messages"].size(), 1u);
    const auto& m = f.message["payload"]["envelope"]["messages"][0];
    texts.push_back(m["content"]["text"][0]["text"]);
    EXPECT_THAT(m["sender"]["avatar_url"].get<std::string>(), StartsWith("data:image/png;base64,"));
  }
  EXPECT_THAT(texts, ElementsAre("画像0", "画像1", "画像2", "画像3", "画像4", "画像5"));
}

TEST(Replay, AConnectionTheUserAddsMeanwhileIsLeftAloneAndStopRemovesOnlyTheReplays) {
  ReplayBench bench;
  const std::string recorded = uuid_text();
  SessionWriter session(bench.logs.path);
  session.at(0).added(recorded, "録画");
  session.at(10).comments(recorded, {chat("a", "x")});
  const auto path = session.finish();

  bench.host.answer_adds(false);
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  const std::string users = uuid_text(), ours = uuid_text();
  bench.host.peer()->send_text(ReplayHost::connection_added(users, "ユーザーの接続"));
  std::this_thread::sleep_for(50ms);
  bench.host.peer()->send_text(ReplayHost::connection_added(ours, "録画"));
  ASSERT_TRUE(bench.ended());
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 1));
  const auto batches = bench.host.frames("comment-received");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].message["payload"]["connection_id"], ours);

  bench.stop();
  ASSERT_TRUE(bench.host.wait_frames("remove-connection", 1));
  std::this_thread::sleep_for(100ms);
  const auto removed = bench.host.frames("remove-connection");
  const auto disconnected = bench.host.frames("disconnected");
  ASSERT_EQ(removed.size(), 1u);
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(removed[0].message["payload"], (nlohmann::json{{"connection_id", ours}}));
  EXPECT_EQ(disconnected[0].message["payload"], (nlohmann::json{{"connection_id", ours}}));
  std::vector<std::string> order;
  for (const auto& f : bench.host.all_frames())
    if (f.message["type"] == "disconnected" || f.message["type"] == "remove-connection") order.push_back(f.message["type"]);
  EXPECT_THAT(order, ElementsAre("disconnected", "remove-connection"));
}

bool removal_reached(ReplayBench& bench, const std::string& id) {
  return eventually([&] { return !bench.host.frames_naming("remove-connection", id).empty(); });
}

// Every connection the recorder asked the host for is removed once no run
// wants it, whenever the host's answer comes: after the run was stopped while
// it waited, and after its wait ran out. A run takes only the answer to its
// own request, not the late answer to an earlier run's; from a host that
// replies with request ids, as the core does, no run takes, and nothing
// removes, a connection of the same name that the user adds meanwhile.
TEST(Replay, EveryConnectionAskedForIsRemovedOnceNoRunWantsItAndARunTakesOnlyItsOwnAnswer) {
  struct Case {
    std::string name;
    HostManner manner;
  };
  for (const auto& c : {Case{"a host that replies with the request id, as the core", kAsTheCore},
                        Case{"a host that only broadcasts", {}}}) {
    SCOPED_TRACE(c.name);
    ReplayBench bench({}, c.manner);
    // The answer comes whenever the test lets it: the wait must not run out first.
    bench.timing.notice_timeout = kArrivalWait;
    LogCapture::instance().clear();
    const std::string recorded = uuid_text();
    SessionWriter session(bench.logs.path);
    session.at(0).added(recorded, "遅い応答");
    session.at(0).comments(recorded, {chat("a", "x")});
    const auto path = session.finish();
    bench.host.hold_answers(true);
    const std::size_t frames_per_answer = c.manner.replies_with_id ? 2 : 1;
    const bool answered_at_once = !c.manner.acks_greeting;

    // Stopped while the host has not answered; a new start asks again.
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
    const std::string users = uuid_text();
    if (c.manner.replies_with_id) bench.host.peer()->send_text(ReplayHost::connection_added(users, "遅い応答"));
    bench.stop();
    ASSERT_TRUE(bench.ended());
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.host.wait_frames("add-connection", 2));
    ASSERT_TRUE(eventually([&] { return bench.host.held_answers() == 2 * frames_per_answer; }));
    bench.host.release_answers(frames_per_answer);
    const auto added = bench.host.added();
    ASSERT_EQ(added.size(), 2u);
    if (answered_at_once) {
      ASSERT_TRUE(removal_reached(bench, added[0])) << "the first run's late answer was not removed";
      EXPECT_TRUE(bench.host.frames("comment-received").empty()) << "the second run took the first run's answer";
    }
    bench.host.release_answers();
    ASSERT_TRUE(bench.host.wait_frames("comment-received", 1));
    EXPECT_EQ(bench.host.frames("comment-received")[0].message["payload"]["connection_id"], added[1]);
    ASSERT_TRUE(removal_reached(bench, added[0])) << "the first run's late answer was not removed";
    bench.stop();
    ASSERT_TRUE(bench.ended());
    ASSERT_TRUE(removal_reached(bench, added[1]));

    // The run's own wait runs out before the host answers.
    bench.timing.notice_timeout = 200ms;
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.ended());
    ASSERT_EQ(LogCapture::instance().with_message("リプレイ失敗").size(), 1u);
    bench.host.release_answers();
    ASSERT_EQ(bench.host.added().size(), 3u);
    ASSERT_TRUE(removal_reached(bench, bench.host.added()[2])) << "the answer after the time-out was not removed";
    for (const auto& id : bench.host.added()) EXPECT_EQ(bench.host.frames_naming("remove-connection", id).size(), 1u);
    EXPECT_TRUE(bench.host.frames_naming("remove-connection", users).empty()) << "the user's connection was removed";
    EXPECT_TRUE(bench.host.frames_naming("comment-received", users).empty()) << "a run played on the user's connection";
  }
}

// From a host that acks the greeting with its request id only the reply to
// a request answers it, however late: a connection of the replay's name that
// the user adds while the run waits is neither played onto nor removed,
// whether the run's wait runs out or a stop ends it, and the recorder's own
// connection is removed when its reply comes. From such a host that never
// replies the run ends with its time-out, and the host's broadcast, which
// cannot be told from the user's, is left alone.
TEST(Replay, FromAHostThatAcksTheGreetingOnlyTheReplyToARequestAnswersIt) {
  struct Case {
    std::string name;
    HostManner manner;
    bool stop_in_wait;
  };
  const Case cases[] = {{"replies late, after the run's wait", kAsTheCore, false},
                        {"replies late, after a stop in the run's wait", kAsTheCore, true},
                        {"never replies", {true, false}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayBench bench({}, c.manner);
    // Meant to run out, unless the stop comes first.
    bench.timing.notice_timeout = c.stop_in_wait ? kArrivalWait : std::chrono::milliseconds(1000);
    LogCapture::instance().clear();
    const std::string recorded = uuid_text();
    SessionWriter session(bench.logs.path);
    session.at(0).added(recorded, "同名");
    session.at(0).comments(recorded, {chat("a", "x")});
    const auto path = session.finish();
    bench.host.hold_answers(true);
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
    const std::string users = uuid_text();
    bench.host.peer()->send_text(ReplayHost::connection_added(users, "同名"));
    if (c.stop_in_wait) bench.stop();
    ASSERT_TRUE(bench.ended());
    if (!c.stop_in_wait) {
      const auto failed = LogCapture::instance().with_message("リプレイ失敗");
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].field("error"), "AddConnection タイムアウト（接続名: 同名）");
    }
    // A while after the stop, in which nothing may remove the user's connection.
    if (c.stop_in_wait) std::this_thread::sleep_for(6s);
    bench.host.release_answers();
    const auto ours = bench.host.added();
    ASSERT_EQ(ours.size(), 1u);
    if (c.manner.replies_with_id) {
      ASSERT_TRUE(removal_reached(bench, ours[0])) << "the recorder's own connection stayed on the host";
    } else {
      std::this_thread::sleep_for(300ms);  // nothing may come
      EXPECT_TRUE(bench.host.frames("remove-connection").empty()) << "a broadcast was removed on a guess";
    }
    EXPECT_TRUE(bench.host.frames("comment-received").empty()) << "a run played on a connection it did not ask for";
    EXPECT_TRUE(bench.host.frames_naming("remove-connection", users).empty()) << "the user's connection was removed";
    EXPECT_TRUE(bench.host.frames_naming("disconnected", users).empty()) << "the user's connection was disconnected";
  }
}

TEST(Replay, NoAnswerToAnAddEndsTheRunWithTheTimeOutAndANullProgress) {
  ReplayBench bench;
  bench.timing.notice_timeout = 300ms;
  LogCapture::instance().clear();
  const std::string recorded = uuid_text();
  SessionWriter session(bench.logs.path);
  session.at(0).added(recorded, "応答なし");
  const auto path = session.finish();
  bench.host.answer_adds(false);
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.ended());
  const auto failed = LogCapture::instance().with_message("リプレイ失敗");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "AddConnection タイムアウト（接続名: 応答なし）");
  EXPECT_EQ(LogCapture::instance().with_message("AddConnection タイムアウト（5秒）。Core が ConnectionAdded を返しませんでした").size(), 1u);
}

TEST(Replay, PauseHoldsThePositionAndTheSpeedIsHeldWithinItsLimits) {
  ReplayBench bench;
  const std::string recorded = uuid_text();
  SessionWriter session(bench.logs.path);
  session.at(0).added(recorded, "長い配信");
  session.at(600000).comments(recorded, {chat("a", "late")});
  const auto path = session.finish();
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  auto& app = *bench.recorder.app;

  ASSERT_TRUE(toggle_replay_pause(bench.state()));
  ASSERT_TRUE(app.wait_for([](auto&) { return true; }));
  ASSERT_TRUE(eventually([&] {
    auto p = progress_objects(app);
    return !p.empty() && p.back()["is_paused"] == true;
  }));
  const auto paused_at = progress_objects(app).back()["current_ms"];
  std::this_thread::sleep_for(350ms);
  const auto held = progress_objects(app);
  EXPECT_EQ(held.back()["current_ms"], paused_at);
  EXPECT_EQ(held.back()["is_paused"], true);

  struct Case {
    float asked;
    std::string shown;
  };
  for (const auto& c : {Case{0.05f, "0.1"}, Case{100.0f, "16"}, Case{3.0f, "3"}}) {
    ASSERT_TRUE(set_replay_speed(bench.state(), c.asked));
    EXPECT_TRUE(app.wait_for([&](const std::vector<PageEvent>& events) {
      return events.back().payload.ends_with(R"("speed":)" + c.shown + "}");
    })) << c.asked;
  }
  // A speed change ends the wait at once, but the pause holds the event
  // until it is released.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(bench.host.frames("comment-received").empty());
  ASSERT_TRUE(toggle_replay_pause(bench.state()));
  EXPECT_TRUE(bench.host.wait_frames("comment-received", 1));
  EXPECT_TRUE(bench.ended());
}

TEST(Replay, AStartOffsetResumesAfterTheConnectionsAndWaitsTheGapFromTheLastEventBefore) {
  ReplayBench bench;
  const std::string recorded = uuid_text();
  SessionWriter session(bench.logs.path);
  session.at(0).added(recorded, "途中から");
  session.at(1000).comments(recorded, {chat("early", "skipped")});
  session.at(2300).comments(recorded, {chat("late", "sent")});
  // A gap of 1000 ms as this run waits it, to judge the first wait against.
  session.at(3300).comments(recorded, {chat("gauge", "gauge")});
  const auto path = session.finish();
  const auto started = Clock::now();
  ASSERT_TRUE(bench.start(path, 2000));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  const auto added = bench.host.frames("add-connection")[0].at;
  ASSERT_TRUE(bench.ended());
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 2));
  const auto batches = bench.host.frames("comment-received");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].message["payload"]["envelope"]["messages"][0]["content"]["text"][0]["text"], "sent");
  // 1300 ms from the event at 1000, not 300 from the offset nor 2300 from the start.
  const auto first_wait = ms_between(added, batches[0].at);
  const auto gauge = ms_between(batches[0].at, batches[1].at);
  EXPECT_GE(first_wait, 1300 - 80);
  EXPECT_LT(first_wait * 10, gauge * 18) << "the first wait took " << first_wait << " ms, a 1000 ms gap " << gauge;
  // The ticker starts at the offset; it can only have added the time the run took.
  const auto first = nlohmann::json::parse(bench.recorder.app->events_named("replay-progress").front().payload);
  EXPECT_GE(first["current_ms"].get<std::int64_t>(), 2000);
  EXPECT_LE(first["current_ms"].get<std::int64_t>(), 2000 + ms_between(started, Clock::now()));
}

TEST(Replay, ABackwardSeekRetractsWhatFollowsItAndAForwardSeekTakesBackEverything) {
  ReplayBench bench;
  const std::string recorded = uuid_text();
  std::vector<common::ProviderMessage> many;
  for (int i = 0; i < 120; ++i) many.push_back(chat("c" + std::to_string(i), "x"));
  SessionWriter session(bench.logs.path);
  session.at(0).added(recorded, "シーク");
  session.at(0).event("stream-metadata", recorded, {{"connection_id", recorded}, {"title", "t"}});
  session.at(300).comments(recorded, many);
  session.at(600000).comments(recorded, {chat("far", "never")});
  const auto path = session.finish();
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 1));
  const auto sent = bench.host.frames("comment-received")[0].message["payload"];
  const std::string replay_id = sent["connection_id"];
  std::vector<std::string> sent_ids;
  for (auto& m : sent["envelope"]["messages"]) sent_ids.push_back(m["id"]);
  // Paused first: the speed change then ends the long wait but the pause
  // holds the far event.
  ASSERT_TRUE(toggle_replay_pause(bench.state()));
  ASSERT_TRUE(set_replay_speed(bench.state(), 4.0f));
  bench.host.forget_frames();

  ASSERT_TRUE(bench.seek(100));
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 4)) << bench.frames_text();
  auto frames = bench.host.frames("comment-received");
  std::vector<std::size_t> sizes;
  std::vector<std::string> targets;
  for (int i = 0; i < 3; ++i) {
    sizes.push_back(frames[i].message["payload"]["envelope"]["messages"].size());
    for (auto& m : frames[i].message["payload"]["envelope"]["messages"]) targets.push_back(m["kind"]["target_message_id"]);
  }
  EXPECT_THAT(sizes, ElementsAre(50u, 50u, 20u));
  EXPECT_EQ(targets, sent_ids);
  // Played again from 100: the connection stays, the batch comes anew.
  EXPECT_TRUE(bench.host.frames("add-connection").empty());
  EXPECT_TRUE(bench.host.frames("remove-connection").empty());
  EXPECT_EQ(frames[3].message["payload"]["connection_id"], replay_id);
  EXPECT_NE(frames[3].message["payload"]["envelope"]["messages"][0]["id"], sent_ids[0]);
  EXPECT_TRUE(eventually([&] {
    auto p = progress_objects(*bench.recorder.app);
    return p.back()["speed"] == 1.0 && p.back()["is_paused"] == false;
  }));

  bench.host.forget_frames();
  ASSERT_TRUE(bench.seek(500));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  EXPECT_EQ(bench.host.frames("remove-connection").size(), 1u);
  EXPECT_EQ(bench.host.frames("remove-connection")[0].message["payload"]["connection_id"], replay_id);
  std::vector<Frame> cleared;
  for (auto& f : bench.host.frames("stream-metadata"))
    if (f.message["payload"].contains("clear")) cleared.push_back(f);
  ASSERT_EQ(cleared.size(), 1u) << "the metadata before the backward cut stayed until the forward seek";
  EXPECT_EQ(cleared[0].message["payload"], (nlohmann::json{{"clear", true}, {"connection_id", replay_id}}));
  // 3 retractions, then the batch again at once
  ASSERT_TRUE(bench.host.wait_frames("comment-received", 4)) << bench.frames_text();
  bench.stop();
  EXPECT_TRUE(bench.ended());
}

// After a forward seek everything before the target goes out at once; the
// position shown must go on moving meanwhile, not wait for the catch-up's end:
// the seek's run emits positions at several points of the catch-up, while its
// batches are still being put into the undo log one by one, as they are
// queued. The first run has ended with its null before.
TEST(Replay, TheProgressGoesOnWhileASeekCatchesUp) {
  ReplayBench bench;
  bench.timing.tick = 2ms;
  const std::string recorded = uuid_text();
  std::vector<common::ProviderMessage> batch;
  for (int i = 0; i < 50; ++i) batch.push_back(chat("b" + std::to_string(i), "追いつき"));
  constexpr int kCaughtUp = 1000;
  SessionWriter session(bench.logs.path);
  session.at(0).added(recorded, "シーク");
  for (int e = 0; e < kCaughtUp; ++e) session.at(100000 + e).comments(recorded, batch);
  session.at(900000).comments(recorded, {chat("far", "never")});
  const auto path = session.finish();
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  auto& app = *bench.recorder.app;
  ASSERT_TRUE(app.wait_for_count("replay-progress", 1));
  bench.host.forget_frames();

  // Per position shown: how many batches were in the undo log then.
  std::mutex mutex;
  std::vector<std::size_t> batches_at_each_position;
  const auto undo_log = bench.state().replay_undo_log;
  app.on_emit([&](std::string_view event) {
    if (event != "replay-progress") return;
    const auto batches = queued_batches(*undo_log);
    std::lock_guard lock(mutex);
    batches_at_each_position.push_back(batches);
  });
  ASSERT_TRUE(bench.seek(500000));
  ASSERT_TRUE(bench.host.wait_frames("comment-received", kCaughtUp));
  app.on_emit({});
  std::vector<std::size_t> seen;
  {
    std::lock_guard lock(mutex);
    seen = batches_at_each_position;
  }
  std::set<std::size_t> during;
  for (const std::size_t n : seen)
    if (n > 0 && n < kCaughtUp) during.insert(n);
  EXPECT_GE(during.size(), 3u) << "positions were shown at " << during.size()
                               << " points between the catch-up's first batch and its last";
  // The first run's positions lie before the target, the seek's from it on.
  const auto events = app.events_named("replay-progress");
  const auto null = std::ranges::find_if(events, [](const PageEvent& e) { return e.payload == "null"; });
  ASSERT_NE(null, events.end()) << "the first run ended without its null";
  EXPECT_EQ(std::count_if(null + 1, events.end(), [](const PageEvent& e) { return e.payload == "null"; }), 0);
  for (auto e = null + 1; e != events.end(); ++e)
    EXPECT_GE(nlohmann::json::parse(e->payload)["current_ms"].get<std::int64_t>(), 500000) << "a first run's position after its null";
  EXPECT_GE(nlohmann::json::parse(events.back().payload)["current_ms"].get<std::int64_t>(), 500000);
  bench.stop();
  EXPECT_TRUE(bench.ended());
}

// A forward seek over thousands of events takes a while, in the recorder or
// on the link: the events due after the target keep their gaps from the
// catch-up's end as the host sees it, not from its start, and each later one
// its gap from the one before. The catch-up's last event reaches the host
// about when the catch-up ends there; a late machine only spaces the later
// ones further, so each gap is judged from below, at half its recorded length.
// Where the link is slow, the queue meanwhile holds no more than its bound and
// one event's frame.
TEST(Replay, AfterACatchUpEachEventWaitsItsGapFromTheCatchUpsEnd) {
  struct Case {
    std::string name;
    bool on_the_link;  // else read and skipped, so nothing goes on the link
    int batches;
    std::size_t text_length;
  };
  for (const auto& c : {Case{"the recorder's pass takes long", false, 3000, 8},
                        Case{"the link takes long", true, 200, 4000}}) {
    SCOPED_TRACE(c.name);
    fx::FakeWsHostOptions small_buffer;
    small_buffer.receive_buffer_bytes = 64 * 1024;
    ReplayBench bench(small_buffer);
    constexpr std::size_t kBound = 1024 * 1024;
    bench.timing.queue_bound = kBound;
    const std::string recorded = uuid_text(), elsewhere = uuid_text();
    std::vector<common::ProviderMessage> batch;
    for (int i = 0; i < 50; ++i) batch.push_back(chat("b" + std::to_string(i), "追いつき" + std::string(c.text_length, 'x')));
    constexpr std::int64_t kTarget = 500000;
    constexpr std::int64_t kFirstGap = 2000, kLaterGap = 400;
    constexpr int kLater = 6;
    SessionWriter session(bench.logs.path);
    session.at(0).added(recorded, "追いつき");
    for (int e = 0; e < c.batches; ++e) {
      if (c.on_the_link) session.at(100000 + e).comments(recorded, batch);
      else session.at(100000 + e).unmapped_comments(elsewhere, batch);
    }
    // The catch-up's last event, then the later ones at their recorded offsets.
    std::vector<std::string> expected{"last"};
    std::vector<std::int64_t> offsets{kTarget - 1};
    session.at(offsets.back()).comments(recorded, {chat("last", "last")});
    for (int k = 0; k < kLater; ++k) {
      expected.push_back("p" + std::to_string(k));
      offsets.push_back(offsets.back() + (k == 0 ? kFirstGap : kLaterGap));
      session.at(offsets.back()).comments(recorded, {chat("p", expected.back())});
    }
    session.at(900000).comments(recorded, {chat("far", "never")});
    const auto path = session.finish();
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
    // Six milliseconds a batch: the link needs a second or more for the catch-up.
    bench.host.read_slowly("追いつき", 6ms);
    bench.host.forget_frames();

    std::atomic<bool> watching{true};
    std::size_t most_queued = 0;
    std::thread watch([&] {
      while (watching) {
        if (auto client = bench.state().host_client.get())
          most_queued = std::max(most_queued, client->outgoing().progress().queued_bytes);
        std::this_thread::sleep_for(1ms);
      }
    });
    ASSERT_TRUE(bench.seek(kTarget));
    const std::size_t caught_up = c.on_the_link ? c.batches : 0;
    const bool arrived = bench.host.wait_frames("comment-received", caught_up + expected.size());
    watching = false;
    watch.join();
    ASSERT_TRUE(arrived);
    const auto frames = bench.host.frames("comment-received");
    std::vector<std::string> texts;
    for (auto f = frames.begin() + static_cast<std::ptrdiff_t>(caught_up); f != frames.end(); ++f)
      texts.push_back(f->message["payload"]["envelope"]["messages"][0]["content"]["text"][0]["text"]);
    ASSERT_EQ(texts, expected);
    if (c.on_the_link) {
      ASSERT_GE(ms_between(frames.front().at, frames[caught_up].at), 1000) << "the link carried the catch-up at once";
      // A frame of the catch-up is some 210 kB.
      EXPECT_LE(most_queued, kBound + 256 * 1024) << "the queue held the catch-up beyond its bound";
    }
    for (std::size_t k = 1; k < expected.size(); ++k)
      EXPECT_GE(ms_between(frames[caught_up + k - 1].at, frames[caught_up + k].at) * 2, offsets[k] - offsets[k - 1])
          << expected[k] << " after " << expected[k - 1];
    bench.stop();
    EXPECT_TRUE(bench.ended());
  }
}

// A session that sends a comment every 50 ms for half a minute, so a run
// left playing shows itself at once.
fs::path steady_session(const fs::path& dir) {
  const std::string recorded = uuid_text();
  SessionWriter session(dir);
  session.at(0).added(recorded, "連続");
  for (int i = 1; i <= 600; ++i) session.at(50 * i).comments(recorded, {chat("s" + std::to_string(i), "x")});
  return session.finish();
}

// The connections the undo log holds: those a stop removes once the run has
// ended (a forward seek has already removed the earlier run's).
std::vector<std::string> logged_connections(ReplayBench& bench) {
  std::vector<std::string> ids;
  for (const auto& id : bench.state().replay_undo_log->with([](const ReplayUndoLog& log) { return log.connection_replay_ids(); }))
    ids.push_back(id.to_string());
  return ids;
}

bool is_removal_of(const Frame& f, const std::vector<std::string>& ids) {
  return f.message["type"] == "remove-connection" &&
         std::ranges::find(ids, f.message["payload"]["connection_id"].get<std::string>()) != ids.end();
}

// The batches a run played on `connection` (not a seek's retractions) that
// reached the host at frame `from` or later.
std::size_t played_on(ReplayBench& bench, const std::string& connection, std::size_t from) {
  const auto frames = bench.host.all_frames();
  std::size_t played = 0;
  for (auto f = frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())); f != frames.end(); ++f) {
    if (f->message["type"] != "comment-received" || f->message["payload"]["connection_id"] != connection) continue;
    const auto& messages = f->message["payload"]["envelope"]["messages"];
    if (!messages.empty() && !messages[0]["kind"].contains("target_message_id")) ++played;
  }
  return played;
}

// Once a stop has ended the replay and its removals have reached the host,
// nothing more comes: no batch, no add, no progress after the null. The
// stop's removals are told by the connections they name, those the undo log
// held at the stop: a forward seek before it removes an earlier run's
// connection, and what the next run sends after that removal is not late.
void expect_quiet_after_stop(ReplayBench& bench) {
  ASSERT_TRUE(bench.ended()) << "a run still plays";
  const auto removed = logged_connections(bench);
  ASSERT_FALSE(removed.empty()) << "the stop found no connection to remove";
  ASSERT_TRUE(eventually([&] {
    const auto frames = bench.host.all_frames();
    return std::ranges::all_of(removed, [&](const std::string& id) {
      return std::ranges::any_of(frames, [&](const Frame& f) { return is_removal_of(f, {id}); });
    });
  })) << bench.frames_text();
  std::this_thread::sleep_for(600ms);  // a dozen of the session's gaps, six ticks
  const auto frames = bench.host.all_frames();
  const auto stop_removal = std::ranges::find_if(frames, [&](const Frame& f) { return is_removal_of(f, removed); });
  std::vector<std::string> late;
  for (auto f = stop_removal; f != frames.end(); ++f)
    if (f->message["type"] == "comment-received" || f->message["type"] == "add-connection") late.push_back(f->text);
  EXPECT_TRUE(late.empty()) << late.size() << " sent after the stop, the first: " << late.front().substr(0, 200);
  EXPECT_EQ(bench.recorder.app->events_named("replay-progress").back().payload, "null");
}

bool drain_begun() {
  return eventually([] { return !LogCapture::instance().with_message("シーク: in-flight パイプラインドレイン待機 (150ms)…").empty(); });
}

// Start and seek change the run's controls one at a time: the second command
// waits for the first to have started its run and then meets the guards, so
// no run is left without its stop.
TEST(ReplayCommands, AStartOrSeekDuringASeekWaitsItsTurnAndTheStopThenEndsTheReplay) {
  struct Case {
    std::string name;
    bool start_in_drain;  // else a second seek together with the first
    std::vector<std::string> errors;
  };
  for (const auto& c : {Case{"two seeks together", false, {}},
                        Case{"a start during the seek's drain", true, {"すでにリプレイ中です"}}}) {
    SCOPED_TRACE(c.name);
    ReplayBench bench;
    bench.timing.seek_drain = c.start_in_drain ? 1500ms : 20ms;
    LogCapture::instance().clear();
    const auto path = steady_session(bench.logs.path);
    ASSERT_TRUE(bench.start(path));
    // Played past 300 ms: the seek that takes its turn first goes back and
    // resumes, without waiting for the host's answer to an add (a newer
    // control set would end that wait). The seek to 200 may take its turn
    // second, after a run from 100 that has not yet played to 200: it then
    // goes forward, removes that run's connection, and its run adds one anew.
    ASSERT_TRUE(bench.host.wait_frames("comment-received", 6));

    auto first = bench.seek_async(200);
    std::future<ReplayCommandResult> second;
    if (c.start_in_drain) {
      ASSERT_TRUE(drain_begun());
      second = bench.start_async(path);
    } else {
      second = bench.seek_async(100);
    }
    std::vector<std::string> errors;
    for (auto* reply : {&first, &second}) {
      ASSERT_EQ(reply->wait_for(kArrivalWait), std::future_status::ready);
      if (auto r = reply->get(); !r) errors.push_back(r.error());
    }
    EXPECT_EQ(errors, c.errors);
    // The last seek's run plays when the stop comes: its connection is in the
    // undo log, and two batches it played on it have reached the host (a
    // seek's retractions may still be on their way, and a forward seek's run
    // first waits for the host's answer to its add).
    const auto seeks_done = bench.host.all_frames().size();
    ASSERT_TRUE(eventually([&] {
      const auto ids = logged_connections(bench);
      return !ids.empty() && played_on(bench, ids.front(), seeks_done) >= 2;
    })) << bench.frames_text();

    bench.stop();
    expect_quiet_after_stop(bench);
  }
}

// A stop while a seek is under way ends the replay: the seek plays nothing
// again and says so, and a seek waiting behind it finds no replay.
TEST(ReplayCommands, AStopDuringASeekEndsTheReplayAndTheSeekStartsNothing) {
  struct Case {
    std::string name;
    bool second_seek;
    std::vector<std::string> errors;
  };
  for (const auto& c : {Case{"one seek", false, {"リプレイは停止されました"}},
                        Case{"two seeks together", true, {"リプレイは停止されました", "リプレイ中ではありません"}}}) {
    SCOPED_TRACE(c.name);
    ReplayBench bench;
    bench.timing.seek_drain = 1500ms;
    LogCapture::instance().clear();
    const auto path = steady_session(bench.logs.path);
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.host.wait_frames("comment-received", 6));

    std::vector<std::future<ReplayCommandResult>> seeks;
    seeks.push_back(bench.seek_async(200));
    if (c.second_seek) seeks.push_back(bench.seek_async(100));
    ASSERT_TRUE(drain_begun());
    bench.stop();
    std::vector<std::string> errors;
    for (auto& reply : seeks) {
      ASSERT_EQ(reply.wait_for(kArrivalWait), std::future_status::ready);
      if (auto r = reply.get(); !r) errors.push_back(r.error());
    }
    std::ranges::sort(errors);
    auto expected = c.errors;
    std::ranges::sort(expected);
    EXPECT_EQ(errors, expected);
    expect_quiet_after_stop(bench);
  }
}

// A stop ends every run that a start or seek pressed before it begins,
// whatever order the runtime runs the three commands in and whatever each
// has done when the next is pressed (they come 0 to 2 ms apart): when the
// stop answers, with no wait run out, no run of those plays (only a start
// pressed after the stop may begin, and the next stop ends it), and every
// connection the recorder asked for is removed, nothing of its run after
// the removal.
TEST(ReplayCommands, AStopEndsEveryRunThatACommandPressedBeforeItBegins) {
  enum class Press { start, seek, stop };
  struct Case {
    std::string name;
    bool playing_first;  // a replay plays when the commands are pressed
    std::vector<Press> presses;
  };
  const Case cases[] = {
      {"start, start, stop", false, {Press::start, Press::start, Press::stop}},
      {"seek, stop, start", true, {Press::seek, Press::stop, Press::start}},
      {"start, seek, stop", false, {Press::start, Press::seek, Press::stop}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayBench bench;
    const auto path = steady_session(bench.logs.path);
    const auto& log = LogCapture::instance();
    const auto stopped_in_time = [&](std::future<void>& stop) {
      return stop.wait_for(kArrivalWait) == std::future_status::ready &&
             log.with_message("リプレイ停止待機タイムアウト").empty();
    };
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      LogCapture::instance().clear();
      if (c.playing_first) {
        const auto played = bench.host.frames("comment-received").size();
        ASSERT_TRUE(bench.start(path));
        ASSERT_TRUE(bench.host.wait_frames("comment-received", played + 1));
      }
      std::vector<std::future<ReplayCommandResult>> replies;
      std::future<void> stop;
      for (const auto press : c.presses) {
        if (press == Press::stop) stop = bench.stop_async();
        else replies.push_back(press == Press::start ? bench.start_async(path) : bench.seek_async(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
      }
      ASSERT_TRUE(stopped_in_time(stop)) << "the stop waited out its time";
      const bool start_after_stop = c.presses.back() == Press::start;
      if (!start_after_stop) EXPECT_FALSE(bench.state().replay_running.get()) << "a run plays on after the stop";
      const auto at_stop = bench.host.all_frames().size();
      for (auto& reply : replies) ASSERT_EQ(reply.wait_for(kArrivalWait), std::future_status::ready);
      if (c.playing_first)
        EXPECT_TRUE(std::ranges::any_of(log.records(), [](const auto& r) { return r.message.starts_with("リプレイ停止要求を受信"); }));
      if (start_after_stop && replies.back().get()) {
        // The start pressed after the stop plays; the next stop ends it.
        ASSERT_TRUE(eventually([&] {
          const auto ids = logged_connections(bench);
          return !ids.empty() && played_on(bench, ids.front(), at_stop) >= 1;
        })) << "the start after the stop did not play";
        auto next = bench.stop_async();
        ASSERT_TRUE(stopped_in_time(next)) << "the second stop waited out its time";
        EXPECT_FALSE(bench.state().replay_running.get()) << "a run plays on after the second stop";
      }
      // Every command done has let the next go: none is left in line to hold the ones after it.
      EXPECT_TRUE(eventually([&] { return bench.state().replay_control.turns.waiting() == 0; }));
    }
    const auto added = bench.host.added();
    ASSERT_TRUE(eventually([&] {
      return std::ranges::all_of(added, [&](const std::string& id) { return !bench.host.frames_naming("remove-connection", id).empty(); });
    })) << "a connection the recorder asked for stayed on the host";
    std::this_thread::sleep_for(300ms);  // nothing may come
    const auto frames = bench.host.all_frames();
    for (const auto& id : added) {
      auto f = std::ranges::find_if(frames, [&](const Frame& f) { return is_removal_of(f, {id}); });
      for (; f != frames.end(); ++f) {
        const std::string type = f->message["type"];
        if (type != "disconnected" && type != "remove-connection") EXPECT_EQ(f->text.find(id), std::string::npos) << type << " after the removal";
      }
    }
  }
}

// Many comment batches of a KiB, a millisecond apart: at 16x the run fills the
// link's outgoing channel long before the session ends.
fs::path flood_session(const fs::path& dir, int batches) {
  const std::string recorded = uuid_text();
  SessionWriter session(dir);
  session.at(0).added(recorded, "洪水");
  const std::string text(1024, 'x');
  for (int i = 1; i <= batches; ++i) session.at(i).comments(recorded, {chat("f" + std::to_string(i), text)});
  return session.finish();
}

// Whatever the host reads, a stop and a seek are answered while the link is
// up, the stop ends the run and a start after it is taken. Once the host
// reads at full speed again the run's connection is removed; nothing of the
// run comes after that removal, and before it the host reads no more than
// was already on its way when the stop came (the sockets' queues and the
// frame being written): the frames the run had queued are never sent.
TEST(ReplayCommands, StopAndSeekAreAnsweredWhateverTheHostReadsAndNothingOfTheRunFollowsItsRemoval) {
  struct Case {
    std::string name;
    bool reads_slowly;  // 10 KB/s; else it has stopped reading
    bool seek_first;
  };
  const Case cases[] = {
      {"a host that has stopped reading", false, false},
      {"a host that reads 10 KB/s", true, false},
      {"a seek to 0, then a stop, with a host that has stopped reading", false, true},
      {"a seek to 0, then a stop, with a host that reads 10 KB/s", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::FakeWsHostOptions small_buffer;
    small_buffer.receive_buffer_bytes = 16 * 1024;
    ReplayBench bench(small_buffer);
    LogCapture::instance().clear();
    const auto path = flood_session(bench.logs.path, 12000);
    if (c.reads_slowly) bench.host.read_slowly("comment-received", 140ms);
    else bench.host.hold_reading_at("comment-received");
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(set_replay_speed(bench.state(), 16.0f));
    const auto client = bench.state().host_client.get();
    const auto link_up = [&] { return !client->outgoing().progress().ended; };
    ASSERT_TRUE(eventually([&] { return !client->outgoing().progress().room; })) << "the run never filled the channel";
    std::cout << c.name << ": the run filled the channel with " << client->outgoing().most_frames_held() << " frames, "
              << client->outgoing().most_bytes_held() << " bytes\n";
    // Each command is answered while the link is up: not at its stall limit.
    const auto answered = [&](auto reply) {
      const bool ready = reply.wait_for(kArrivalWait) == std::future_status::ready;
      EXPECT_TRUE(link_up()) << "answered only once the link had ended";
      return ready;
    };
    if (c.seek_first) {
      ASSERT_TRUE(answered(bench.seek_async(0))) << "the seek was not answered";
    }
    ASSERT_TRUE(answered(bench.stop_async())) << "the stop was not answered";
    const auto on_its_way = client->outgoing().progress().written + 1;
    ASSERT_TRUE(bench.ended());
    const auto logged = queued_batches(*bench.state().replay_undo_log);
    EXPECT_FALSE(LogCapture::instance().with_message("リプレイ停止要求を受信").empty());
    EXPECT_TRUE(bench.start(path)) << "a start after the stop was refused";
    ASSERT_TRUE(answered(bench.stop_async())) << "the second stop was not answered";

    bench.host.read_slowly("", 0ms);
    bench.host.release_reading();
    const std::string id = bench.host.added().at(0);
    ASSERT_TRUE(eventually([&] { return !bench.host.frames_naming("remove-connection", id).empty(); }))
        << "the run's connection was not removed";
    const auto frames = bench.host.all_frames();
    const auto removal = std::ranges::find_if(frames, [&](const Frame& f) {
      return f.message["type"] == "disconnected" && f.message["payload"]["connection_id"] == id;
    });
    ASSERT_NE(removal, frames.end());
    // A seek's undo goes out ahead of the stop's removal; the stop's own count is judged without one.
    if (!c.seek_first) {
      EXPECT_LE(static_cast<std::size_t>(removal - frames.begin()), on_its_way)
          << "the host read frames the run had queued when the stop came";
      // What a later seek would take back is what the host got, not what was taken back.
      EXPECT_EQ(bench.host.frames_naming("comment-received", id).size(), logged);
    }
    std::vector<std::string> late;
    for (auto f = removal + 2; f != frames.end(); ++f)
      if (f->text.find(id) != std::string::npos) late.push_back(f->text.substr(0, 200));
    EXPECT_TRUE(late.empty()) << late.size() << " of the run after its removal, the first: " << late.front();
  }
}

// A job as the commands start one, on a run the test builds: its control set
// in the cells, started with the generation the test names.
std::future<void> start_job(ReplayBench& bench, const fs::path& path, std::uint64_t generation,
                            std::function<void(const EventRow&)> before_event = {},
                            std::function<void(std::string_view)> before_load_step = {}) {
  auto& state = bench.state();
  auto client = state.host_client.get();
  auto stop = std::make_shared<RunStop>(client->outgoing_channel(), state.replay_undo_log);
  auto pause = std::make_shared<Watch<bool>>(false);
  auto speed = std::make_shared<Watch<float>>(1.0f);
  state.replay_stop_tx.set([stop] { stop->raise(); });
  ReplayRun run{path,
                0,
                false,
                bench.recorder.app,
                client,
                *state.plugin_id.get(),
                ReplayReceivers{stop->frames(), Watch<bool>::Receiver(stop->signal()), Watch<bool>::Receiver(pause),
                                Watch<float>::Receiver(speed)},
                state.replay_undo_log,
                state.replay_requests,
                bench.timing,
                std::move(before_event),
                std::move(before_load_step)};
  return asio::co_spawn(asio::make_strand(bench.recorder.pool),
                        run_replay_job(bench.recorder.context.state, std::move(run), generation, std::nullopt),
                        asio::use_future);
}

// Marks a replay running as start_replay does; the value is its generation.
std::uint64_t mark_running(AppState& state) {
  return state.replay_running.with([&](bool& running) {
    running = true;
    return ++state.replay_generation;
  });
}

bool null_progress_seen(FakeApp& app) {
  return std::ranges::any_of(app.events_named("replay-progress"), [](auto& e) { return e.payload == "null"; });
}

fs::path two_batch_session(const fs::path& dir) {
  const std::string recorded = uuid_text();
  SessionWriter session(dir);
  session.at(0).added(recorded, "ジョブ");
  session.at(0).comments(recorded, {chat("first", "first")});
  session.at(100).comments(recorded, {chat("second", "second")});
  return session.finish();
}

// Whatever throws inside a run, its job ends as on any failure: the error
// logged, the ticker stopped, the flag cleared and the null emitted, so the
// next start is taken.
TEST(ReplayJobs, AThrowInsideARunEndsItsJobAndTheNextStartIsTaken) {
  struct Case {
    std::string name;
    std::function<void()> raise;
    std::string error;
  };
  const Case cases[] = {
      {"an exception", [] { throw std::runtime_error("壊れた行"); }, "タスクエラー: 壊れた行"},
      {"any other throw", [] { throw 7; }, "タスクエラー: unknown failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayBench bench;
    bench.timing.tick = 10ms;
    LogCapture::instance().clear();
    const auto path = two_batch_session(bench.logs.path);
    auto job = start_job(bench, path, mark_running(bench.state()), [&](const EventRow& event) {
      if (event.event_type == "comment-received") c.raise();
    });
    ASSERT_EQ(job.wait_for(kArrivalWait), std::future_status::ready);
    ASSERT_NO_THROW(job.get());
    EXPECT_FALSE(bench.state().replay_running.get());
    const auto failed = LogCapture::instance().with_message("リプレイ失敗");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), c.error);
    auto& app = *bench.recorder.app;
    ASSERT_FALSE(progress_objects(app).empty()) << "the ticker ran";
    std::this_thread::sleep_for(200ms);  // twenty ticks
    EXPECT_EQ(app.events_named("replay-progress").back().payload, "null") << "the ticker ended before the null";
    EXPECT_TRUE(bench.host.frames("comment-received").empty());

    ASSERT_TRUE(bench.start(path));
    EXPECT_TRUE(bench.host.wait_frames("comment-received", 2)) << bench.frames_text();
    EXPECT_TRUE(bench.ended());
  }
}

// A stop that comes while the load checks the file's pages or reads its
// rows ends the run as stopped: no failure, nothing played.
TEST(ReplayJobs, AStopDuringThePageCheckOrTheLoadEndsTheRunAsStopped) {
  for (const std::string_view step : {"check", "load"}) {
    SCOPED_TRACE(step);
    ReplayBench bench;
    LogCapture::instance().clear();
    const auto path = two_batch_session(bench.logs.path);
    auto job = start_job(bench, path, mark_running(bench.state()), {}, [&](std::string_view at) {
      if (at == step) bench.state().replay_stop_tx.get()();
    });
    ASSERT_EQ(job.wait_for(kArrivalWait), std::future_status::ready);
    ASSERT_NO_THROW(job.get());
    EXPECT_TRUE(LogCapture::instance().with_message("リプレイ失敗").empty());
    EXPECT_FALSE(LogCapture::instance().with_message("リプレイ停止要求を受信（読み込み中）").empty());
    EXPECT_TRUE(LogCapture::instance().with_message("リプレイ開始").empty());
    EXPECT_FALSE(bench.state().replay_running.get());
    EXPECT_TRUE(bench.host.frames("add-connection").empty());
  }
}

// A job that ends after a newer start or seek has counted the generation up
// leaves the flag to the newer run and does not blank its progress.
TEST(ReplayJobs, AJobOutlivedByANewerRunLeavesTheFlagAndTheProgressAlone) {
  struct Case {
    std::string name;
    std::uint64_t behind;  // starts after the job's own
    bool cleared;
  };
  for (const auto& c : {Case{"the current run", 0, true}, Case{"outlived by a newer run", 1, false}}) {
    SCOPED_TRACE(c.name);
    ReplayBench bench;
    const auto path = two_batch_session(bench.logs.path);
    const auto job_generation = mark_running(bench.state());
    for (std::uint64_t i = 0; i < c.behind; ++i) mark_running(bench.state());
    auto job = start_job(bench, path, job_generation);
    ASSERT_EQ(job.wait_for(kArrivalWait), std::future_status::ready);
    job.get();
    EXPECT_TRUE(bench.host.wait_frames("comment-received", 2)) << "the run played";
    EXPECT_EQ(bench.state().replay_running.get(), !c.cleared);
    EXPECT_EQ(null_progress_seen(*bench.recorder.app), c.cleared);
    bench.state().replay_running.set(false);
  }
}

TEST(ReplayCommands, GuardsAnswerBeforeAnythingChanges) {
  TempDir logs;
  Recorderside unlinked(fx::FakeWsHost().url());
  EXPECT_EQ(asio::co_spawn(unlinked.pool, start_replay(unlinked.context, (logs.path / "a.plxsession").string(), 0),
                           asio::use_future)
                .get()
                .error(),
            "PLX に未接続です");
  EXPECT_FALSE(unlinked.state().replay_running.get());
  EXPECT_EQ(set_replay_speed(unlinked.state(), 2).error(), "リプレイ中ではありません");
  EXPECT_EQ(toggle_replay_pause(unlinked.state()).error(), "リプレイ中ではありません");
  EXPECT_EQ(asio::co_spawn(unlinked.pool, seek_replay(unlinked.context, 0), asio::use_future).get().error(),
            "リプレイ中ではありません");

  ReplayBench bench;
  EXPECT_EQ(bench.start(logs.path / "elsewhere.plxsession").error(), "セッションファイルではありません");
  EXPECT_EQ(bench.start(bench.logs.path / "x.txt").error(), "セッションファイルではありません");
  EXPECT_FALSE(bench.state().replay_running.get());
  EXPECT_FALSE(bench.state().replay_path.get().has_value());

  // A missing file in the logs folder starts a job that ends with null.
  ASSERT_TRUE(bench.start(bench.logs.path / "missing.plxsession"));
  EXPECT_TRUE(bench.ended());
  EXPECT_FALSE(fs::exists(bench.logs.path / "missing.plxsession")) << "nothing is created";

  const std::string recorded = uuid_text();
  SessionWriter session(bench.logs.path);
  session.at(0).added(recorded, "一つ");
  session.at(600000).comments(recorded, {chat("a", "x")});
  const auto path = session.finish();
  ASSERT_TRUE(bench.start(path));
  EXPECT_EQ(bench.start(path).error(), "すでにリプレイ中です");
  bench.stop();
  EXPECT_TRUE(bench.ended());
}

}  // namespace
}  // namespace plx::scribola
