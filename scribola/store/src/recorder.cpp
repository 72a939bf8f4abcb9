/*
 * Records a session into one SQLite file. start_session opens the file and writes its session
 * info; the push functions and connection handlers queue events and comments in memory;
 * flush_batch writes both queues in one transaction and asks for a checkpoint; stop_session
 * flushes, writes the end time and closes the file. Connection rows and images skip the queues and
 * are written at once. Offsets count milliseconds from started_at_ms_, which start_session sets.
 * With no session open, the pushes and handlers do nothing.
 */
#include "plx/scribola/store/recorder.hpp"

#include <chrono>
#include <ctime>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include <plx/logging/log.hpp>

#include "plx/scribola/store/text.hpp"

namespace plx::scribola {

namespace fs = std::filesystem;
namespace sq = platform::sqlite;
using log::field;

namespace {

constexpr std::string_view kTarget = "plx::scribola";

// Covers path separators, the other characters Windows refuses in file names, and control bytes
// below 0x20. Bytes from 0x80 up pass, so UTF-8 labels keep their letters.
bool forbidden_in_file_name(unsigned char c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return c < 0x20;
  }
}

// Keeps the message and drops the code, as the recorder's own results carry errors as plain text.
std::unexpected<std::string> failure(const StoreError& error) { return std::unexpected(error.message); }

// With checkpoints on their own thread, SQLite's own (inside the commit that
// fills the log past this many pages, 512 MiB) only runs should they stop
// keeping up. The limit must stay above the log of one flush: a second of
// 150,000 comments is about 150 MB, and at 128 MiB every such commit copied
// its whole log back into the file itself, under the recorder lock.
constexpr std::string_view kWalLimitPragma = "PRAGMA wal_autocheckpoint=131072";

// The pending rows' texts are bound where they lie: the flush's statements
// are finalized before the rows are cleared, and copying each text first
// cost about a fifth of the comment rows' insert.
sq::Unowned in_place(const std::string& text) { return sq::Unowned{text}; }

// The statement is used again for each event, and SQLite refuses new bindings on one that has run
// and was not reset, so the reset comes first.
StoreResult<void> insert_event(sq::Statement& statement, const PendingEvent& event) {
  statement.reset();
  const auto connection_id = event.connection_id ? std::optional(in_place(*event.connection_id)) : std::nullopt;
  if (auto bound =
          statement.bind_all(event.offset_ms, in_place(event.event_type), connection_id, in_place(event.raw_payload));
      !bound) {
    return bound;
  }
  return statement.run();
}

// Every run of an insert costs about as much again as its row (the start of
// the statement, and the AUTOINCREMENT counter read from sqlite_sequence and
// written back), so comment rows go in many to a statement: 50 rows are 500
// parameters, within the 999 of SQLite's smallest limit.
constexpr std::size_t kCommentsPerStatement = 50;
// Must match the column list and the question marks in comment_insert_sql and the values bound per
// row in insert_comment_rows.
constexpr int kCommentColumns = 10;

// Needs at least one row, since VALUES with nothing after it is no valid SQL. OR IGNORE drops just
// the row whose message_id is already in the table, and the other rows of the statement still go
// in.
std::string comment_insert_sql(std::size_t rows) {
  std::string sql =
      "INSERT OR IGNORE INTO comments (event_seq, message_id, connection_id, service, sender_id, sender_name, "
      "body, kind, platform_ts, offset_ms) VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  }
  return sql;
}

// One run of a statement from `comment_insert_sql(rows.size())`.
StoreResult<void> insert_comment_rows(sq::Statement& statement, std::span<const PendingComment> rows) {
  statement.reset();
  // SQLite numbers plain "?" parameters from 1 across the whole statement: the first row takes 1
  // to 10, the second 11 to 20, the fiftieth 491 to 500.
  int first = 1;
  for (const auto& c : rows) {
    if (auto bound = statement.bind_all_at(first, c.event_seq, in_place(c.message_id), in_place(c.connection_id),
                                           in_place(c.service), in_place(c.sender_id), in_place(c.sender_name),
                                           in_place(c.body), in_place(c.kind), c.platform_ts, c.offset_ms);
        !bound) {
      return bound;
    }
    first += kCommentColumns;
  }
  return statement.run();
}

// Inserts the comments in order (a message id already in the file is skipped,
// its id used up as with one statement per row) and gives the rows inserted.
StoreResult<std::int64_t> insert_comments(SessionDb& db, std::span<const PendingComment> comments) {
  std::int64_t inserted = 0;
  // Rounds down to full statements: 120 comments give whole = 100, written in two runs of 50, and
  // the other 20 go into the shorter statement below.
  const std::size_t whole = comments.size() - comments.size() % kCommentsPerStatement;
  if (whole > 0) {
    auto statement = db.prepare(comment_insert_sql(kCommentsPerStatement));
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (std::size_t i = 0; i < whole; i += kCommentsPerStatement) {
      if (auto written = insert_comment_rows(*statement, comments.subspan(i, kCommentsPerStatement)); !written) {
        return std::unexpected(std::move(written.error()));
      }
      // Read after every run, because SQLite's count covers the latest insert only. Rows skipped
      // by OR IGNORE are not in it.
      inserted += db.changes();
    }
  }
  // With fewer than 50 comments whole is 0 and this part writes them all; with none, neither part
  // runs and the result is 0.
  if (whole < comments.size()) {
    const auto rest = comments.subspan(whole);
    auto statement = db.prepare(comment_insert_sql(rest.size()));
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto written = insert_comment_rows(*statement, rest); !written) {
      return std::unexpected(std::move(written.error()));
    }
    inserted += db.changes();
  }
  return inserted;
}

// Runs one statement of bound values in autocommit mode.
template <typename... Values>
StoreResult<void> run_statement(SessionDb& db, std::string_view sql, const Values&... values) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(values...); !bound) return bound;
  return statement->run();
}

}  // namespace

// start_session stores this text in the file, so a changed word would no longer match what earlier
// files hold.
std::string_view record_mode_text(RecordMode mode) { return mode == RecordMode::all ? "all" : "manual"; }

// Any text but exactly "all" gives manual, an empty or unknown one included.
RecordMode record_mode_from_text(std::string_view text) {
  return text == "all" ? RecordMode::all : RecordMode::manual;
}

// The first function gives Unix milliseconds and the second turns such a value into local time as
// text; start_session feeds one into the other to name the file.
RecorderClock RecorderClock::system() {
  return RecorderClock{
      [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [](std::int64_t unix_ms) {
        // The division drops the milliseconds, so times within the same second give the same
        // stamp.
        const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[32];
        // The format yields 19 characters for a four-digit year, well within the 32 with the
        // closing zero. Hyphens divide the time because colons are among the characters refused in
        // file names.
        const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
        return std::string(text, n);
      },
  };
}

// Stamp S and label " a/b " give S_a_b and then the extension; a missing or blank label gives S
// and the extension. The stamp has to stay in front, as the file list is sorted by name to put the
// newest session first.
std::string session_file_name(std::string_view local_stamp, std::optional<std::string_view> label) {
  std::string name(local_stamp);
  if (label) {
    const std::string_view trimmed = trim_white_space(*label);
    if (!trimmed.empty()) {
      name += '_';
      for (const char c : trimmed) name += forbidden_in_file_name(static_cast<unsigned char>(c)) ? '_' : c;
    }
  }
  name += kSessionExtension;
  return name;
}

// The mode is kept to be written into the session info; the push functions do not filter by it.
Recorder::Recorder(RecordMode mode, RecorderClock clock) : record_mode_(mode), clock_(std::move(clock)) {}

// Has a meaning only while a session is open, so the callers test session_ first. Started at 1000
// and read at 4500, it gives 3500.
std::int64_t Recorder::offset_now() const { return clock_.now_ms() - started_at_ms_; }

// The reference points into session_ while recording, so it must not be kept past the end of the
// session. Otherwise it refers to a static empty path.
const fs::path& Recorder::session_path() const noexcept {
  static const fs::path none;
  return session_ ? session_->path : none;
}

// Resolves symbolic links and dots on both sides, so that two spellings of one file match. If the
// given path cannot be resolved the answer is no; if only the recorded one cannot, the paths are
// compared as written.
bool Recorder::records_to(const fs::path& path) const {
  if (!session_) return false;
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(path, error);
  if (error) return false;
  const fs::path recorded = fs::weakly_canonical(session_->path, error);
  if (error) return path == session_->path;
  return wanted == recorded;
}

// An empty result means no session, which 0 could not tell from one that has just begun.
std::optional<std::int64_t> Recorder::elapsed_ms() const {
  if (!session_) return std::nullopt;
  return clock_.now_ms() - started_at_ms_;
}

// Everything is built in locals and session_ is set last, so a failing step leaves the recorder
// idle and closes the database with its local. A running session is refused, not replaced.
std::expected<fs::path, std::string> Recorder::start_session(const fs::path& logs_dir,
                                                             std::optional<std::string_view> label) {
  if (session_) {
    PLX_WARN(kTarget, "start_session が呼ばれましたが、既に録画中です");
    return std::unexpected(std::string("Already recording"));
  }
  // Two starts within one second and with the same label get the same name, so the second
  // continues the first one's file.
  const fs::path path = logs_dir / session_file_name(clock_.local_stamp(clock_.now_ms()), label);
  auto db = open_session_db(path);
  if (!db) {
    PLX_ERROR(kTarget, "セッション DB のオープンに失敗", field("error", db.error().message),
              field("path", path.string()));
    return failure(db.error());
  }
  // Read again after the open, so offset 0 is the moment the file was ready and not the stamp in
  // its name.
  started_at_ms_ = clock_.now_ms();
  // A label of white space alone counts as none, as it does in the file name. Any other is stored
  // as given, untrimmed.
  const bool has_label = label && !trim_white_space(*label).empty();
  if (auto written = set_session_info(*db, kStartedAtKey, std::to_string(started_at_ms_)); !written) {
    return failure(written.error());
  }
  if (auto written = set_session_info(*db, kRecordModeKey, record_mode_text(record_mode_)); !written) {
    return failure(written.error());
  }
  if (has_label) {
    if (auto written = set_session_info(*db, kLabelKey, *label); !written) return failure(written.error());
  }
  // A continued file already holds rows; the status counts from them on.
  const std::int64_t existing = count_comments(*db).value_or(0);
  PLX_INFO(kTarget, "録画セッション DB を作成", field("path", path.string()),
           field("mode", record_mode_text(record_mode_)), field("label", has_label ? *label : std::string_view{}));
  std::unique_ptr<WalCheckpointer> checkpointer;
  if (auto opened = WalCheckpointer::open(path); opened && db->exec(kWalLimitPragma)) checkpointer = std::move(*opened);
  session_.emplace(Session{path, std::move(*db), existing, std::move(checkpointer)});
  return path;
}

// If the flush or the end time fails, the session stays open and the call can be repeated; rows
// that were not flushed are still queued. Without a session it succeeds and drops whatever is
// queued.
std::expected<void, std::string> Recorder::stop_session() {
  // Copied now because the reset below destroys the session, and the last log line still needs the
  // path.
  const std::string path = session_ ? session_->path.string() : std::string();
  if (auto flushed = flush_batch(); !flushed) {
    PLX_ERROR(kTarget, "stop_session: flush_batch に失敗", field("error", flushed.error()), field("path", path));
    return flushed;
  }
  if (session_) {
    if (auto written = set_session_info(session_->db, kEndedAtKey, std::to_string(clock_.now_ms())); !written) {
      return failure(written.error());
    }
    session_.reset();
  }
  PLX_INFO(kTarget, "録画セッション停止・DB クローズ", field("path", path));
  return {};
}

// The views are copied, since the queue outlives the call, and the payload is moved in.
void Recorder::push_event(std::string_view event_type, std::optional<std::string_view> connection_id,
                          std::string raw_payload) {
  if (!session_) return;
  pending_events_.push_back(PendingEvent{
      offset_now(), std::string(event_type),
      connection_id ? std::optional<std::string>(std::string(*connection_id)) : std::nullopt, std::move(raw_payload)});
}

// The session is tested before the rows are built, to spare the work when nothing records. The
// offset passed here does not matter, as push_comment_rows sets it for every row.
void Recorder::push_comment_batch(std::string_view connection_id, std::string raw_payload,
                                  const common::PlxEnvelope& batch) {
  if (!session_) return;
  std::vector<PendingComment> rows;
  rows.reserve(batch.messages.size());
  for (const auto& message : batch.messages) rows.push_back(pending_comment(message, connection_id, 0));
  push_comment_rows(connection_id, std::move(raw_payload), std::move(rows));
}

// Queues one event with the whole raw payload and then its comments: a batch of 200 messages gives
// one event and 200 rows.
void Recorder::push_comment_rows(std::string_view connection_id, std::string raw_payload,
                                 std::vector<PendingComment> rows) {
  if (!session_) return;
  push_event("comment-received", connection_id, std::move(raw_payload));
  for (auto& row : rows) {
    row.offset_ms = offset_now();
    pending_comments_.push_back(std::move(row));
  }
}

// Events and comments of one flush share one transaction: a failing insert
// rolls back everything, so the retry at the next tick writes no event twice.
std::expected<void, std::string> Recorder::flush_batch() {
  // Rows with no session to go to are dropped here, so they cannot end up in the file of the next
  // one.
  if (!session_) {
    pending_events_.clear();
    pending_comments_.clear();
    return {};
  }
  if (pending_events_.empty() && pending_comments_.empty()) return {};
  SessionDb& db = session_->db;
  auto transaction = sq::Transaction::begin(db);
  if (!transaction) return failure(transaction.error());

  // The statement ends with this block. Until then its bindings point into pending_events_, which
  // must not change.
  if (!pending_events_.empty()) {
    auto statement =
        db.prepare("INSERT INTO events (offset_ms, event_type, connection_id, raw_payload) VALUES (?1, ?2, ?3, ?4)");
    if (!statement) return failure(statement.error());
    for (const auto& event : pending_events_) {
      if (auto written = insert_event(*statement, event); !written) return failure(written.error());
    }
  }
  auto inserted = insert_comments(db, pending_comments_);
  if (!inserted) return failure(inserted.error());
  if (auto committed = transaction->commit(); !committed) return failure(committed.error());
  // The queues are cleared only once the commit has succeeded; cleared sooner, a failed commit
  // would lose the rows from both memory and file.
  pending_events_.clear();
  pending_comments_.clear();
  // Adds the rows inserted and not the rows queued, so a repeated message id does not raise the
  // count.
  session_->comment_count += *inserted;
  // Comes after the commit because a checkpoint copies only committed pages from the log.
  if (session_->checkpointer) session_->checkpointer->request();
  return {};
}

// Returns at once when there is no session or it runs without a checkpointer.
void Recorder::wait_for_checkpoint() {
  if (session_ && session_->checkpointer) session_->checkpointer->wait_idle();
}

// Each image is a write of its own: a failure is logged and the next image is still tried. The URL
// is the table's primary key, so the first image stored for it stays.
void Recorder::save_images(std::vector<ImageRow> images) {
  if (!session_) return;
  for (const auto& image : images) {
    auto statement = session_->db.prepare("INSERT OR IGNORE INTO images (url, mime_type, data) VALUES (?1, ?2, ?3)");
    // Carries the first error through the steps below, each of which runs only if those before it
    // succeeded.
    StoreResult<void> written = statement ? StoreResult<void>{} : std::unexpected(statement.error());
    if (written) written = statement->bind_all(image.url, image.mime_type);
    if (written) written = statement->bind_blob(3, image.data);
    if (written) written = statement->run();
    if (!written) {
      PLX_ERROR(kTarget, "画像の DB 書き込みに失敗", field("error", written.error().message), field("url", image.url));
    }
  }
}

// The table row is written now, the event only at the next flush. If the row fails, that is logged
// and the event is queued all the same. An id already in the table keeps its first name and
// offset.
void Recorder::on_connection_added(std::string_view connection_id, std::string_view name, std::string raw_payload) {
  if (!session_) return;
  // Read once, so that the row and its event carry the same time.
  const std::int64_t offset = offset_now();
  if (auto written = run_statement(
          session_->db, "INSERT OR IGNORE INTO connections (connection_id, name, added_offset_ms) VALUES (?1, ?2, ?3)",
          connection_id, name, offset);
      !written) {
    PLX_ERROR(kTarget, "connections テーブルへの書き込みに失敗", field("error", written.error().message),
              field("connection_id", connection_id), field("name", name));
  }
  pending_events_.push_back(
      PendingEvent{offset, "connection-added", std::string(connection_id), std::move(raw_payload)});
}

// Marks the row instead of deleting it, so the connection's name stays in the file beside its
// comments. An unknown id changes no row and is no error.
void Recorder::on_connection_removed(std::string_view connection_id, std::string raw_payload) {
  if (!session_) return;
  const std::int64_t offset = offset_now();
  if (auto written = run_statement(session_->db,
                                   "UPDATE connections SET removed_offset_ms = ?1 WHERE connection_id = ?2", offset,
                                   connection_id);
      !written) {
    PLX_ERROR(kTarget, "connections テーブルの削除記録に失敗", field("error", written.error().message),
              field("connection_id", connection_id));
  }
  pending_events_.push_back(
      PendingEvent{offset, "connection-removed", std::string(connection_id), std::move(raw_payload)});
}

// An empty optional leaves its column as it is. The input state and the payload go through the
// functions that erase the credential members before either is stored.
void Recorder::on_connection_updated(std::string_view connection_id, std::optional<std::string_view> name,
                                     std::optional<std::string_view> site_id,
                                     std::optional<std::string_view> input_state,
                                     std::optional<std::string_view> advanced_settings,
                                     std::string_view raw_payload) {
  if (!session_) return;
  const std::int64_t offset = offset_now();
  // Lives outside the array because the array holds only a view of it, which must last until the
  // loop ends.
  std::optional<std::string> cleaned_state;
  if (input_state) cleaned_state = without_secrets(*input_state);
  const std::pair<std::string_view, std::optional<std::string_view>> columns[] = {
      {"UPDATE connections SET name = ?1 WHERE connection_id = ?2", name},
      {"UPDATE connections SET site_id = ?1 WHERE connection_id = ?2", site_id},
      {"UPDATE connections SET input_state = ?1 WHERE connection_id = ?2",
       cleaned_state ? std::optional<std::string_view>(*cleaned_state) : std::nullopt},
      {"UPDATE connections SET advanced_settings = ?1 WHERE connection_id = ?2", advanced_settings},
  };
  for (const auto& [sql, value] : columns) {
    if (!value) continue;
    if (auto written = run_statement(session_->db, sql, *value, connection_id); !written) {
      PLX_ERROR(kTarget, "connections テーブルの更新に失敗", field("error", written.error().message),
                field("connection_id", connection_id));
      // The first failure skips the remaining columns, while those already updated stay so, as
      // each UPDATE commits by itself. The event is queued either way.
      break;
    }
  }
  pending_events_.push_back(
      PendingEvent{offset, "connection-updated", std::string(connection_id), payload_without_secrets(raw_payload)});
}

// False means that the recorder is not writing this file and nothing was changed. When records_to
// agrees, a session is open, so there is a connection to dereference, and the label goes through
// it and not through a second writer.
std::expected<bool, std::string> set_session_label(Recorder& recorder, const fs::path& path, std::string_view label) {
  if (!recorder.records_to(path)) return false;
  if (auto written = write_session_label(*recorder.session_db(), label); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return true;
}

}  // namespace plx::scribola
