#pragma once
// What the replay tests share: a session file written through the store's
// Recorder on a clock the test sets, and a fake host that answers the
// recorder's add-connection requests as the host does and keeps every frame
// with the time it came.

#include <condition_variable>
#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "plx/common/model/envelope.hpp"
#include "plx/common/payload/comment.hpp"
#include "plx/scribola/replay/replay_commands.hpp"
#include "plx/test_fixtures/fake_ws_host.hpp"
#include "support.hpp"

namespace plx::scribola::testing {

namespace fs = std::filesystem;
namespace fx = plx::test_fixtures;

inline std::string uuid_text() { return common::Uuid::new_v4().to_string(); }

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("scribola-replay-" + uuid_text());
    fs::create_directories(path);
    path = fs::canonical(path);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

inline common::ProviderMessage chat(std::string id, std::string text, std::optional<std::string> avatar = std::nullopt) {
  common::ProviderMessage m;
  m.id = std::move(id);
  m.service = "youtube";
  m.channel = "ch";
  m.sender.id = "viewer";
  m.sender.avatar_url = std::move(avatar);
  m.timestamp = 1700000000;
  m.kind = common::ChatKind{};
  m.content = common::TextContent{{common::TextPart{std::move(text)}}};
  m.metadata = nullptr;
  return m;
}

inline common::ProviderMessage deletion_of(std::string id, std::string target) {
  common::ProviderMessage m = chat(std::move(id), "");
  m.kind = common::SystemKind{common::MessageDeleteEvent{std::move(target)}};
  m.content = common::EmptyContent{};
  return m;
}

// Writes a session file event by event at offsets the test names.
class SessionWriter {
 public:
  explicit SessionWriter(const fs::path& dir)
      : recorder_(RecordMode::manual, RecorderClock{[this] { return now_; },
                                                    [](std::int64_t) { return std::string("2026-01-02_03-04-05"); }}) {
    path_ = *recorder_.start_session(dir, std::string("replay"));
  }
  SessionWriter& at(std::int64_t offset_ms) {
    now_ = kStart + offset_ms;
    return *this;
  }
  SessionWriter& added(const std::string& id, const std::string& name) {
    recorder_.on_connection_added(id, name, nlohmann::json{{"connection_id", id}, {"name", name}}.dump());
    return *this;
  }
  // An events row; without an id its connection column stays empty.
  SessionWriter& event(std::string type, std::optional<std::string> id, nlohmann::json payload) {
    recorder_.push_event(type, id, payload.dump());
    return *this;
  }
  SessionWriter& comments(const std::string& id, std::vector<common::ProviderMessage> messages) {
    auto envelope = batch(id, std::move(messages));
    recorder_.push_comment_batch(id, batch_payload(envelope).dump(), envelope);
    return *this;
  }
  // A batch whose connection the recording never saw (no connection column):
  // the replay reads it, finds no mapping and sends nothing.
  SessionWriter& unmapped_comments(const std::string& id, std::vector<common::ProviderMessage> messages) {
    return event("comment-received", std::nullopt, batch_payload(batch(id, std::move(messages))));
  }
  SessionWriter& image(std::string url, std::string mime, std::string bytes) {
    std::vector<std::byte> data;
    for (char c : bytes) data.push_back(static_cast<std::byte>(c));
    recorder_.save_images({ImageRow{std::move(url), std::move(mime), std::move(data)}});
    return *this;
  }
  fs::path finish() {
    EXPECT_TRUE(recorder_.stop_session().has_value());
    return path_;
  }

  static constexpr std::int64_t kStart = 1'700'000'000'000;

 private:
  static common::PlxEnvelope batch(const std::string& id, std::vector<common::ProviderMessage> messages) {
    common::PlxEnvelope envelope;
    envelope.event_id = common::Uuid::new_v4();
    envelope.connection_id = *common::Uuid::parse(id);
    envelope.messages = std::move(messages);
    envelope.received_at = 5;
    return envelope;
  }
  static nlohmann::json batch_payload(const common::PlxEnvelope& envelope) {
    const common::CommentReceivedPayload payload{envelope.connection_id, envelope};
    auto value = *common::to_json_value(payload);
    value["site_id"] = "youtube";  // the processor copy's extra key
    return value;
  }

  std::int64_t now_ = kStart;
  Recorder recorder_;
  fs::path path_;
};

struct Frame {
  std::chrono::steady_clock::time_point at;
  nlohmann::json message;
  std::string text;
};

// How the fake host answers requests beyond the greeting's get-logs-dir and
// get-main-window-state. The core acks the plugin-hello and answers an
// add-connection with its broadcast and then the reply with the request's id.
struct HostManner {
  bool acks_greeting = false;
  bool replies_with_id = false;
};
inline constexpr HostManner kAsTheCore{true, true};

// The fake host: greets, and answers each add-connection with a
// connection-added broadcast of a fresh id unless told to keep quiet.
class ReplayHost {
 public:
  explicit ReplayHost(const fs::path& logs_dir, fx::FakeWsHostOptions options = {}, HostManner manner = {})
      : greeting_(fx::answer_greeting_requests(logs_dir.string())), answer_with_request_id_(manner.replies_with_id),
        host_(std::move(options)) {
    host_.set_on_text([this, manner](fx::FakeWsPeer& peer, const std::string& text) {
      greeting_(peer, text);
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (!message.is_object()) return;
      if (manner.acks_greeting && message["type"] == "plugin-hello")
        peer.send_text(reply(common::MessageType::PluginHelloAck, {{"plugin_id", message["src"]}}, message));
      std::chrono::milliseconds pause{};
      {
        std::unique_lock lock(mutex_);
        frames_.push_back({std::chrono::steady_clock::now(), message, text});
        if (message["type"] == "add-connection" && answer_adds_) {
          const std::string id = uuid_text();
          added_.push_back(id);
          const std::string name = message["payload"]["name"].get<std::string>();
          // As the core answers a request: its broadcast, then the reply with the request's id.
          std::vector<std::string> answer{connection_added(id, name)};
          if (answer_with_request_id_ && message["request_id"].is_string())
            answer.push_back(reply(common::MessageType::ConnectionAdded, {{"connection_id", id}, {"name", name}}, message));
          for (auto& text : answer) {
            if (hold_answers_) held_answers_.push_back(std::move(text));
            else peer.send_text(std::move(text));
          }
        }
        if (!slow_marker_.empty() && text.find(slow_marker_) != std::string::npos) pause = slow_pause_;
        const bool hold = !hold_marker_.empty() && text.find(hold_marker_) != std::string::npos;
        changed_.notify_all();
        if (hold) released_.wait(lock, [&] { return hold_marker_.empty(); });
      }
      // The host's one thread reads nothing meanwhile.
      std::this_thread::sleep_for(pause);
    });
  }

  // The host's thread must not be held while it is ended.
  ~ReplayHost() { release_reading(); }

  std::string url() const { return host_.url(); }
  std::shared_ptr<fx::FakeWsPeer> peer() {
    if (!peer_) peer_ = host_.next_peer(kArrivalWait);
    return peer_;
  }
  void answer_adds(bool on) {
    std::lock_guard lock(mutex_);
    answer_adds_ = on;
  }
  // Answers held back until release_answers: a host that answers late.
  void hold_answers(bool on) {
    std::lock_guard lock(mutex_);
    hold_answers_ = on;
  }
  // Sends the first `frames` held answer frames, in order.
  void release_answers(std::size_t frames = SIZE_MAX) {
    std::vector<std::string> out;
    {
      std::lock_guard lock(mutex_);
      while (frames-- > 0 && !held_answers_.empty()) {
        out.push_back(std::move(held_answers_.front()));
        held_answers_.erase(held_answers_.begin());
      }
    }
    for (auto& text : out) peer()->send_text(std::move(text));
  }
  std::size_t held_answers() {
    std::lock_guard lock(mutex_);
    return held_answers_.size();
  }
  // After each frame whose text holds `marker` the host rests for `pause`
  // before it reads on: a host that reads slowly.
  void read_slowly(std::string marker, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    slow_marker_ = std::move(marker);
    slow_pause_ = pause;
  }
  // After the first frame whose text holds `marker` the host reads nothing
  // more until release_reading: a host that has stopped taking what is sent.
  void hold_reading_at(std::string marker) {
    std::lock_guard lock(mutex_);
    hold_marker_ = std::move(marker);
  }
  void release_reading() {
    std::lock_guard lock(mutex_);
    hold_marker_.clear();
    released_.notify_all();
  }
  std::vector<std::string> added() {
    std::lock_guard lock(mutex_);
    return added_;
  }

  static std::string connection_added(const std::string& id, const std::string& name) {
    auto m = common::Message::notify(common::MessageType::ConnectionAdded, common::Source::core(),
                                     common::Destination::broadcast(), {{"connection_id", id}, {"name", name}});
    return common::write_message_json(m);
  }
  // The core's reply to a request: to its sender, with its request id.
  static std::string reply(common::MessageType type, nlohmann::json payload, const nlohmann::json& request) {
    auto m = common::Message::notify(type, common::Source::core(),
                                     common::Destination::plugin(common::PluginId(request["src"].get<std::string>())),
                                     std::move(payload));
    m.request_id = *common::Uuid::parse(request["request_id"].get<std::string>());
    return common::write_message_json(m);
  }

  std::vector<Frame> frames(std::string_view type) {
    std::lock_guard lock(mutex_);
    std::vector<Frame> out;
    for (auto& f : frames_)
      if (f.message["type"] == type) out.push_back(f);
    return out;
  }
  // The frames of a type whose payload names the connection.
  std::vector<Frame> frames_naming(std::string_view type, const std::string& connection_id) {
    std::vector<Frame> out;
    for (auto& f : frames(type))
      if (f.message["payload"].value("connection_id", std::string()) == connection_id) out.push_back(f);
    return out;
  }
  std::vector<Frame> all_frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  bool wait_frames(std::string_view type, std::size_t n, std::chrono::milliseconds limit = kArrivalWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::ranges::count_if(frames_, [&](auto& f) { return f.message["type"] == type; })) >= n;
    });
  }
  void forget_frames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
  }

 private:
  std::function<void(fx::FakeWsPeer&, const std::string&)> greeting_;
  bool answer_with_request_id_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable released_;
  std::vector<Frame> frames_;
  std::vector<std::string> added_;
  bool answer_adds_ = true;
  bool hold_answers_ = false;
  std::vector<std::string> held_answers_;
  std::string slow_marker_;
  std::chrono::milliseconds slow_pause_{};
  std::string hold_marker_;
  // After what its frame hook uses, so its thread has ended before those go.
  fx::FakeWsHost host_;
  std::shared_ptr<fx::FakeWsPeer> peer_;
};

// The recorder linked to the fake host, its logs folder known.
struct ReplayBench {
  TempDir logs;
  ReplayHost host{logs.path};
  Recorderside recorder{host.url()};
  ReplayTiming timing{.notice_timeout = 5000ms, .tick = 100ms, .stop_wait = 2000ms, .seek_drain = 20ms};

  explicit ReplayBench(fx::FakeWsHostOptions host_options = {}, HostManner manner = {})
      : host(logs.path, std::move(host_options), manner) {
    EXPECT_TRUE(start_supervisor(recorder.context));
    EXPECT_NE(host.peer(), nullptr);
    EXPECT_TRUE(eventually([&] { return state().host_logs_dir.get().has_value() && state().plugin_id.get().has_value(); }));
  }
  // A run left waiting by a failed check must not hold the runtime's join.
  ~ReplayBench() {
    if (auto stop = state().replay_stop_tx.get()) stop();
    eventually([&] { return !state().replay_running.get(); });
  }
  AppState& state() { return recorder.state(); }
  std::string frames_text() {
    std::string all;
    for (auto& f : host.all_frames()) all += f.text.substr(0, 240) + "\n";
    return all;
  }

  // Each command as a task of the recorder's runtime, as the page's calls
  // run: the test may send several before any has replied.
  std::future<ReplayCommandResult> start_async(const fs::path& path, std::optional<std::int64_t> offset = std::nullopt) {
    return asio::co_spawn(recorder.pool, start_replay(recorder.context, path.string(), offset, timing), asio::use_future);
  }
  std::future<ReplayCommandResult> seek_async(std::int64_t offset) {
    return asio::co_spawn(recorder.pool, seek_replay(recorder.context, offset, timing), asio::use_future);
  }
  std::future<void> stop_async() { return asio::co_spawn(recorder.pool, stop_replay(recorder.context, timing), asio::use_future); }
  ReplayCommandResult start(const fs::path& path, std::optional<std::int64_t> offset = std::nullopt) {
    return start_async(path, offset).get();
  }
  ReplayCommandResult seek(std::int64_t offset) { return seek_async(offset).get(); }
  void stop() { stop_async().get(); }
  bool ended(std::chrono::milliseconds limit = kArrivalWait) {
    return eventually([&] { return !state().replay_running.get(); }, limit) &&
           recorder.app->wait_for([](const std::vector<PageEvent>& events) {
             auto last = std::find_if(events.rbegin(), events.rend(), [](auto& e) { return e.name == "replay-progress"; });
             return last != events.rend() && last->payload == "null";
           }, limit);
  }
};

}  // namespace plx::scribola::testing
