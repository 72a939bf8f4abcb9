// The pipeline as the program starts it: init_logger fills the process-wide
// store and consumer once, so every test here shares one logs.db.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "log_test_support.hpp"
#include "plx/fixtures/arrival_wait.hpp"
#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/logger.hpp"
#include "plx/logging/log.hpp"

namespace {

using namespace plx::log_core;
using namespace std::chrono_literals;
using plx::fixtures::kArrivalWait;
using plx::log::Level;
using plx::log_core::testing::Reader;
using plx::log_core::testing::TempDir;
using ::testing::ElementsAre;

// Runs init_logger once, before the first test, because a second call in the same process is
// refused. The outcome and the printed text are kept in statics, so that a test can assert on them
// later.
class LoggerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    init_result = init_logger(file(), "0.8.19");
    init_stdout = ::testing::internal::GetCapturedStdout();
  }
  static std::filesystem::path file() { return dir().path() / "logs.db"; }
  // Built on first use and destroyed at process exit, so the folder with logs.db outlives every
  // test that reads it.
  static TempDir& dir() {
    static TempDir d;
    return d;
  }
  static inline std::expected<void, std::string> init_result;
  static inline std::string init_stdout;
};

// Registration has to happen before the tests are run, which the initialization of a
// namespace-scope variable ensures. GoogleTest takes ownership of the environment, so it must not
// be deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

// Values of one column of the rows with this message, oldest first.
std::vector<std::string> stored(const std::string& column, const std::string& message) {
  // Records reach the file through a queue; without the flush, the separate connection below could
  // read before they are written.
  EXPECT_TRUE(flush_logger(kArrivalWait));
  Reader reader(LoggerEnvironment::file());
  // The column is spliced into the SQL text, so callers can pass whole expressions such as
  // quote(span_id); the message is bound as a value. Ordering by rowid gives insertion order even
  // where timestamps are equal.
  auto st = reader.db().prepare("SELECT " + column + " FROM logs WHERE message = ?1 ORDER BY rowid");
  std::vector<std::string> out;
  if (!st || !st->bind(1, message)) return out;
  while (st->step().value_or(false)) out.push_back(st->is_null(0) ? "NULL" : std::string(st->column_text(0)));
  return out;
}

TEST(Logger, StartsOnceWithItsStore) {
  ASSERT_TRUE(LoggerEnvironment::init_result.has_value()) << LoggerEnvironment::init_result.error();
  EXPECT_EQ(LoggerEnvironment::init_stdout, "plx-logger initialized with log level: info\n");
  const auto first = global_storage();
  TempDir other;
  // The refused call must leave everything as it was: the handle stays the same, and the next
  // record still lands in the first file with version 0.8.19, not 9.9.9.
  const auto again = init_logger(other.path() / "logs.db", "9.9.9");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Storage already initialized");
  EXPECT_EQ(global_storage(), first);
  PLX_INFO("plx::main", "still the first store");
  EXPECT_THAT(stored("plx_version", "still the first store"), ElementsAre("0.8.19"));
}

TEST(Logger, RecordsPlxTargetsAtInfoAndAbove) {
  struct Case {
    Level level;
    const char* target;
    bool recorded;
  };
  // The target is matched by the bare prefix "plx", so "plxtool" passes without a "::". Both
  // conditions must hold: an error from "other" is dropped just like a debug record from
  // plx::main.
  const Case cases[] = {
      {Level::info, "plx::main", true},   {Level::warn, "plx::main", true},   {Level::error, "plx::core", true},
      {Level::debug, "plx::main", false}, {Level::trace, "plx::main", false}, {Level::info, "plxtool", true},
      {Level::info, "plx", true},         {Level::info, "hyper::client", false}, {Level::error, "other", false},
  };
  for (const Case& c : cases) {
    // Target and level are part of the text, as in "filter plx::main info", so each case finds
    // only its own row in the shared store.
    const std::string message = std::string("filter ") + c.target + " " + std::string(plx::log::level_name(c.level));
    PLX_LOG(c.level, c.target, plx::log::verbatim(message));
    EXPECT_EQ(stored("level", message).size(), c.recorded ? 1u : 0u) << message;
  }
}

TEST(Logger, RecordsCarryTheSpanTheyHappenIn) {
  const std::uint64_t below_52_bits = std::uint64_t{1} << 52;
  std::string outer_id;
  {
    plx::log::Span outer(Level::info, "plx::outer", "outer");
    PLX_INFO("plx::test", "in outer");
    PLX_INFO("plx::test", "in outer");
    {
      // The target filter applies to spans as well: this one is not recorded, so the parent of
      // "inner" is expected to be "outer", the nearest span that passed.
      plx::log::Span library(Level::info, "tokio::task", "library");
      plx::log::Span inner(Level::info, "plx::x", "inner");
      plx::log::Span chatty(Level::debug, "plx::x", "chatty");  // filtered out: does not exist
      PLX_INFO("plx::test", "in inner");
      PLX_INFO("plx::test", "no span", plx::log::no_parent);
    }
    // Declared outside the block so that the reference outlives the span it names.
    plx::log::SpanRef closed;
    {
      plx::log::Span gone(Level::info, "plx::x", "gone");
      closed = gone.ref();
    }
    // A closed parent leaves the span columns NULL; the record does not fall back to "outer",
    // although that span is still open here.
    PLX_INFO("plx::test", "closed parent", plx::log::parent(closed));
    PLX_INFO("plx::test", "explicit parent", plx::log::parent(outer));
  }
  const auto outer_ids = stored("span_id", "in outer");
  ASSERT_EQ(outer_ids.size(), 2u);
  EXPECT_EQ(outer_ids[0], outer_ids[1]);
  EXPECT_LT(std::stoull(outer_ids[0]), below_52_bits);
  // In SQL, joining text with NULL gives NULL, so quote() turns the missing parent into the word
  // NULL and keeps the span name visible.
  EXPECT_THAT(stored("span_name || ' ' || quote(parent_span_id)", "in outer"), ElementsAre("outer NULL", "outer NULL"));
  const auto inner = stored("span_name || ' ' || parent_span_id", "in inner");
  EXPECT_THAT(inner, ElementsAre("inner " + outer_ids[0]));
  EXPECT_THAT(stored("quote(span_id) || quote(span_name)", "no span"), ElementsAre("NULLNULL"));
  EXPECT_THAT(stored("quote(span_id)", "closed parent"), ElementsAre("NULL"));
  EXPECT_THAT(stored("span_id", "explicit parent"), ElementsAre(outer_ids[0]));
}

TEST(Logger, ErrorRecordsStoreTheirStack) {
  PLX_ERROR("plx::test", "went wrong", plx::log::field("code", 7));
  PLX_WARN("plx::test", "almost wrong");
  const auto stacks = stored("stacktrace", "went wrong");
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_THAT(stacks[0], ::testing::StartsWith("[{"));
  // GoogleTest derives a class name from suite and test name, so this text appears in the stack
  // only if the frames carry symbol names and reach the calling test. Renaming the test means
  // changing this string too.
  EXPECT_THAT(stacks[0], ::testing::HasSubstr("Logger_ErrorRecordsStoreTheirStack"));
  EXPECT_THAT(stored("context", "went wrong"), ElementsAre(R"({"code":7})"));
  EXPECT_THAT(stored("quote(stacktrace)", "almost wrong"), ElementsAre("NULL"));
}

// Last: the orderly end closes the pipeline for the rest of the process.
TEST(Logger, ShutdownWritesWhatWasQueuedAndRefusesLaterRecords) {
  // Nothing flushes between these records and the shutdown, so the count of 300 further down shows
  // that shutdown_logger itself drains the queue.
  for (int i = 0; i < 300; ++i) PLX_INFO("plx::test", "before the end");
  EXPECT_TRUE(shutdown_logger(kArrivalWait));
  // The store is closed: its write-ahead log is folded back and removed.
  const std::filesystem::path file = LoggerEnvironment::file();
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
  // The handle stays usable after the close: the insert returns an error value.
  const auto refused = global_storage()->storage.insert_log(plx::log_core::testing::sample_entry("late"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the log store is closed");
  // Opened only after the checks for -wal and -shm, since SQLite may create both files again once
  // a connection reads a database in WAL mode.
  Reader reader(file);
  EXPECT_EQ(reader.one("SELECT COUNT(*) FROM logs WHERE message = 'before the end'"), "300");
  ::testing::internal::CaptureStderr();
  // A late record does not fail its caller; it is dropped with one line on stderr. The comparison
  // is exact, so any further output would fail the test.
  PLX_INFO("plx::test", "after the end");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "plx-log-core: log channel unavailable, dropping entry: sending on a closed channel\n");
}

}  // namespace
