#include "plx/platform/sqlite/database.hpp"

#include <sqlite3.h>

#include "temp_limit.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace plx::platform::sqlite {

namespace {

// SQLite's NOFOLLOW refuses a link anywhere in the path it is given, folders
// included. Only a link at the file's own name is to be refused, so the folder
// is handed over by its canonical path; when it cannot be resolved the path
// goes as it is and SQLite reports what it finds.
std::filesystem::path with_canonical_folder(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return path;
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::canonical(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), error);
  if (error) return path;
  return folder / name;
}

using Clock = std::chrono::steady_clock;

// Steps of SQLite's machine between two looks at the clock: often enough to
// stop a runaway query soon after its deadline, also one whose every row runs
// a costly expression (a scan takes a handful of steps per row), rarely
// enough that a read of many rows does not notice it.
constexpr int kStepsPerDeadlineCheck = 100;

// How often a connection past its deadline is interrupted again: SQLite
// clears the flag when a statement starts with none running, so one begun
// after the deadline needs another.
constexpr std::chrono::milliseconds kInterruptAgain{10};

}  // namespace

namespace detail {

// The deadline of one connection and its handle, shared by the connection,
// the watcher and the stoppers; the handle is cleared under the lock before
// the connection closes, so nobody interrupts a closed handle.
struct Interruption {
  explicit Interruption(sqlite3* db) : db(db) {}

  bool past(Clock::time_point now) const { return now.time_since_epoch().count() >= deadline.load(); }
  // False once the connection has closed.
  bool interrupt() {
    std::lock_guard lock(mutex);
    if (db == nullptr) return false;
    sqlite3_interrupt(db);
    return true;
  }
  void closing() {
    std::lock_guard lock(mutex);
    db = nullptr;
  }

  std::mutex mutex;
  sqlite3* db;
  std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> watched{false};
};

namespace {

int past_deadline(void* interruption) { return static_cast<const Interruption*>(interruption)->past(Clock::now()) ? 1 : 0; }

// One thread for the process: interrupts each watched connection at its
// deadline and again every few milliseconds after it, until it closes.
class Watcher {
 public:
  static Watcher& instance() {
    // Never destroyed: connections may close during the process's exit.
    static Watcher* const watcher = new Watcher;
    return *watcher;
  }

  void watch(const std::shared_ptr<Interruption>& interruption) {
    if (interruption->watched.exchange(true)) {
      std::lock_guard lock(mutex_);
      changed_.notify_one();  // an earlier deadline
      return;
    }
    std::lock_guard lock(mutex_);
    watched_.push_back(interruption);
    changed_.notify_one();
  }

 private:
  Watcher() { std::thread([this] { run(); }).detach(); }

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      std::erase_if(watched_, [&](const std::weak_ptr<Interruption>& weak) {
        const auto interruption = weak.lock();
        if (!interruption) return true;
        if (!interruption->past(now)) {
          next = std::min(next, Clock::time_point(Clock::duration(interruption->deadline.load())));
          return false;
        }
        if (!interruption->interrupt()) return true;
        next = std::min(next, now + kInterruptAgain);
        return false;
      });
      if (next == Clock::time_point::max()) changed_.wait(lock);
      else changed_.wait_until(lock, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::weak_ptr<Interruption>> watched_;
};

// A connection once stopped stays stopped: a later deadline does not undo it.
void stop_at(const std::shared_ptr<Interruption>& interruption, Clock::time_point deadline) {
  constexpr Clock::rep kStopped = Clock::time_point::min().time_since_epoch().count();
  Clock::rep now_set = interruption->deadline.load();
  while (now_set != kStopped &&
         !interruption->deadline.compare_exchange_weak(now_set, deadline.time_since_epoch().count())) {
  }
  if (interruption->past(Clock::now())) interruption->interrupt();
  Watcher::instance().watch(interruption);
}

}  // namespace

}  // namespace detail

void Stopper::stop() const {
  if (auto target = target_.lock()) detail::stop_at(target, Clock::time_point::min());
}

bool Error::busy() const noexcept { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
bool Error::interrupted() const noexcept { return code == SQLITE_INTERRUPT; }

namespace {

// The error of a failed call with SQLite's message for it (nullptr: the
// code's own text), unless the failure is the temporary file limit's or an
// interrupt: an interrupt that ends the reading of the schema leaves the
// message of what that reading had found so far, and the statement was
// stopped all the same.
Error error_of(sqlite3* db, int rc, const char* message) {
  if (auto refusal = detail::TempLimitLayer::refusal_of(db, rc)) return Error{rc & 0xff, std::move(*refusal)};
  if ((rc & 0xff) == SQLITE_INTERRUPT) return Error{SQLITE_INTERRUPT, sqlite3_errstr(SQLITE_INTERRUPT)};
  return Error{rc & 0xff, message != nullptr ? message : sqlite3_errstr(rc)};
}

}  // namespace

Error last_error(sqlite3* db, int rc) { return error_of(db, rc, db != nullptr ? sqlite3_errmsg(db) : nullptr); }

Result<Database> Database::open(const std::filesystem::path& path, OpenMode mode,
                                std::chrono::milliseconds busy_timeout, Links links,
                                std::optional<TempFileLimit> temp_files) {
  int flags = SQLITE_OPEN_NOMUTEX;
  if (links == Links::refuse) flags |= SQLITE_OPEN_NOFOLLOW;
  switch (mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
  }
  const std::filesystem::path target = links == Links::refuse ? with_canonical_folder(path) : path;
  std::unique_ptr<detail::TempLimitLayer> layer;
  if (temp_files) {
    layer = detail::TempLimitLayer::make(temp_files->bytes, std::move(temp_files->refusal));
    if (!layer) return std::unexpected(Error{SQLITE_ERROR, "the temporary file limit could not be set"});
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(target.c_str(), &db, flags, layer ? layer->name() : nullptr);
  if (rc != SQLITE_OK) {
    Error error = last_error(db, rc);
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 0);
  if (busy_timeout.count() > 0) sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  return Database(db, std::move(layer));
}

Database::Database(sqlite3* db, std::unique_ptr<detail::TempLimitLayer> layer) noexcept
    : db_(db), temp_limit_(std::move(layer)) {}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      temp_limit_(std::move(other.temp_limit_)),
      interruption_(std::move(other.interruption_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    temp_limit_ = std::move(other.temp_limit_);
    interruption_ = std::move(other.interruption_);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() noexcept {
  if (interruption_) interruption_->closing();
  interruption_.reset();
  if (db_ == nullptr) return;
  sqlite3* db = std::exchange(db_, nullptr);
  // A statement still open keeps the connection, and with it its layer,
  // until it is finalized: then the layer is left registered for good.
  if (sqlite3_close(db) == SQLITE_OK) {
    temp_limit_.reset();
    return;
  }
  sqlite3_close_v2(db);
  (void)temp_limit_.release();
}

detail::Interruption& Database::interruption() {
  if (!interruption_) {
    interruption_ = std::make_shared<detail::Interruption>(db_);
    sqlite3_progress_handler(db_, kStepsPerDeadlineCheck, detail::past_deadline, interruption_.get());
  }
  return *interruption_;
}

Result<void> Database::exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error = error_of(db_, rc, message);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(db_, rc));
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }
std::int64_t Database::changes() const noexcept { return sqlite3_changes64(db_); }
bool Database::in_transaction() const noexcept { return sqlite3_get_autocommit(db_) == 0; }
int Database::max_variables() const noexcept { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }

Result<WalFrames> Database::checkpoint_passive() {
  WalFrames frames;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames.in_log, &frames.copied);
  if (rc != SQLITE_OK) return std::unexpected(last_error(db_, rc));
  return frames;
}

void Database::set_deadline(std::chrono::steady_clock::time_point deadline) {
  interruption();
  detail::stop_at(interruption_, deadline);
}

bool Database::past_deadline() const { return interruption_ && interruption_->past(Clock::now()); }

Stopper Database::stopper() {
  interruption();
  return Stopper(interruption_);
}

void Database::set_size_limits(int value_bytes, int sql_bytes) {
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, value_bytes);
  sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, sql_bytes);
}

}  // namespace plx::platform::sqlite
