// The comment flow in the host, measured:
// - the store's write rate, one transaction per batch of 50 rows, beside the
//   raw SQLite rate of the same rows and statements, and the rate when every
//   statement commits on its own;
// - the way of a comment from a version 2 fixture plugin's callback through
//   the core and the page-event task to the page, at 1,000 comments a second
//   over 10 connections, with every row counted where it is sent, stored and
//   shown.
#include <dlfcn.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <plx/core/core_actor.hpp>
#include <plx/logging/console_consumer.hpp>
#include <plx/logging/consumer.hpp>
#include <plx/core/plugin_manager.hpp>
#include <plx/fixtures/fixture_probe.hpp>
#include <plx/platform/actor/actor_system.hpp>

#include "plx/app/comments/comment_store.hpp"
#include "plx/app/core/event_handler.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = plx::common;
namespace asio = boost::asio;
using namespace plx::app;

// One timed iteration writes 50 * 20 = 1,000 rows. The three store benchmarks share both numbers,
// so their rates compare like with like, and rows_from must make exactly this many rows for the
// batch slices to fit.
constexpr int kBatch = 50;
constexpr int kBatchesPerIteration = 20;

// A private folder that goes with the object.
class BenchDir {
 public:
  // The process id keeps two runs at the same time apart, and the name keeps the benchmarks of one
  // run apart. What an earlier process with the same id left behind is removed first, so each
  // benchmark starts with an empty folder.
  explicit BenchDir(const std::string& name)
      : path_(fs::temp_directory_path() / ("plx-bench-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~BenchDir() {
    // The overload with an error code does not throw for a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Callers pass the number of rows already written, so ids never repeat: the second iteration
// starts at m1000. A repeated id would replace a stored row instead of adding one. The users do
// repeat, by n % 97, so the first 1,000 rows create 97 users and update them 903 times.
std::vector<CommentRecord> rows_from(long first) {
  std::vector<CommentRecord> rows;
  for (int i = 0; i < kBatch * kBatchesPerIteration; ++i) {
    const long n = first + i;
    CommentRecord r;
    r.id = "m" + std::to_string(n);
    r.user_id = "user-" + std::to_string(n % 97);
    r.user_name = {pc::TextPart{"viewer " + std::to_string(n % 97)}};
    r.site_id = "tube";
    r.text = {pc::TextPart{"comment number " + std::to_string(n) + " with a little more text"}};
    r.timestamp = 1700000000 + n;
    r.connection_id = "00000000-0000-4000-8000-000000000001";
    // A system row would not be counted for its user; with a chat row both the comment and the
    // user statement run.
    r.kind = "chat";
    rows.push_back(std::move(r));
  }
  return rows;
}

// kIsRate divides the total by the measured time, which leaves out the paused parts.
void report_rows(benchmark::State& state, long rows) {
  state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_StoreBatchesInOneTransaction(benchmark::State& state) {
  // Declared before the store and so destroyed after it: the folder goes only once the store is
  // gone.
  BenchDir dir("store");
  auto store = CommentStore::open(dir.path() / "session.db");
  long written = 0;
  for (auto _ : state) {
    // Building the rows is kept out of the measured time.
    state.PauseTiming();
    auto rows = rows_from(written);
    state.ResumeTiming();
    for (int b = 0; b < kBatchesPerIteration; ++b) {
      // Batch b takes the rows from b * 50 on, so b = 3 covers rows 150 to 199. The callback runs
      // once for each row that fails, and one failure is enough to mark the whole benchmark as
      // failed.
      store->insert_comments(std::span(rows).subspan(b * kBatch, kBatch),
                             [&](const CommentRecord&, const CommentStore::Error& e) { state.SkipWithError(e.message.c_str()); });
    }
    written += static_cast<long>(rows.size());
  }
  report_rows(state, written);
}
// Wall-clock time is measured because CPU time would leave out the waits for the disk.
BENCHMARK(BM_StoreBatchesInOneTransaction)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StoreEveryStatementCommittingAlone(benchmark::State& state) {
  BenchDir dir("autocommit");
  auto store = CommentStore::open(dir.path() / "session.db");
  long written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = rows_from(written);
    state.ResumeTiming();
    // The rows go in one call at a time with no transaction opened around them, which is the
    // difference from the batch benchmark above.
    for (const auto& row : rows) {
      if (!store->insert_comment(row)) state.SkipWithError("insert failed");
    }
    written += static_cast<long>(rows.size());
  }
  report_rows(state, written);
}
// The count is fixed at three iterations, 3,000 rows, instead of letting the library repeat the
// run until it has measured long enough.
BENCHMARK(BM_StoreEveryStatementCommittingAlone)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same two statements per row through SQLite's C API, the JSON columns
// written beforehand: what the store's own work costs on top.
void BM_RawSqliteBatches(benchmark::State& state) {
  BenchDir dir("raw");
  auto opened = CommentStore::open(dir.path() / "session.db");  // the same schema
  sqlite3* db = nullptr;
  // A second connection to the file that the store has just created, so that the raw statements
  // meet the same tables.
  sqlite3_open((dir.path() / "session.db").c_str(), &db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* upsert = nullptr;
  // Both statements are prepared once and reused for every row, so parsing the SQL is not part of
  // the measured time.
  sqlite3_prepare_v2(db,
                     "INSERT OR REPLACE INTO comments (id, user_id, site_id, user_name_json, text_json, timestamp, "
                     "connection_id, is_visible, kind, avatar_url, badges_json, replaces_id, amount_text) VALUES "
                     "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                     -1, &insert, nullptr);
  // A user's first row inserts a count of 1 and each later one adds 1. After the first 1,000 rows
  // user-5 has 11, from rows 5, 102 and so on up to 975.
  sqlite3_prepare_v2(db,
                     "INSERT INTO users (site_id, user_id, display_name_json, avatar_url, badges_json, connection_id, "
                     "comment_count, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7) ON CONFLICT(site_id, user_id) "
                     "DO UPDATE SET display_name_json = excluded.display_name_json, avatar_url = excluded.avatar_url, "
                     "badges_json = excluded.badges_json, connection_id = excluded.connection_id, "
                     "comment_count = comment_count + 1, last_seen = excluded.last_seen",
                     -1, &upsert, nullptr);
  long written = 0;
  // Owns the JSON texts beside the row, because the statements are bound to these strings without
  // a copy.
  struct Prepared {
    CommentRecord row;
    std::string name_json, text_json;
  };
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Prepared> rows;
    for (auto& r : rows_from(written)) {
      Prepared p{r, *pc::to_json_text(r.user_name), *pc::to_json_text(r.text)};
      rows.push_back(std::move(p));
    }
    state.ResumeTiming();
    for (int b = 0; b < kBatchesPerIteration; ++b) {
      // One transaction per 50 rows, as in the store's batch benchmark: 20 commits in an
      // iteration.
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
        const auto& p = rows[i];
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. That holds
        // because rows outlives every step of the iteration, and each parameter is bound anew
        // before the next step.
        const auto text = [](sqlite3_stmt* s, int n, const std::string& v) {
          sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        };
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // comes before the bindings.
        sqlite3_reset(insert);
        text(insert, 1, p.row.id);
        text(insert, 2, p.row.user_id);
        text(insert, 3, p.row.site_id);
        text(insert, 4, p.name_json);
        text(insert, 5, p.text_json);
        sqlite3_bind_int64(insert, 6, p.row.timestamp);
        text(insert, 7, p.row.connection_id);
        sqlite3_bind_int64(insert, 8, 1);
        text(insert, 9, p.row.kind);
        // The nulls and the empty JSON array stand for the fields that rows_from leaves unset:
        // avatar, badges, replaced id and amount.
        sqlite3_bind_null(insert, 10);
        sqlite3_bind_text(insert, 11, "[]", 2, SQLITE_STATIC);
        sqlite3_bind_null(insert, 12);
        sqlite3_bind_null(insert, 13);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("raw insert failed");
        sqlite3_reset(upsert);
        text(upsert, 1, p.row.site_id);
        text(upsert, 2, p.row.user_id);
        text(upsert, 3, p.name_json);
        sqlite3_bind_null(upsert, 4);
        sqlite3_bind_text(upsert, 5, "[]", 2, SQLITE_STATIC);
        text(upsert, 6, p.row.connection_id);
        sqlite3_bind_int64(upsert, 7, p.row.timestamp);
        if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("raw upsert failed");
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    written += static_cast<long>(rows.size());
  }
  report_rows(state, written);
  // The statements go before the connection, since sqlite3_close refuses to close while one of
  // them is still open.
  sqlite3_finalize(insert);
  sqlite3_finalize(upsert);
  sqlite3_close(db);
}
BENCHMARK(BM_RawSqliteBatches)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- From the plugin's callback to the page ---------------------------------

long long monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Takes the send time out of every row id ("c<n>-<ns>") when the rows reach it.
class LatencyPage final : public PageSink {
 public:
  void emit(std::string_view event, const PageJson& payload) override {
    if (event != "comment-received") return;
    // Read once, before the parse and the lock, so all rows of one event share an arrival time and
    // their own parse is not counted in it.
    const long long now = monotonic_ns();
    // The rows arrive written; reading them back stands for the page's own parse.
    const nlohmann::json rows = payload.value();
    std::lock_guard lock(mutex_);
    for (const auto& row : rows) {
      const std::string& id = row["id"].get_ref<const std::string&>();
      // For the id "c12-5000" the dash is at index 3, the text from index 4 on is 5000, and an
      // arrival at 9000 gives a latency of 4000 ns.
      latencies_ns_.push_back(now - std::stoll(id.substr(id.find('-') + 1)));
    }
    changed_.notify_all();
  }
  // The count is the total since the page was made, as the list is never cleared. Rows that came
  // before the call count too, and false means that the limit ran out first.
  bool wait_for_rows(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return latencies_ns_.size() >= count; });
  }
  std::vector<long long> latencies() {
    std::lock_guard lock(mutex_);
    return latencies_ns_;
  }

 private:
  // Guards latencies_ns_, which emit fills while the benchmark's thread waits on it or copies it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long long> latencies_ns_;
};

// The folder is taken by value because the coroutine can run after the caller's temporary is gone.
// The two pointers must stay valid until the promise is set, which the caller ensures by waiting
// for it.
asio::awaitable<void> load_plugins(plx::core::PluginManager* plugins, fs::path folder,
                                   std::promise<std::size_t>* loaded) {
  auto scan = plugins->scan_and_load(std::move(folder));
  auto result = co_await std::move(scan);
  loaded->set_value(result.size());
}

void BM_PluginCallbackToPage(benchmark::State& state) {
  // 5,000 comments at 1,000 a second make about five seconds of sending in one iteration.
  constexpr int kConnections = 10;
  constexpr int kPerSecond = 1000;
  constexpr int kTotal = 5000;
  constexpr int kBatchSize = 5;
  BenchDir dir("latency");
  fs::create_directories(dir.path() / "plugins" / "source");
  const fs::path library = dir.path() / "plugins" / "source" / "plugin.so";
  fs::copy_file(plx::fixtures::fixture_path("plx_fixture_comment_source_v2"), library);
  // The temporary stream is closed at the end of this statement, so the manifest is complete on
  // disk before the scan reads it.
  std::ofstream(dir.path() / "plugins" / "source" / "plugin.json") << R"({"path":"plugin.so","id":"source"})";

  plx::platform::actor::ActorSystem system;
  auto page = std::make_shared<LatencyPage>();
  auto slot = std::make_shared<PageHandleSlot>();
  slot->put(page);
  auto store = std::make_shared<SharedCommentStore>(*CommentStore::open(dir.path() / "session.db"));
  plx::core::CoreActor core;
  auto comment_list = std::make_shared<CommentListEvents>();
  comment_list->open(page);
  // The callback and the connections are set while the core is still a local object; start_actor
  // then takes it over by move.
  core.set_ui_callback(make_page_callback(system.get_executor(), PageEventShared{slot, store,
                                                                                 std::make_shared<FirstCommentTracker>(),
                                                                                 make_blocking_pool(1), comment_list}));
  // The ids end in 1 to 10, padded to twelve digits. The fixture is told only how many connections
  // there are, so it has to send under these same ids.
  for (int i = 1; i <= kConnections; ++i) {
    core.connection_manager().insert(plx::core::Connection{
        .connection_id = *pc::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", i)), .site_id = "tube"});
  }
  auto address = system.start_actor(std::move(core));
  system.start();
  plx::core::PluginManager plugins(system);
  // The sink is set before the plugin is loaded, so that its comments have a core to go to.
  plugins.set_core(plx::core::make_core_sink(address));
  std::promise<std::size_t> loaded;
  asio::co_spawn(system.get_executor(), load_plugins(&plugins, dir.path() / "plugins", &loaded), asio::detached);
  if (loaded.get_future().get() != 1) state.SkipWithError("the fixture plugin did not load");

  // Opening a library that is already loaded gives a handle to the same instance, so these
  // functions drive the plugin that the manager loaded and not a second copy.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto send = reinterpret_cast<int (*)(int, int, int, int)>(dlsym(handle, "fixture_send_comments"));
  auto join = reinterpret_cast<int (*)()>(dlsym(handle, "fixture_join_comments"));

  long sent = 0;
  for (auto _ : state) {
    send(kConnections, kPerSecond, kTotal, kBatchSize);
    sent += join();
    // The total sent so far matches the page's running total. A wait that runs out is not reported
    // here but shows in the comparison of counts below.
    page->wait_for_rows(static_cast<std::size_t>(sent), std::chrono::seconds(30));
  }
  std::vector<long long> latencies = page->latencies();
  long stored = 0;
  // If the lock or the query fails, stored stays 0 and the comparison below reports it.
  if (auto guard = store->lock()) {
    auto count = (*guard)->database().prepare("SELECT COUNT(*) FROM comments");
    if (count && count->step().value_or(false)) stored = count->column_int64(0);
  }
  std::sort(latencies.begin(), latencies.end());
  // Takes the element at the rounded-down position: of 5,000 sorted latencies, 0.99 * 4999 gives
  // index 4949. Dividing by 1e6 turns nanoseconds into milliseconds. The check for an empty list
  // keeps size() - 1 from wrapping around.
  const auto at = [&](double q) {
    if (latencies.empty()) return 0.0;
    return static_cast<double>(latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]) / 1e6;
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = at(1.0);
  state.counters["rows_sent"] = static_cast<double>(sent);
  state.counters["rows_stored"] = static_cast<double>(stored);
  state.counters["rows_emitted"] = static_cast<double>(latencies.size());
  if (static_cast<long>(latencies.size()) != sent || stored != sent) state.SkipWithError("rows were lost");
  // The system is stopped and joined before the locals that its tasks use are destroyed.
  system.stop();
  system.join();
}
// A single iteration, since each one sends for seconds and every new run would set up the whole
// host again.
BENCHMARK(BM_PluginCallbackToPage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Warnings and errors of the flow on standard error, so that a lost row shows why.
  (void)plx::log::install(std::make_shared<plx::log::ConsoleConsumer>(), plx::log::Filter{plx::log::Level::warn});
  // Takes the library's own options, such as the benchmark filter, out of argc and argv.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
