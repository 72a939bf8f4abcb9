// Comment batches of 50 messages from one site plugin's host through the core
// to the page callback and two comment-processor plugins, whose copies are
// written to JSON text as their hosts would hand them to the libraries.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include <plx/common/message.hpp>
#include <plx/platform/actor/actor_system.hpp>

#include "../tests/comment_batch.hpp"
#include "plx/core/core_actor.hpp"

namespace {

namespace pc = plx::common;
namespace core = plx::core;
namespace act = plx::platform::actor;
using Json = nlohmann::json;

constexpr int kBatchesPerRound = 64;
const pc::Uuid kStream = *pc::Uuid::parse("11111111-2222-4333-8444-555555555555");

// Counts the copies the processors received; wakes the sender once a whole
// round has arrived (not per copy, which would measure the wake-ups).
class Done {
 public:
  void add() {
    if (++count_ >= target_.load()) {
      std::lock_guard lock(mutex_);
      cv_.notify_all();
    }
  }
  void wait_for(long batches) {
    std::unique_lock lock(mutex_);
    target_ = 2 * batches;
    cv_.wait(lock, [&] { return count_.load() >= 2 * batches; });
  }

 private:
  std::atomic<long> count_{0};
  std::atomic<long> target_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Writes every message to text, as a plugin host does before calling the library.
class TextHost final : public core::PluginHost {
 public:
  explicit TextHost(Done* done) : done_(done) {}
  void send(pc::Message message) override {
    text_.clear();
    pc::write_message_json(message, text_);
    benchmark::DoNotOptimize(text_.data());
    if (done_ != nullptr && message.message_type == pc::MessageType::CommentReceived) done_->add();
  }
  const std::string& physical_plugin_id() const noexcept override { return id_; }
  std::uint32_t abi_version() const noexcept override { return 2; }
  boost::asio::awaitable<act::RequestResult<void>> shutdown() override {
    co_return act::RequestResult<void>{};
  }

 private:
  Done* done_;
  std::string id_ = "bench";
  std::string text_;
};

pc::Message hello(const std::string& id, const std::string& role) {
  return pc::Message::notify(pc::MessageType::PluginHello, pc::Source::plugin(pc::PluginId(id)),
                             pc::Destination::core(),
                             Json{{"name", id}, {"plugin_id", id}, {"role", {role}}, {"api_version", "1.0"}});
}

void BM_CommentBatchesThroughTheCore(benchmark::State& state) {
  Done done;
  std::atomic<long> page_calls{0};
  act::ActorSystem system;
  core::CoreActor actor;
  actor.set_ui_callback([&](pc::Message m) { benchmark::DoNotOptimize(m.payload.size()), ++page_calls; });
  actor.connection_manager().insert(core::Connection{.connection_id = kStream, .site_id = "tube", .name = "Stream"});
  actor.replace_ng_user_cache({{"tube", "user-7"}});
  actor.replace_nickname_cache({{{"tube", "user-3"}, "Three"}});
  auto address = system.start_actor(std::move(actor));
  system.start();

  const std::vector<std::pair<std::string, std::string>> plugins = {
      {"site", "comment-provider"}, {"proc-1", "comment-processor"}, {"proc-2", "comment-processor"}};
  for (const auto& [id, role] : plugins) {
    address.post(core::RegisterPhysicalPlugin{std::make_shared<TextHost>(role == "comment-processor" ? &done : nullptr),
                                              "lib-" + id, std::nullopt});
    address.post(core::PluginMessage{"lib-" + id, hello(id, role)});
  }

  std::vector<std::string> senders;
  for (int i = 0; i < 50; ++i) senders.push_back("user-" + std::to_string(i % 10));
  const auto batch = pc::Message::notify(pc::MessageType::CommentReceived, pc::Source::plugin(pc::PluginId("site")),
                                         pc::Destination::core(),
                                         plx::core::testing::comment_batch(kStream.to_string(), senders));

  long sent = 0;
  std::vector<core::PluginMessage> round;
  for (auto _ : state) {
    // The batches are decoded on the plugin's own thread before they reach
    // the core; that work is not the core's and is left out of the timing.
    state.PauseTiming();
    round.assign(kBatchesPerRound, core::PluginMessage{"lib-site", batch});
    state.ResumeTiming();
    for (auto& m : round) address.post(std::move(m));
    sent += kBatchesPerRound;
    done.wait_for(sent);
  }
  state.counters["batches_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  state.counters["comments_per_second"] =
      benchmark::Counter(static_cast<double>(sent) * 50, benchmark::Counter::kIsRate);
  if (page_calls.load() != sent) state.SkipWithError("the page did not see every batch");
  system.stop();
  system.join();
}
BENCHMARK(BM_CommentBatchesThroughTheCore)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
