#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plx/platform/sqlite/error.hpp"
#include "plx/platform/sqlite/statement.hpp"

struct sqlite3;

namespace plx::platform::sqlite {

namespace detail {
struct Interruption;
class TempLimitLayer;
}

// Stops a connection's statements from any thread: from `stop` on, every
// statement of the connection ends with "interrupted", also one already
// running. Harmless once the connection has closed; copies share the target.
class Stopper {
 public:
  Stopper() = default;
  void stop() const;

 private:
  friend class Database;
  explicit Stopper(std::weak_ptr<detail::Interruption> target) : target_(std::move(target)) {}
  std::weak_ptr<detail::Interruption> target_;
};

enum class OpenMode {
  read_write_create,  // created when missing
  read_write,         // must exist
  read_only,
};

// Whether a link at the path's own name is opened (the file it names) or
// refused. Links among the folders above it are followed either way.
enum class Links { follow, refuse };

// The most the temporary files of one connection (its sorts, temporary
// tables and indexes, statement journals) may hold at once. A write past it
// fails as a full disk does, and the statement with `refusal` as its text.
struct TempFileLimit {
  std::int64_t bytes = 0;
  std::string refusal;
};

// What a checkpoint found in the write-ahead log and copied back into the file.
struct WalFrames {
  int in_log = 0;
  int copied = 0;
};

// One SQLite connection, closed when the object goes. Not shared between
// threads without a lock of the owner's (SQLite's own mutex only keeps the
// connection sound, not a caller's sequence of statements).
class Database {
 public:
  static Result<Database> open(const std::filesystem::path& path, OpenMode mode = OpenMode::read_write_create,
                               std::chrono::milliseconds busy_timeout = std::chrono::milliseconds{0},
                               Links links = Links::follow, std::optional<TempFileLimit> temp_files = std::nullopt);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs SQL text of one or more statements without parameters (schema, pragmas).
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  [[nodiscard]] std::int64_t last_insert_rowid() const noexcept;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  [[nodiscard]] std::int64_t changes() const noexcept;
  [[nodiscard]] bool in_transaction() const noexcept;
  // The largest number of parameters one statement may hold.
  [[nodiscard]] int max_variables() const noexcept;
  // A PASSIVE checkpoint: copies as much of the write-ahead log back into the
  // file as no reader still needs, waiting for no other connection. The
  // connection must have read the file once, or it does not know the log yet.
  Result<WalFrames> checkpoint_passive();

  // From `deadline` on, every statement of the connection stops with SQLite's
  // "interrupted" (SQLITE_INTERRUPT), also one already running: a query over
  // a file of unknown origin may never end. SQLite's progress handler asks
  // the clock every hundred steps of its machine, and one watcher thread of
  // the process calls sqlite3_interrupt at the deadline and again every few
  // milliseconds after it until the connection closes, so work inside one
  // step (a count, a sort) stops too, as does a statement begun later. A
  // connection that a stopper has stopped stays stopped.
  void set_deadline(std::chrono::steady_clock::time_point deadline);
  // Whether the deadline has passed or a stopper has stopped the connection:
  // SQLite swallows an interrupt in some of its own reads (the statistics it
  // loads with the schema), which then end as if they were complete.
  [[nodiscard]] bool past_deadline() const;
  // What stops this connection from another thread (the deadline moved to
  // now), e.g. when the one who waits for a read gives up.
  [[nodiscard]] Stopper stopper();

  // The largest text or blob (a stored value, a whole row, a function's
  // result) and the largest SQL text (the file's schema included) that the
  // connection handles; more fails with SQLite's "string or blob too big"
  // or "statement too long".
  void set_size_limits(int value_bytes, int sql_bytes);

  [[nodiscard]] sqlite3* handle() const noexcept { return db_; }

 private:
  Database(sqlite3* db, std::unique_ptr<detail::TempLimitLayer> layer) noexcept;
  detail::Interruption& interruption();
  void close() noexcept;
  sqlite3* db_ = nullptr;
  // The file system layer that counts the connection's temporary files;
  // it outlives the connection.
  std::unique_ptr<detail::TempLimitLayer> temp_limit_;
  // The deadline and the handle as the progress handler, the watcher and the
  // stoppers see them; on the heap, so that it stays in place when the
  // connection is moved, and told of the close before it happens.
  std::shared_ptr<detail::Interruption> interruption_;
};

// The error of the connection's last call, as a value.
Error last_error(sqlite3* db, int rc);

}  // namespace plx::platform::sqlite
