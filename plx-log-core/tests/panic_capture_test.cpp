// Panic capture with the process-wide store filled and a consumer that keeps
// the events, as at the program's start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "log_test_support.hpp"
#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/panic_capture.hpp"
#include "plx/log_schema/log_json.hpp"
#include "plx/logging/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plx::log_core;
using plx::log_core::testing::sample_entry;
using plx::log_core::testing::TempDir;
using ::testing::HasSubstr;

// Owns its strings, so a test can examine it after on_event has returned.
struct SeenEvent {
  plx::log::Level level;
  std::string target;
  std::string message;
  std::map<std::string, std::string> fields;
};

class KeepingConsumer final : public plx::log::Consumer {
 public:
  void on_event(const plx::log::Event& event) override {
    SeenEvent seen{event.level, std::string(event.target), {}, {}};
    for (const auto& f : event.fields) {
      std::string text;
      // A value that is neither a std::string nor Rendered leaves the text empty, but its field is
      // still recorded under its name.
      if (const auto* s = std::get_if<std::string>(&f.value)) text = *s;
      if (const auto* r = std::get_if<plx::log::Rendered>(&f.value)) text = r->text;
      // The first non-empty "message" becomes the message. A further one lands in `fields`, where
      // a repeated name keeps its last value.
      if (f.name == "message" && seen.message.empty()) {
        seen.message = text;
      } else {
        seen.fields[f.name] = text;
      }
    }
    // The copy is built before locking, so the mutex covers only the append.
    std::lock_guard guard(mutex);
    events.push_back(std::move(seen));
  }
  std::vector<SeenEvent> take() {
    std::lock_guard guard(mutex);
    // Emptying the list under the same lock means an event is handed out by one take() only.
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<SeenEvent> events;
};

class PanicEnvironment : public ::testing::Environment {
 public:
  // Runs once, before the first test. The store is published before the consumer is installed, and
  // a failed ASSERT leaves the remaining steps undone.
  void SetUp() override {
    auto opened = LogStorage::open(dir().path() / "logs.db");
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(publish_global_storage(std::move(*opened)).has_value());
    ASSERT_TRUE(plx::log::install(consumer(), plx::log::Filter{plx::log::Level::info}).has_value());
  }
  // Function-local static, so the folder is created on first use and outlives every test that
  // works with the store inside it.
  static TempDir& dir() {
    static TempDir d;
    return d;
  }
  static std::shared_ptr<KeepingConsumer> consumer() {
    static auto c = std::make_shared<KeepingConsumer>();
    return c;
  }
};

// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PanicEnvironment);

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panic_log_ = folder_.path() / "panic.log";
    // The consumer is shared by the whole process. Events left by an earlier test would break the
    // exact counts checked below.
    PanicEnvironment::consumer()->take();
  }
  // The stored record with this message, if any.
  std::optional<plx::log_schema::LogEntry> stored(const std::string& message) {
    // Locks the store for the query, so the tests call this only after giving up their own hold on
    // it.
    auto storage = global_storage();
    std::lock_guard guard(storage->lock);
    auto st = storage->storage.database().prepare(std::string("SELECT ") + std::string(log_read_list) +
                                                   " FROM logs WHERE message = ?1");
    // A failed prepare, bind or step gives nullopt, the same as a missing row.
    if (!st || !st->bind(1, message) || !st->step().value_or(false)) return std::nullopt;
    auto entry = map_log_row(*st);
    return entry ? std::optional(*entry) : std::nullopt;
  }
  // A file that cannot be opened reads as an empty string.
  std::string file_content() {
    std::ifstream in(panic_log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the next call reads it. Earlier content is replaced.
  void write_file(std::string_view content) { std::ofstream(panic_log_, std::ios::binary) << content; }

  TempDir folder_;
  fs::path panic_log_;
};

TEST_F(PanicTest, WithTheStoreFreeThePanicIsStoredAsItsRow) {
  write_panic_entry({"boom-free", "src/x.cpp", 41, 9}, "0.8.19", panic_log_);
  // The row went into the store, so the fallback file must not appear.
  EXPECT_FALSE(fs::exists(panic_log_));
  const auto entry = stored("panic: boom-free");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->level, plx::log_schema::LogLevel::error);
  // File, line and column come back as passed in, with "plx::panic" added as the fourth part.
  EXPECT_EQ(entry->source, (plx::log_schema::SourceLocation{"src/x.cpp", 41, 9, "plx::panic"}));
  EXPECT_EQ(entry->context, (nlohmann::json{{"panic", true}}));
  EXPECT_TRUE(entry->stacktrace.has_value());
  EXPECT_EQ(entry->system_info.plx_version, "0.8.19");
  EXPECT_EQ(entry->system_info.platform, "linux");
  EXPECT_FALSE(entry->span_id.has_value());

  // Without a payload text the message is a fixed sentence and has no "panic: " prefix.
  write_panic_entry({std::nullopt, "src/x.cpp", 1, 1}, "0.8.19", panic_log_);
  EXPECT_TRUE(stored("panic occurred (non-string payload)").has_value());
}

TEST_F(PanicTest, WhileAnyoneHoldsTheStoreThePanicGoesToPanicLogWithoutWaiting) {
  auto storage = global_storage();
  // The first run holds the store on the panicking thread itself, the second on another thread.
  // Waiting for the lock would hang both: here the lock is released only after the two writes have
  // returned.
  for (const bool other_thread : {false, true}) {
    std::unique_lock<StoreLock> held;
    std::thread holder;
    // Only the other thread's run takes `release`: taken before the store lock
    // on this thread it would be the reverse of the holder's order.
    std::mutex release;
    std::unique_lock<std::mutex> keep(release, std::defer_lock);
    std::promise<void> taken;
    if (other_thread) {
      keep.lock();
      holder = std::thread([&] {
        std::lock_guard guard(storage->lock);
        taken.set_value();
        // Parks the holder with the store locked until this test unlocks `release`, after both
        // writes.
        std::lock_guard wait(release);
      });
      // Without this wait the writes could run before the holder has the store, and the panic
      // would be stored as a row.
      taken.get_future().wait();
    } else {
      held = std::unique_lock(storage->lock);
    }
    write_panic_entry({"first", "a.cpp", 1, 2}, "0.8.19", panic_log_);
    write_panic_entry({"second", "b.cpp", 3, 4}, "0.8.19", panic_log_);
    // Must come before the join: the holder ends only once it has obtained `release`.
    if (keep.owns_lock()) keep.unlock();
    if (holder.joinable()) holder.join();
    if (held.owns_lock()) held.unlock();

    const std::string content = file_content();
    auto entry = plx::log_schema::log_entry_from_json(content);
    ASSERT_TRUE(entry.has_value()) << content;
    // The second panic replaces the first, so the file holds one record and not a list.
    EXPECT_EQ(entry->message, "panic: second");
    // Serialising the parsed entry must give back the same bytes, which also rules out a trailing
    // newline.
    EXPECT_EQ(plx::log_schema::log_entry_to_json(*entry), content);
    EXPECT_FALSE(stored("panic: first").has_value());
    fs::remove(panic_log_);
  }
}

TEST_F(PanicTest, ALeftPanicLogIsStoredWithItsOwnIdAndDeleted) {
  auto entry = sample_entry("5f7b2a86-3c1d-4e8a-9b0f-1a2b3c4d5e6f", 1234, "panic: earlier");
  entry.level = plx::log_schema::LogLevel::error;
  write_file(plx::log_schema::log_entry_to_json(entry));
  EXPECT_TRUE(import_panic_log(panic_log_));
  EXPECT_FALSE(fs::exists(panic_log_));
  // Compares the whole entry, so the id from the file has to survive the import.
  EXPECT_EQ(stored("panic: earlier"), entry);
  EXPECT_TRUE(PanicEnvironment::consumer()->take().empty());

  // The same record again: the store refuses it and the file stays.
  write_file(plx::log_schema::log_entry_to_json(entry));
  EXPECT_FALSE(import_panic_log(panic_log_));
  EXPECT_TRUE(fs::exists(panic_log_));
  // The duplicate id is reported as one error event, and keeping the file means the record is not
  // lost.
  const auto events = PanicEnvironment::consumer()->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, plx::log::Level::error);
  EXPECT_EQ(events[0].target, "plx::panic");
  EXPECT_EQ(events[0].message, "panic.log の SQLite への書き込みに失敗しました");
  EXPECT_EQ(events[0].fields.at("path"), panic_log_.string());
  EXPECT_THAT(events[0].fields.at("error"), HasSubstr("UNIQUE constraint failed: logs.id"));
}

TEST_F(PanicTest, ADamagedPanicLogIsDeletedWithAWarningShowingItsContent) {
  const std::string record = plx::log_schema::log_entry_to_json(sample_entry("d1"));
  struct Case {
    const char* name;
    std::string content;
    std::string shown;
  };
  // The second case is a complete record plus one extra byte, so trailing text alone makes a file
  // damaged. In the third, the byte FF is shown as EF BF BD, the UTF-8 form of U+FFFD.
  const Case cases[] = {
      {"empty", "", ""},
      {"text after the record", record + "x", record + "x"},
      {"bad bytes", "{\"id\":\"\xff\"", "{\"id\":\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    write_file(c.content);
    EXPECT_FALSE(import_panic_log(panic_log_)) << c.name;
    EXPECT_FALSE(fs::exists(panic_log_)) << c.name;
    const auto events = PanicEnvironment::consumer()->take();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].level, plx::log::Level::warn);
    EXPECT_EQ(events[0].message, "panic.log のデシリアライズに失敗しました。破損ファイルを削除します");
    EXPECT_EQ(events[0].fields.at("raw_content"), c.shown) << c.name;
    EXPECT_FALSE(events[0].fields.at("error").empty());
  }
  EXPECT_FALSE(stored("message").has_value());
}

TEST_F(PanicTest, NoPanicLogIsNothingAndAnUnreadableOneStays) {
  // A missing file is the ordinary case: the result is false, but no event is raised.
  EXPECT_FALSE(import_panic_log(panic_log_));
  EXPECT_TRUE(PanicEnvironment::consumer()->take().empty());

  // A directory at the path exists but cannot be read as a file, which forces a read error without
  // relying on permissions.
  fs::create_directory(panic_log_);
  EXPECT_FALSE(import_panic_log(panic_log_));
  EXPECT_TRUE(fs::exists(panic_log_));
  const auto events = PanicEnvironment::consumer()->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "panic.log の読み込みに失敗しました");
  EXPECT_EQ(events[0].fields.at("error"), "Is a directory");
}

}  // namespace
