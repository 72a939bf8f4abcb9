// The recorder's handler path under load, run by hand (never by ctest): a
// pusher plays the host and hands batches of 50 comments at a steady rate to
// handle_host_message, while the real one-second flush tick commits them.
// Per rate: the handle-to-commit lag (a batch counts as committed at the
// first status whose comment count covers it), p50 and p99, the most rows
// left pending, and whether the run kept up ("flat": the backlog of the last
// third no larger than that of the first third plus one second's rows, and
// the rate asked for really sent: the pusher waits for each handler). The
// raw SQLite insert rate of the same rows is measured in the same run.
// Seconds per rate: SCRIBOLA_BENCH_SECONDS (30).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "plx/common/payload/comment.hpp"
#include "plx/scribola/host_link.hpp"
#include "plx/scribola/recording.hpp"
#include "plx/scribola/store/recorder.hpp"
#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::MessageType;

constexpr std::string_view kConnection = "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11";
constexpr long kBatch = 50;

long seconds_per_rate() {
  const char* text = std::getenv("SCRIBOLA_BENCH_SECONDS");
  return text != nullptr ? std::max(3L, std::atol(text)) : 30;
}

// Keeps the time of every recorder-status and the comment count it gave.
class StatusClock final : public AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (event == "recorder-status") record(payload);
  }
  void emit_json_text(std::string_view event, std::string payload) override {
    if (event == "recorder-status") record(nlohmann::json::parse(payload));
  }
  void show_main_window() override {}
  void set_always_on_top(bool, std::function<void(std::string_view, std::string_view)>) override {}

  std::vector<std::pair<Clock::time_point, long>> ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  void record(const nlohmann::json& status) {
    std::lock_guard lock(mutex_);
    ticks_.emplace_back(Clock::now(), status.value("comment_count", 0L));
  }
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, long>> ticks_;
};

common::Message from_core(MessageType type, nlohmann::json payload) {
  common::Message m;
  m.message_type = type;
  m.src = common::Source::from_text("core");
  m.dst = common::Destination::broadcast();
  m.timestamp = 1;
  m.payload = std::move(payload);
  return m;
}

common::PlxEnvelope batch_of(long first) {
  common::PlxEnvelope envelope;
  envelope.connection_id = *common::Uuid::parse(kConnection);
  for (long k = 0; k < kBatch; ++k) {
    common::ProviderMessage m;
    m.id = "m" + std::to_string(first + k);
    m.service = "youtube";
    m.sender.id = "u" + std::to_string(k);
    m.sender.display_name = {common::TextPart{"視聴者"}};
    m.timestamp = 1700000000;
    m.content = common::TextContent{{common::TextPart{"comment about the stream"}}};
    envelope.messages.push_back(std::move(m));
  }
  return envelope;
}

common::Message batch_message(long first) {
  common::CommentReceivedPayload payload;
  payload.connection_id = *common::Uuid::parse(kConnection);
  payload.envelope = batch_of(first);
  return from_core(MessageType::CommentReceived, *common::to_json_value(payload));
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

fs::path bench_folder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("scribola-host-bench-" + name + "-" + common::Uuid::new_v4().to_string());
  fs::create_directories(dir);
  return dir;
}

// Arg: comments per second.
void BM_HandlerPathRate(benchmark::State& state) {
  const long per_second = state.range(0);
  const long batches_per_second = per_second / kBatch;
  const fs::path dir = bench_folder(std::to_string(per_second));
  asio::thread_pool pool(4);
  auto app = std::make_shared<StatusClock>();
  LinkContext context;
  context.state = std::make_shared<AppState>("ws://127.0.0.1:1");
  context.app = app;
  context.runtime = pool.get_executor();
  const SessionInfo session{common::Uuid::new_v4(), common::Uuid::new_v4()};
  const auto handle = [&](common::Message message) {
    std::promise<void> done;
    asio::co_spawn(pool, handle_host_message(context, session, std::move(message)),
                   [&done](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  };

  for (auto _ : state) {
    context.state->host_logs_dir.set(dir);
    if (!start_recording(context, "bench")) std::abort();
    handle(from_core(MessageType::ConnectionAdded, {{"connection_id", kConnection}, {"name", "bench"}}));
    asio::co_spawn(pool, run_flush_tick(context), asio::detached);

    std::vector<Clock::time_point> handled;  // per batch
    std::vector<std::pair<Clock::time_point, long>> backlog;  // sent minus committed, sampled
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds_per_rate());
    const auto period = std::chrono::nanoseconds(1'000'000'000 / batches_per_second);
    long pending_max = 0;
    for (auto due = start; due < end; due += period) {
      std::this_thread::sleep_until(due);
      handle(batch_message(static_cast<long>(handled.size()) * kBatch));
      handled.push_back(Clock::now());
      if (handled.size() % static_cast<std::size_t>(std::max(1L, batches_per_second / 10)) == 0) {
        const long pending = context.state->recorder.with(
            [](Recorder& r) { return static_cast<long>(r.pending_comments().size()); });
        pending_max = std::max(pending_max, pending);
        backlog.emplace_back(Clock::now(), pending);
      }
    }
    // Let the last rows reach a commit, then stop.
    const long sent = static_cast<long>(handled.size()) * kBatch;
    for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
      const auto ticks = app->ticks();
      if (!ticks.empty() && ticks.back().second >= sent) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());

    const auto ticks = app->ticks();
    std::vector<double> lag_ms;
    std::size_t t = 0;
    for (std::size_t b = 0; b < handled.size(); ++b) {
      const long needed = static_cast<long>(b + 1) * kBatch;
      while (t < ticks.size() && (ticks[t].second < needed || ticks[t].first < handled[b])) ++t;
      if (t == ticks.size()) break;  // never committed within the wait
      lag_ms.push_back(std::chrono::duration<double, std::milli>(ticks[t].first - handled[b]).count());
    }
    const auto third = backlog.size() / 3;
    long first_max = 0, last_max = 0;
    for (std::size_t i = 0; i < backlog.size(); ++i) {
      if (i < third) first_max = std::max(first_max, backlog[i].second);
      if (i >= backlog.size() - third) last_max = std::max(last_max, backlog[i].second);
    }
    const double sent_per_s =
        static_cast<double>(sent) / std::chrono::duration<double>(handled.back() - start).count();
    // A pusher that fell behind the rate asked for did not test that rate.
    const bool flat = lag_ms.size() == handled.size() && last_max <= first_max + per_second &&
                      sent_per_s >= 0.95 * static_cast<double>(per_second);
    state.counters["sent_per_s"] = sent_per_s;
    state.counters["lag_p50_ms"] = percentile(lag_ms, 0.50);
    state.counters["lag_p99_ms"] = percentile(lag_ms, 0.99);
    state.counters["pending_max"] = static_cast<double>(pending_max);
    state.counters["flat"] = flat ? 1 : 0;
    state.counters["uncommitted"] = static_cast<double>(handled.size() - lag_ms.size()) * kBatch;
    (void)stop_recording(context);
  }
  pool.stop();
  pool.join();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_HandlerPathRate)
    ->Arg(10'000)->Arg(25'000)->Arg(50'000)->Arg(75'000)->Arg(100'000)->Arg(150'000)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The same rows written straight into a session file, 2,000 batches per
// transaction.
void BM_RawSqliteInsert(benchmark::State& state) {
  const fs::path dir = bench_folder("raw");
  auto db = open_session_db(dir / "raw.plxsession");
  if (!db) std::abort();
  long next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<PendingComment> rows;
    for (long b = 0; b < 2000; ++b, next += kBatch)
      for (const auto& m : batch_of(next).messages) rows.push_back(pending_comment(m, kConnection, 0));
    state.ResumeTiming();
    auto transaction = platform::sqlite::Transaction::begin(*db);
    auto insert = db->prepare(
        "INSERT OR IGNORE INTO comments (event_seq, message_id, connection_id, service, sender_id, sender_name, "
        "body, kind, platform_ts, offset_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (const auto& c : rows) {
      insert->reset();
      (void)insert->bind_all(c.event_seq, c.message_id, c.connection_id, c.service, c.sender_id, c.sender_name,
                             c.body, c.kind, c.platform_ts, c.offset_ms);
      (void)insert->run();
    }
    (void)transaction->commit();
  }
  state.SetItemsProcessed(next);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_RawSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace plx::scribola

BENCHMARK_MAIN();
