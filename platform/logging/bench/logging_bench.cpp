// Cost of logging calls: dropped events and spans must be close to free.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "plx/logging/log.hpp"

namespace {

// Times debug events and spans, meant to be dropped, against info ones delivered to a consumer
// that only touches the field pointer, so that no output cost is mixed in. Each benchmark calls
// install_once before its timed loop, so any of them can run alone or first.
struct NullConsumer final : plx::log::Consumer {
  void on_event(const plx::log::Event& e) override { benchmark::DoNotOptimize(e.fields.data()); }
};

void install_once() {
  // The static makes this happen once per process, although the library may call a benchmark
  // function several times.
  static const bool installed = plx::log::install(std::make_shared<NullConsumer>()).has_value();
  (void)installed;
}

void BM_dropped_event(benchmark::State& state) {
  install_once();
  // Built outside the loop so that its allocation is not timed.
  const std::string path = "/some/where/on/disk";
  for (auto _ : state) {
    PLX_DEBUG("plx::bench", "opening {}", path, plx::log::field("path", path), plx::log::field("n", 1.5));
  }
}
BENCHMARK(BM_dropped_event);

void BM_dropped_span(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    plx::log::Span span(plx::log::Level::debug, "plx::bench", "work");
    benchmark::DoNotOptimize(span.id());
  }
}
BENCHMARK(BM_dropped_span);

void BM_delivered_event(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    PLX_INFO("plx::bench", "request {} done", 42, plx::log::field("status", 200), plx::log::field("ok", true));
  }
}
BENCHMARK(BM_delivered_event);

void BM_delivered_event_in_span(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    // Destroyed at the end of each iteration, so opening and closing are both timed.
    plx::log::Span span(plx::log::Level::info, "plx::bench", "request");
    PLX_INFO("plx::bench", "inside");
  }
}
BENCHMARK(BM_delivered_event_in_span);

}  // namespace

BENCHMARK_MAIN();
