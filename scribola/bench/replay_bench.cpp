// Replay pacing benchmark, run by hand (never by ctest): a session of
// SCRIBOLA_REPLAY_BENCH_COMMENTS (100000) comments spread over ten minutes,
// with Poisson gaps, replayed into the fake host at speed 16 to its end and at
// speed 1 for its first minute. Each comment's arrival at the host is compared
// with its schedule (the add-connection answer plus offset / speed); the
// counters give the error's p50 and p99 in milliseconds, and the heap taken by
// the session as the engine loads it.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>
// The replay tests' helpers check their steps with gtest assertions.
#include <gtest/gtest.h>

#include "plx/scribola/store/session_db.hpp"
#include "replay_support.hpp"

namespace plx::scribola {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSessionMs = 600'000;

long comment_count() {
  const char* text = std::getenv("SCRIBOLA_REPLAY_BENCH_COMMENTS");
  return text != nullptr ? std::atol(text) : 100'000;
}

struct BenchSession {
  TempDir dir;
  fs::path path;
  std::vector<std::int64_t> offsets;  // of the comments, in order
};

const BenchSession& session() {
  // Made once; its folder goes when the program ends.
  static const std::unique_ptr<BenchSession> made = [] {
    auto s = std::make_unique<BenchSession>();
    const long n = comment_count();
    std::mt19937_64 random(33);
    std::exponential_distribution<double> gap(static_cast<double>(n) / static_cast<double>(kSessionMs));
    double at = 0;
    SessionWriter writer(s->dir.path);
    const std::string live = uuid_text();
    writer.at(0).added(live, "配信");
    for (long i = 0; i < n; ++i) {
      at += gap(random);
      const auto offset = std::min<std::int64_t>(static_cast<std::int64_t>(at), kSessionMs);
      s->offsets.push_back(offset);
      writer.at(offset).comments(live, {chat("m" + std::to_string(i), "コメント " + std::to_string(i))});
    }
    s->path = writer.finish();
    return s;
  }();
  return *made;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// The comments the host has taken once no more arrive for a second: the
// engine's end comes before the last frames cross the socket.
std::vector<Frame> drained_comments(ReplayHost& host) {
  auto frames = host.frames("comment-received");
  for (;;) {
    std::this_thread::sleep_for(1s);
    auto later = host.frames("comment-received");
    if (later.size() == frames.size()) return later;
    frames = std::move(later);
  }
}

// The heap the engine's load step holds: the event rows and the images' data URLs.
void BM_LoadedSessionHeap(benchmark::State& state) {
  const auto& s = session();
  std::size_t held = 0;
  for (auto _ : state) {
    const auto before = ::mallinfo2().uordblks;
    auto db = open_session_readonly(s.path);
    if (!db) std::abort();
    auto events = load_events(*db);
    auto images = load_images(*db);
    if (!events || !images) std::abort();
    auto urls = image_data_urls(*images);
    held = ::mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(urls);
  }
  state.counters["events"] = static_cast<double>(s.offsets.size() + 1);
  state.counters["held_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
}

// Replays at `speed`, stopping after `limit` (zero: to the end).
void replay_at(benchmark::State& state, float speed, std::chrono::milliseconds limit) {
  const auto& s = session();
  std::vector<double> errors;
  for (auto _ : state) {
    ReplayBench bench;
    // Only files inside the host's logs folder may be replayed.
    const auto path = bench.logs.path / s.path.filename();
    fs::copy_file(s.path, path);
    bench.host.answer_adds(false);
    if (auto started = bench.start(path); !started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    if (!bench.host.wait_frames("add-connection", 1) || !set_replay_speed(bench.state(), speed)) {
      state.SkipWithError("the replay sent no add-connection");
      return;
    }
    const auto answered = Clock::now();
    bench.host.peer()->send_text(ReplayHost::connection_added(uuid_text(), "配信"));
    if (limit.count() > 0) {
      std::this_thread::sleep_for(limit);
      bench.stop();
    } else if (!bench.ended(std::chrono::milliseconds(static_cast<std::int64_t>(kSessionMs / speed) + 60'000))) {
      state.SkipWithError("the replay did not end");
      return;
    }
    state.PauseTiming();
    const auto sent = drained_comments(bench.host);
    errors.clear();
    for (std::size_t i = 0; i < sent.size() && i < s.offsets.size(); ++i) {
      const auto due = answered + std::chrono::duration<double, std::milli>(static_cast<double>(s.offsets[i]) / speed);
      errors.push_back(std::chrono::duration<double, std::milli>(sent[i].at - due).count());
    }
    state.counters["sent"] = static_cast<double>(sent.size());
    state.ResumeTiming();
  }
  std::vector<double> magnitudes(errors.size());
  std::ranges::transform(errors, magnitudes.begin(), [](double e) { return std::abs(e); });
  state.counters["err_p50_ms"] = percentile(magnitudes, 0.50);
  state.counters["err_p99_ms"] = percentile(magnitudes, 0.99);
  state.counters["err_max_ms"] = magnitudes.empty() ? 0 : *std::ranges::max_element(magnitudes);
  state.counters["over_10ms"] = static_cast<double>(std::ranges::count_if(magnitudes, [](double m) { return m > 10; }));
  state.counters["late_p99_ms"] = percentile(errors, 0.99);
  state.counters["early_p1_ms"] = percentile(errors, 0.01);
}

void BM_ReplayAtSpeed16(benchmark::State& state) { replay_at(state, 16.0f, std::chrono::milliseconds(0)); }
void BM_ReplayFirstMinuteAtSpeed1(benchmark::State& state) { replay_at(state, 1.0f, std::chrono::milliseconds(60'000)); }

BENCHMARK(BM_LoadedSessionHeap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayAtSpeed16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ReplayFirstMinuteAtSpeed1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace plx::scribola

BENCHMARK_MAIN();
