// Records through the real pipeline into a real logs.db in a temporary
// folder: how many records per second reach the store from many logging
// threads, and how long one record takes from its event to its committed row.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <plx/logging/log.hpp>

#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/logger.hpp"

namespace {

using namespace std::chrono_literals;

std::atomic<std::int64_t> logged{0};

// Each thread logs a burst and waits until the writer has stored it, so the
// figure counts records in logs.db, not records queued (the bursts of all
// threads together stay below the queue's room).
void BM_RecordsIntoLogsDb(benchmark::State& state) {
  constexpr int burst = 1000;
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) {
      PLX_INFO("plx::bench", "record {} of thread {}", i, state.thread_index(), plx::log::field("connection", "c1"),
               plx::log::field("count", i));
    }
    plx::log_core::flush_logger(10s);
  }
  logged += static_cast<std::int64_t>(state.iterations()) * burst;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * burst);
}
BENCHMARK(BM_RecordsIntoLogsDb)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the logging call until the writer's transaction holding the row has
// committed: the writer's 20 ms batching window plus the write.
void BM_EventToRow(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PLX_INFO("plx::bench", "one record alone");
    plx::log_core::flush_logger(10s);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  logged += static_cast<std::int64_t>(state.iterations());
}
BENCHMARK(BM_EventToRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "plx_log_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  if (auto started = plx::log_core::init_logger(dir / "logs.db", "0.8.19"); !started) {
    std::fprintf(stderr, "init_logger failed: %s\n", started.error().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  plx::log_core::shutdown_logger(10s);
  {
    auto storage = plx::log_core::global_storage();
    std::lock_guard guard(storage->lock);
    auto count = storage->storage.database().prepare("SELECT COUNT(*) FROM logs");
    if (count && count->step().value_or(false))
      std::printf("records logged: %lld, rows in logs.db: %lld\n", static_cast<long long>(logged.load()),
                  static_cast<long long>(count->column_int64(0)));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return 0;
}
