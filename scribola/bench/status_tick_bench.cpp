// The one-second tick's own work, by the size of the session file: the flush
// of what waits and the recorder-status built and emitted, under the recorder
// lock, as the tick does each second. The recorder keeps its comment count
// without counting the file, so the tick should cost about the same at
// 1,000,000 rows as at 10,000.
// Args: rows already in the file; batches of 50 comments waiting per tick
// (0: a quiet second, the status alone).
#include <benchmark/benchmark.h>

#include "bench_batches.hpp"
#include "plx/scribola/app_state.hpp"
#include "plx/scribola/recording/recorder_status.hpp"

namespace plx::scribola {
namespace {

using namespace bench;

class NoPage final : public AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_json_text(std::string_view, std::string payload) override { benchmark::DoNotOptimize(payload); }
  void show_main_window() override {}
  void set_always_on_top(bool, std::function<void(std::string_view, std::string_view)>) override {}
};

constexpr std::string_view kStamp = "2026-01-02_03-04-05";

// A session file of `rows` comment rows in the folder, under the name a
// recorder on a clock that reads kStamp gives for the label "ticks".
void fill_session(const fs::path& folder, long rows) {
  auto db = open_session_db(folder / session_file_name(kStamp, std::string_view("ticks")));
  if (!db) std::abort();
  auto transaction = platform::sqlite::Transaction::begin(*db);
  auto insert = db->prepare(
      "INSERT INTO comments (message_id, connection_id, service, sender_id, sender_name, body, kind, platform_ts, "
      "offset_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  for (long first = 0; first < rows; first += kBatch) {
    for (const auto& m : batch_of(first).messages) {
      const PendingComment c = pending_comment(m, kConnection, first);
      insert->reset();
      (void)insert->bind_all(c.message_id, c.connection_id, c.service, c.sender_id, c.sender_name, c.body, c.kind,
                             c.platform_ts, c.offset_ms);
      (void)insert->run();
    }
  }
  if (!transaction->commit()) std::abort();
}

void BM_StatusTick(benchmark::State& state) {
  const long rows = state.range(0);
  const long batches = state.range(1);
  TempFolder folder("tick-" + std::to_string(rows));
  fill_session(folder.path, rows);

  AppState app_state("ws://127.0.0.1:1");
  NoPage page;
  const auto clock = RecorderClock::system();
  app_state.recorder.set(
      Recorder(RecordMode::manual, RecorderClock{clock.now_ms, [](std::int64_t) { return std::string(kStamp); }}));
  if (!app_state.recorder.with([&](Recorder& r) { return r.start_session(folder.path, "ticks").has_value(); }))
    std::abort();
  if (app_state.recorder.with([](Recorder& r) { return r.comment_count(); }) != rows) std::abort();

  long next = rows;  // ids after the file's own
  for (auto _ : state) {
    state.PauseTiming();
    app_state.recorder.with([&](Recorder& r) {
      for (long b = 0; b < batches; ++b, next += kBatch) {
        const auto batch = batch_of(next);
        r.push_comment_batch(kConnection, "{}", batch);
      }
    });
    state.ResumeTiming();
    app_state.recorder.with([&](Recorder& r) {
      if (!r.flush_batch()) std::abort();
      emit_recorder_status(page, r, app_state.save_images);
    });
  }
  if (app_state.recorder.with([](Recorder& r) { return r.comment_count(); }) != next) std::abort();
  (void)app_state.recorder.with([](Recorder& r) { return r.stop_session(); });
}
BENCHMARK(BM_StatusTick)
    ->ArgsProduct({{10'000, 1'000'000}, {0, 1}})
    ->ArgNames({"rows", "batches"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plx::scribola
