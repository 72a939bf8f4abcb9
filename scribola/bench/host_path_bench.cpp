// The recorder's host path under load, run by hand (never by ctest): the fake
// host sends comment-received frames of 50 comments at a steady rate over a
// real WebSocket link to the recorder's own host link (supervisor, session,
// reader task and one handler task per message on a runtime of four threads,
// as the program has), while the real one-second flush tick commits them.
// The recorder logs as the program does: every record is forwarded to the
// host.
//
// Per rate:
// - sent_per_s, committed_per_s: what the host really sent in the measured
//   window, and what the recorder committed in its last two thirds (between
//   the first and the last status in them);
// - lag_p50_ms, lag_p99_ms: from the host's send to the commit (a batch counts
//   as committed at the first recorder-status whose comment count covers it);
// - tick_p50_ms, tick_max_ms: from each tick's due time to its status, i.e.
//   the wait for the recorder lock plus the flush;
// - pending_first, pending_last: the most rows waiting in the recorder in the
//   first and in the last third of the window; backlog_first, backlog_last:
//   the same for the rows sent and not yet committed (pending plus those
//   still on their way through the link);
// - flat: the rate asked for was sent and committed (97 %), everything was
//   committed within 10 s of the end, and neither the pending rows nor the
//   backlog grew by more than a fifth of a second's rows from the first to the
//   last third.
// Beside them, in the same run and by the wall clock as the rates are: the raw
// SQLite insert rate of the same rows (each batch's event row and its comment
// rows, one statement run per row), and of the comment rows alone.
// Seconds per rate: SCRIBOLA_BENCH_SECONDS (30).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "bench_batches.hpp"
#include "raw_comment_insert.hpp"
#include "plx/logging/consumer.hpp"
#include "plx/scribola/link/host_link.hpp"
#include "plx/scribola/link/log_forward.hpp"
#include "plx/scribola/recording/recording.hpp"
#include "plx/test_fixtures/fake_ws_host.hpp"

namespace plx::scribola {
namespace {

using namespace bench;
using namespace std::chrono_literals;
namespace fx = plx::test_fixtures;
using Clock = std::chrono::steady_clock;

long seconds_per_rate() {
  const char* text = std::getenv("SCRIBOLA_BENCH_SECONDS");
  return text != nullptr ? std::max(3L, std::atol(text)) : 30;
}

// The process's log sender, as the program's: each rate's link sets it.
std::shared_ptr<LogSenderCell> log_sender() {
  static const auto sender = [] {
    auto cell = std::make_shared<LogSenderCell>();
    auto forward = std::make_shared<LogForwardLayer>(cell);
    (void)plx::log::install(std::make_shared<RecorderLogConsumer>(nullptr, plx::log::Level::info, forward),
                            plx::log::Filter{plx::log::Level::trace});
    return cell;
  }();
  return sender;
}

// Keeps the time of every recorder-status and the comment count it gave.
class StatusClock final : public AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_json_text(std::string_view event, std::string payload) override {
    if (event != "recorder-status") return;
    const auto at = Clock::now();
    const long count = nlohmann::json::parse(payload).value("comment_count", 0L);
    std::lock_guard lock(mutex_);
    ticks_.emplace_back(at, count);
  }
  void show_main_window() override {}
  void set_always_on_top(bool, std::function<void(std::string_view, std::string_view)>) override {}

  std::vector<std::pair<Clock::time_point, long>> ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, long>> ticks_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto end = Clock::now() + limit; Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct Sample {
  Clock::time_point at;
  long sent = 0;
  long pending = 0;
  long committed = 0;
};

// The most of `value` over the samples of [from, to) of the window.
long most(const std::vector<Sample>& samples, std::size_t from, std::size_t to, long (*value)(const Sample&)) {
  long m = 0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) m = std::max(m, value(samples[i]));
  return m;
}

// Arg: comments per second.
void BM_LinkPathRate(benchmark::State& state) {
  const long per_second = state.range(0);
  const auto period = std::chrono::nanoseconds(1'000'000'000L * kBatch / per_second);
  const BatchFrames frames;

  for (auto _ : state) {
    TempFolder logs("link-" + std::to_string(per_second));
    fx::FakeWsHost host;
    host.set_on_text(fx::answer_greeting_requests(logs.path.string()));
    auto app = std::make_shared<StatusClock>();
    asio::thread_pool pool(4);
    asio::thread_pool handlers(4);  // as the program has them
    asio::thread_pool link_thread(1);
    LinkContext context;
    context.state = std::make_shared<AppState>(host.url(), log_sender());
    context.app = app;
    context.runtime = pool.get_executor();
    context.handlers = asio::make_strand(handlers);
    context.preparers = handlers.get_executor();
    context.link = link_thread.get_executor();
    auto& recorder = context.state->recorder;
    // The host's answer to get-logs-dir starts the session.
    recorder.with([](Recorder& r) { r.set_record_mode(RecordMode::all); });
    if (!start_supervisor(context)) std::abort();
    auto peer = host.next_peer(10s);
    if (!peer || !wait_until([&] { return recorder.with([](Recorder& r) { return r.is_recording(); }); }, 10s)) {
      state.SkipWithError("the recorder did not start recording over the link");
      break;
    }
    peer->send_text(common::write_message_json(
        from_core(common::MessageType::ConnectionAdded, {{"connection_id", kConnection}, {"name", "bench"}})));
    if (!wait_until([&] { return app->ticks().size() >= 2; }, 10s)) std::abort();

    const auto tick_start = Clock::now();
    asio::co_spawn(pool, run_flush_tick(context), asio::detached);

    std::atomic<long> sent{0};
    std::atomic<bool> sending{true};
    std::vector<Sample> samples;
    std::thread sampler([&] {
      for (auto at = Clock::now(); sending; at += 100ms) {
        std::this_thread::sleep_until(at);
        Sample s{Clock::now(), sent.load()};
        recorder.with([&](Recorder& r) {
          s.pending = static_cast<long>(r.pending_comments().size());
          s.committed = r.comment_count();
        });
        samples.push_back(s);
      }
    });

    std::vector<Clock::time_point> sent_at;  // per batch
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds_per_rate());
    for (auto due = start; due < end; due += period) {
      std::this_thread::sleep_until(due);
      const long first = static_cast<long>(sent_at.size()) * kBatch;
      peer->send_text(frames.frame(first));
      sent_at.push_back(Clock::now());
      sent = first + kBatch;
    }
    const auto last_send = Clock::now();
    sending = false;
    sampler.join();
    const long total = sent;
    const bool drained = wait_until(
        [&] { return recorder.with([](Recorder& r) { return r.comment_count(); }) >= total; }, 10s);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());

    const auto ticks = app->ticks();
    std::vector<double> lag_ms;
    std::size_t t = 0;
    for (std::size_t b = 0; b < sent_at.size(); ++b) {
      const long needed = static_cast<long>(b + 1) * kBatch;
      while (t < ticks.size() && (ticks[t].second < needed || ticks[t].first < sent_at[b])) ++t;
      if (t == ticks.size()) break;
      lag_ms.push_back(std::chrono::duration<double, std::milli>(ticks[t].first - sent_at[b]).count());
    }
    // The tick's k-th status was due k seconds after its start (a late tick
    // does not move the later ones), so a tick longer than its period shows.
    std::vector<double> tick_ms;
    long k = 0;
    for (const auto& [at, count] : ticks) {
      if (at < tick_start) continue;
      const auto due = tick_start + std::chrono::seconds(k++);
      if (at < start || at > last_send) continue;
      tick_ms.push_back(std::chrono::duration<double, std::milli>(at - due).count());
    }
    const std::size_t third = samples.size() / 3;
    const auto pending = [](const Sample& s) { return s.pending; };
    const auto backlog = [](const Sample& s) { return s.sent - s.committed; };
    const long pending_first = most(samples, 0, third, pending);
    const long pending_last = most(samples, samples.size() - third, samples.size(), pending);
    const long backlog_first = most(samples, 0, third, backlog);
    const long backlog_last = most(samples, samples.size() - third, samples.size(), backlog);
    const double window_s = std::chrono::duration<double>(last_send - start).count();
    const double sent_per_s = static_cast<double>(total) / window_s;
    // Over the last two thirds, once the first commits have come, from status
    // to status: rows are committed once a second, so counts read at other
    // times would be off by up to a tick's rows.
    double committed_per_s = 0;
    if (samples.size() >= 3) {
      const auto from = std::ranges::find_if(ticks, [&](const auto& tick) { return tick.first >= samples[third].at; });
      const auto to = std::ranges::find_if(ticks, [&](const auto& tick) { return tick.first > last_send; });
      if (from != ticks.end() && to != ticks.begin() && std::prev(to) > from) {
        const auto& last = *std::prev(to);
        committed_per_s = static_cast<double>(last.second - from->second) /
                          std::chrono::duration<double>(last.first - from->first).count();
      }
    }
    const long slack = per_second / 5;
    const bool flat = drained && sent_per_s >= 0.98 * static_cast<double>(per_second) &&
                      committed_per_s >= 0.97 * static_cast<double>(per_second) &&
                      pending_last <= pending_first + slack && backlog_last <= backlog_first + slack;

    state.counters["sent_per_s"] = sent_per_s;
    state.counters["committed_per_s"] = committed_per_s;
    state.counters["lag_p50_ms"] = percentile(lag_ms, 0.50);
    state.counters["lag_p99_ms"] = percentile(lag_ms, 0.99);
    state.counters["tick_p50_ms"] = percentile(tick_ms, 0.50);
    state.counters["tick_max_ms"] = percentile(tick_ms, 1.0);
    state.counters["pending_first"] = static_cast<double>(pending_first);
    state.counters["pending_last"] = static_cast<double>(pending_last);
    state.counters["backlog_first"] = static_cast<double>(backlog_first);
    state.counters["backlog_last"] = static_cast<double>(backlog_last);
    state.counters["flat"] = flat ? 1 : 0;

    (void)stop_recording(context);
    disconnect_from_plx(context);
    (void)wait_until([&] { return !context.state->supervisor_running; }, 10s);
    link_thread.stop();
    link_thread.join();
    handlers.stop();
    handlers.join();
    pool.stop();
    pool.join();
  }
}
BENCHMARK(BM_LinkPathRate)
    ->Arg(10'000)->Arg(25'000)->Arg(40'000)->Arg(50'000)->Arg(75'000)->Arg(100'000)->Arg(125'000)
    ->Arg(150'000)->Arg(175'000)->Arg(200'000)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The next 2,000 batches as the recorder queues them: each one's payload
// text (when asked for) and its comment rows.
std::vector<RawBatch> raw_batches(long& next, bool with_payload) {
  std::vector<RawBatch> batches(2000);
  for (auto& batch : batches) {
    const auto envelope = batch_of(next);
    next += kBatch;
    if (with_payload)
      batch.raw_payload = common::to_json_value(common::CommentReceivedPayload{envelope.connection_id, envelope})->dump();
    for (const auto& m : envelope.messages) batch.rows.push_back(pending_comment(m, kConnection, 0));
  }
  return batches;
}

// The same rows written straight into a session file, 2,000 batches per
// transaction: the comment rows alone, or (`with_events`) as the recorder
// writes them, each batch's event row with the payload's text and then its
// comment rows.
void BM_RawSqliteInsert(benchmark::State& state, bool with_events) {
  TempFolder dir(with_events ? "raw-batches" : "raw");
  auto db = open_session_db(dir.path / "raw.plxsession");
  if (!db) std::abort();
  long next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto batches = raw_batches(next, with_events);
    std::vector<PendingComment> rows;
    if (!with_events)
      for (auto& batch : batches) std::ranges::move(batch.rows, std::back_inserter(rows));
    state.ResumeTiming();
    if (with_events) bench::insert_batches_raw(*db, batches);
    else bench::insert_comments_raw(*db, rows);
  }
  state.SetItemsProcessed(next);
}
BENCHMARK_CAPTURE(BM_RawSqliteInsert, comments, false)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawSqliteInsert, batches, true)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
}  // namespace plx::scribola

int main(int argc, char** argv) {
  (void)plx::scribola::log_sender();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
