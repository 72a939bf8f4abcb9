// Session-file benchmarks, run by hand (never by ctest):
//   search over many session files against the sqlite3 command line running
//   the same LIKE query on each file in turn; exports of a large session in
//   each format against `sqlite3 -csv`; the recorder's flush against a raw
//   insert of the same rows.
// Every measured run happens in a child process, so the peak resident set
// reported is that of the run alone. Fixture files are made in a temporary
// folder and removed afterwards. Sizes: SCRIBOLA_BENCH_FILES (200),
// SCRIBOLA_BENCH_FILE_ROWS (50000), SCRIBOLA_BENCH_EXPORT_ROWS (1000000).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plx/scribola/store/export.hpp"
#include "raw_comment_insert.hpp"
#include "plx/scribola/store/recorder.hpp"
#include "plx/scribola/store/viewer.hpp"

extern char** environ;

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atol(text) : fallback;
}

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "scribola_store_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

BenchFolder& folder() {
  static BenchFolder instance;
  return instance;
}

// A session file whose comments are `rows` chat lines; one in 1000 holds the
// word the search looks for.
void fill_session(const fs::path& file, long rows) {
  auto db = open_session_db(file);
  if (!db) std::abort();
  auto transaction = platform::sqlite::Transaction::begin(*db);
  auto insert = db->prepare(
      "INSERT INTO comments (message_id, connection_id, service, sender_id, sender_name, body, kind, platform_ts, "
      "offset_ms) VALUES (?1, '0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11', 'youtube', ?2, ?3, ?4, 'Chat', ?5, ?6)");
  if (!transaction || !insert) std::abort();
  for (long i = 0; i < rows; ++i) {
    insert->reset();
    const std::string body = i % 1000 == 7 ? "a needle in comment " + std::to_string(i)
                                           : "comment number " + std::to_string(i) + " about the stream, 草";
    (void)insert->bind_all("m" + std::to_string(i), "u" + std::to_string(i % 500),
                           "視聴者 " + std::to_string(i % 500), body, std::int64_t{1700000000} + i / 10,
                           std::int64_t{i} * 20);
    if (!insert->run()) std::abort();
  }
  if (!transaction->commit()) std::abort();
}

const fs::path& search_folder() {
  static const fs::path path = [] {
    const fs::path dir = folder().path() / "search";
    fs::create_directories(dir);
    const long files = env_number("SCRIBOLA_BENCH_FILES", 200);
    const fs::path first = dir / "2025-01-01_00-00-00.plxsession";
    fill_session(first, env_number("SCRIBOLA_BENCH_FILE_ROWS", 50000));
    for (long i = 1; i < files; ++i) {
      fs::copy_file(first, dir / ("2025-01-01_00-00-00_" + std::to_string(i) + ".plxsession"));
    }
    return dir;
  }();
  return path;
}

const fs::path& export_session() {
  static const fs::path path = [] {
    const fs::path dir = folder().path() / "export";
    fs::create_directories(dir);
    const fs::path file = dir / "2025-01-01_00-00-00.plxsession";
    fill_session(file, env_number("SCRIBOLA_BENCH_EXPORT_ROWS", 1000000));
    return file;
  }();
  return path;
}

struct ChildRun {
  double seconds = 0;
  long peak_rss_kib = 0;
};

// Runs `work` in a child process and returns its wall time and peak RSS.
ChildRun in_child(const std::function<void()>& work) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

// Runs a program to its end, its output to `out` (or /dev/null); returns its
// peak RSS in KiB.
long run_program(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

void report(benchmark::State& state, const ChildRun& run, long& peak) {
  state.SetIterationTime(run.seconds);
  peak = std::max(peak, run.peak_rss_kib);
}

void BM_SearchSessions(benchmark::State& state) {
  const fs::path& dir = search_folder();
  long peak = 0;
  for (auto _ : state) {
    report(state, in_child([&] {
             auto results = search_all_sessions(dir, "needle", 5, static_cast<unsigned>(state.range(0)));
             if (!results || results->empty()) std::abort();
           }),
           peak);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_SearchSessions)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sqlite3CliSearch(benchmark::State& state) {
  const fs::path& dir = search_folder();
  const std::string sql =
      "SELECT COUNT(*) FROM comments WHERE (body LIKE '%needle%' ESCAPE '\\' OR sender_name LIKE '%needle%' ESCAPE "
      "'\\'); SELECT id, body FROM comments WHERE (body LIKE '%needle%' ESCAPE '\\' OR sender_name LIKE '%needle%' "
      "ESCAPE '\\') ORDER BY offset_ms, id LIMIT 5;";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == kSessionExtension) files.push_back(entry.path());
  }
  long peak = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& file : files) peak = std::max(peak, run_program({"sqlite3", "-readonly", file.string(), sql}));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_Sqlite3CliSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Export(benchmark::State& state) {
  static const char* const formats[] = {"csv", "json", "srt", "ass", "html"};
  const std::string format = formats[state.range(0)];
  state.SetLabel(format);
  const fs::path& session = export_session();
  long peak = 0;
  for (auto _ : state) {
    report(state, in_child([&] {
             if (!export_session_file(session, format)) std::abort();
           }),
           peak);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_Export)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sqlite3CliCsvExport(benchmark::State& state) {
  const fs::path& session = export_session();
  const std::string out = (session.parent_path() / "cli.csv").string();
  long peak = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    peak = std::max(peak, run_program({"sqlite3", "-readonly", "-csv", "-header", session.string(),
                                       "SELECT offset_ms, connection_id, service, sender_id, sender_name, body, kind, "
                                       "platform_ts FROM comments ORDER BY offset_ms ASC"},
                                      out));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_Sqlite3CliCsvExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The recorder's side of a busy stream: batches of 50 comments pushed and
// flushed once per `batches_per_flush` batches (only the flush is timed),
// against the same rows written by one raw insert transaction.
common::PlxEnvelope bench_batch(long first) {
  common::PlxEnvelope batch;
  for (long k = 0; k < 50; ++k) {
    common::ProviderMessage message;
    message.id = "m" + std::to_string(first + k);
    message.service = "youtube";
    message.sender.id = "u" + std::to_string(k);
    message.sender.display_name = {common::TextPart{"視聴者"}};
    message.content = common::TextContent{{common::TextPart{"comment about the stream"}}};
    batch.messages.push_back(std::move(message));
  }
  return batch;
}

void BM_RecorderFlush(benchmark::State& state) {
  const fs::path dir =
      folder().path() / ("recorder-" + std::to_string(state.range(0)) + "-" + std::to_string(state.range(1)));
  fs::create_directories(dir);
  Recorder recorder;
  if (!recorder.start_session(dir, "bench")) std::abort();
  long next = 0;
  const std::string payload(static_cast<std::size_t>(state.range(1)), 'x');
  for (auto _ : state) {
    state.PauseTiming();
    // The tick's second between flushes leaves the checkpoint time to end.
    recorder.wait_for_checkpoint();
    for (long b = 0; b < state.range(0); ++b) {
      recorder.push_comment_batch("0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11", payload, bench_batch(next));
      next += 50;
    }
    state.ResumeTiming();
    if (!recorder.flush_batch()) std::abort();
    benchmark::DoNotOptimize(recorder.comment_count());
  }
  state.SetItemsProcessed(next);
  (void)recorder.stop_session();
}
// Second argument: the bytes of each batch's raw payload (a real 50-comment
// frame carries about 20 KB).
BENCHMARK(BM_RecorderFlush)
    ->Args({20, 800})
    ->Args({200, 800})
    ->Args({2000, 800})
    ->Args({1000, 20000})
    ->Unit(benchmark::kMillisecond);

void BM_RawCommentInsert(benchmark::State& state) {
  const fs::path file = folder().path() / ("raw-" + std::to_string(state.range(0)) + ".plxsession");
  auto db = open_session_db(file);
  if (!db) std::abort();
  long next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<PendingComment> rows;
    for (long b = 0; b < state.range(0); ++b) {
      for (const auto& m : bench_batch(next).messages) rows.push_back(pending_comment(m, "c", 0));
      next += 50;
    }
    state.ResumeTiming();
    bench::insert_comments_raw(*db, rows);
  }
  state.SetItemsProcessed(next);
}
BENCHMARK(BM_RawCommentInsert)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plx::scribola

BENCHMARK_MAIN();
