#pragma once
// The session file: one SQLite database per recording, with the tables
// session_info, events, connections, comments and images, and the few store
// operations every reader and writer of such a file goes through.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plx/platform/sqlite/sqlite.hpp"

namespace plx::scribola {

using SessionDb = platform::sqlite::Database;
using StoreError = platform::sqlite::Error;
template <typename T>
using StoreResult = platform::sqlite::Result<T>;

inline constexpr std::string_view kSessionExtension = ".plxsession";

// session_info keys.
inline constexpr std::string_view kStartedAtKey = "started_at";
inline constexpr std::string_view kEndedAtKey = "ended_at";
inline constexpr std::string_view kRecordModeKey = "record_mode";
inline constexpr std::string_view kLabelKey = "label";

// One events row as read back.
struct EventRow {
  std::int64_t seq = 0;
  std::int64_t offset_ms = 0;
  std::string event_type;
  std::optional<std::string> connection_id;
  std::string raw_payload;

  friend bool operator==(const EventRow&, const EventRow&) = default;
};

// One stored image; also what an image download hands the recorder.
struct ImageRow {
  std::string url;
  std::string mime_type;
  std::vector<std::byte> data;

  friend bool operator==(const ImageRow&, const ImageRow&) = default;
};

enum class CreateFile { yes, no };

// Opens a session file for reading and writing and runs the schema batch
// (WAL journal, synchronous NORMAL, 5000 ms busy time-out, every table and
// index created when missing). With CreateFile::no a missing file is an
// error and nothing is created. A link at the path is refused, and the name
// is never taken as a "file:" URI. With a read limit (a file that may come
// from elsewhere), the connection is bounded as open_session_readonly's, and
// its schema checked as check_session_schema does before the batch writes
// anything. The recorder's own connection has no limit.
StoreResult<SessionDb> open_session_db(const std::filesystem::path& path, CreateFile create = CreateFile::yes,
                                       std::optional<std::chrono::milliseconds> read_limit = std::nullopt);

// How long the reads of one session file by the list, the search, a viewer
// command or a rename may go on, counted from the open: then SQLite stops
// them ("interrupted"). A damaged file may hold a query that never ends (a
// count over a page graph), and one such file must not hold up the others.
inline constexpr std::chrono::milliseconds kSessionReadLimit{30'000};
// The same for an export, which reads every row and writes it out.
inline constexpr std::chrono::milliseconds kExportReadLimit{600'000};

// The start of the refusal of a file whose b-trees are not sound.
inline constexpr std::string_view kDamagedFileText = "the file is damaged and refused";

// Opens an existing session file read-only with the 5000 ms busy time-out;
// never creates one. Links and URI names are refused as above. The file's
// schema is checked (check_session_schema) before anything else is read, no
// value may pass 64 MiB nor SQL text 1 MiB, its temporary files may not
// pass session_temp_file_limit, past which a statement fails with
// kDamagedFileText. Every statement still running
// once the read limit has passed since the open stops with "interrupted",
// and the open itself (the schema read and checked) once kSessionReadLimit
// has, whatever the read limit. `on_open` is handed the connection's
// stopper before anything is read, so a stop reaches the schema's reads too.
// An open past its limit fails with "interrupted", also where SQLite read on
// as if nothing had stopped it. Both limits count from `bounds.from`.
struct SessionOpenBounds {
  // The call, or the open of the first connection of the same read.
  std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now();
  // The open's own limit: the readers' unless a test means to reach it.
  std::chrono::milliseconds limit = kSessionReadLimit;
};
StoreResult<SessionDb> open_session_readonly(
    const std::filesystem::path& path, std::optional<std::chrono::milliseconds> read_limit = std::nullopt,
    const std::function<void(const platform::sqlite::Stopper&)>& on_open = {}, SessionOpenBounds bounds = {});

// What the temporary files of a bounded connection on `path` may hold: six
// times the bytes that the file and its log hold on disk (their holes left
// out, so a sparse file raises nothing), and `beyond` for what a small
// file's reads need besides.
inline constexpr std::int64_t kSessionTempFilesBeyond = std::int64_t{64} * 1024 * 1024;
platform::sqlite::TempFileLimit session_temp_file_limit(const std::filesystem::path& path,
                                                        std::int64_t beyond = kSessionTempFilesBeyond);

// SQLite's quick check of every page of the file, each read once: a b-tree
// damaged into a page graph (a child page listed twice), which a walk of
// the table would repeat without end, fails with kDamagedFileText and the
// first fault found. For a read of the whole file, before it begins.
StoreResult<void> check_session_pages(SessionDb& db);

// Fails unless every table of the file named as one of the recorder's
// (session_info, events, connections, comments, images, sqlite_sequence) is
// the recorder's own definition, compared as SQL tokens ("comments is not the
// table the recorder writes"), and unless every trigger, view or index on
// them is one the recorder makes ("comments holds a trigger the recorder does
// not make (t)"): whatever else a file brings there (a view, a virtual table,
// a generated column, a CHECK, a DEFAULT expression, a trigger, an
// expression index) runs the file author's code on a read or a write.
// Missing tables and indexes and unrelated tables are left alone.
StoreResult<void> check_session_schema(SessionDb& db);

// A second read-write connection on an existing session file, for its
// checkpoints: the 5000 ms busy time-out, no schema batch, and the file read
// once so that the connection knows its write-ahead log.
StoreResult<SessionDb> open_session_for_checkpoints(const std::filesystem::path& path);

StoreResult<std::optional<std::string>> get_session_info(SessionDb& db, std::string_view key);
StoreResult<void> set_session_info(SessionDb& db, std::string_view key, std::string_view value);

inline constexpr std::string_view kLabelNotTakenText = "ラベル変更失敗: 書き込んだラベルがセッションに反映されません";

// A rename's write of "label", read back under a savepoint: when the label
// does not read back (a session_info without its key's uniqueness keeps the
// older row first, a trigger drops the write), the write is undone and the
// answer is kLabelNotTakenText; a failed write answers the store's message.
std::expected<void, std::string> write_session_label(SessionDb& db, std::string_view label);
StoreResult<std::int64_t> count_comments(SessionDb& db);

// What a load may hold in all, as the heap holds it: each row read takes
// the blocks of its texts and bytes, and the vector its larger buffer
// before it grows, before anything is copied.
class LoadBudget {
 public:
  explicit LoadBudget(std::size_t bytes) : cap_(bytes), left_(bytes) {}
  // False, and nothing taken, when `bytes` is more than is left.
  bool take(std::size_t bytes);
  // What is no longer held (a buffer the rows have left).
  void give_back(std::size_t bytes);
  [[nodiscard]] bool exceeded() const { return exceeded_; }
  [[nodiscard]] std::size_t held() const { return cap_ - left_; }

 private:
  std::size_t cap_;
  std::size_t left_;
  bool exceeded_ = false;
};

// With a budget, a load that would take more than is left fails (SQLite's
// code for too big, "load limit reached") and the budget tells it: a damaged
// file may hold rows without end. An image also takes the room of its data
// URL. A file without an images table (an older one) has no images.
StoreResult<std::vector<EventRow>> load_events(SessionDb& db, LoadBudget* budget = nullptr);
StoreResult<std::vector<ImageRow>> load_images(SessionDb& db, LoadBudget* budget = nullptr);

// A session_info value read as a decimal 64-bit integer: an optional "+" or
// "-" and one or more digits, nothing else, within range.
std::optional<std::int64_t> parse_session_integer(std::string_view text);

// The integer of a result column; NULL or another storage class is an error
// (files written by the recorder always hold integers there).
StoreResult<std::int64_t> column_integer(const platform::sqlite::Statement& statement, int column);
// The text of a result column; NULL or another storage class is an error.
StoreResult<std::string> column_string(const platform::sqlite::Statement& statement, int column);
// The same where NULL is allowed (none).
StoreResult<std::optional<std::string>> column_optional_string(const platform::sqlite::Statement& statement,
                                                               int column);

}  // namespace plx::scribola
