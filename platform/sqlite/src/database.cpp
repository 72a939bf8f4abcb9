#include "plx/platform/sqlite/database.hpp"

#include <sqlite3.h>

#include <system_error>
#include <utility>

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

// Steps of SQLite's machine between two looks at the clock: often enough to
// stop a runaway query soon after its deadline, also one whose every row runs
// a costly expression (a scan takes a handful of steps per row), rarely
// enough that a read of many rows does not notice it.
constexpr int kStepsPerDeadlineCheck = 100;

int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() >= *static_cast<const std::chrono::steady_clock::time_point*>(deadline) ? 1
                                                                                                                 : 0;
}

}  // namespace

bool Error::busy() const noexcept { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
bool Error::interrupted() const noexcept { return code == SQLITE_INTERRUPT; }

Error last_error(sqlite3* db, int rc) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{rc & 0xff, text != nullptr ? text : sqlite3_errstr(rc)};
}

Result<Database> Database::open(const std::filesystem::path& path, OpenMode mode,
                                std::chrono::milliseconds busy_timeout, Links links) {
  int flags = SQLITE_OPEN_NOMUTEX;
  if (links == Links::refuse) flags |= SQLITE_OPEN_NOFOLLOW;
  switch (mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
  }
  const std::filesystem::path target = links == Links::refuse ? with_canonical_folder(path) : path;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = last_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 0);
  if (busy_timeout.count() > 0) sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  return Database(db);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), deadline_(std::move(other.deadline_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    deadline_ = std::move(other.deadline_);
  }
  return *this;
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void> Database::exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error{rc & 0xff, message != nullptr ? message : sqlite3_errstr(rc)};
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
  if (!deadline_) deadline_ = std::make_unique<std::chrono::steady_clock::time_point>();
  *deadline_ = deadline;
  sqlite3_progress_handler(db_, kStepsPerDeadlineCheck, past_deadline, deadline_.get());
}

}  // namespace plx::platform::sqlite
