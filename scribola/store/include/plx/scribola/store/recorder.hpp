#pragma once
// The recording state: at most one open session file, the rows waiting for
// the next flush, the session's start time and the record mode.
//
// A Recorder is not locked by itself: every call is made with the owner's
// recorder lock held (the host link's handlers, the flush tick and the
// recording commands all take that one lock). Calls never wait on anything
// but SQLite.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plx/common/model/envelope.hpp"
#include "plx/scribola/store/session_db.hpp"
#include "plx/scribola/store/wal_checkpointer.hpp"

namespace plx::scribola {

enum class RecordMode { all, manual };

// "all" or "manual", as the mode is written wherever it leaves the program.
std::string_view record_mode_text(RecordMode mode);
// Exactly "all" gives All; every other text gives Manual.
RecordMode record_mode_from_text(std::string_view text);

// An events row waiting for the next flush.
struct PendingEvent {
  std::int64_t offset_ms = 0;
  std::string event_type;
  std::optional<std::string> connection_id;
  std::string raw_payload;

  friend bool operator==(const PendingEvent&, const PendingEvent&) = default;
};

// A comments row waiting for the next flush, in the order of its columns.
struct PendingComment {
  std::optional<std::int64_t> event_seq;  // always absent
  std::string message_id;
  std::string connection_id;
  std::string service;
  std::string sender_id;
  std::string sender_name;
  std::string body;
  std::string kind;
  std::int64_t platform_ts = 0;
  std::int64_t offset_ms = 0;

  friend bool operator==(const PendingComment&, const PendingComment&) = default;
};

// Rich text as plain text: text parts give their text, image parts their alt
// text (nothing without one), joined with nothing between them.
std::string plain_text(const common::RichText& parts);

// The comments row of one provider message of a batch.
PendingComment pending_comment(const common::ProviderMessage& message, std::string_view connection_id,
                               std::int64_t offset_ms);

// The clocks a recorder reads: Unix time in milliseconds, and the local date
// and time of such a moment as "%Y-%m-%d_%H-%M-%S" (the session file name).
struct RecorderClock {
  std::function<std::int64_t()> now_ms;
  std::function<std::string(std::int64_t unix_ms)> local_stamp;

  static RecorderClock system();
};

// The session file name for a start at `local_stamp` with the given label:
// the stamp, "_" and the trimmed label when that is not empty (characters a
// Windows file name cannot hold become "_"), then ".plxsession".
std::string session_file_name(std::string_view local_stamp, std::optional<std::string_view> label);

// Removes the secret members "bot_token" and "password" from an input state
// (compact JSON text) and from the "input_state" of a connection-updated
// payload text. Text that is no JSON object comes back unchanged.
std::string without_secrets(std::string_view json_text);
std::string payload_without_secrets(std::string_view payload_text);

class Recorder {
 public:
  explicit Recorder(RecordMode mode = RecordMode::manual, RecorderClock clock = RecorderClock::system());
  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) noexcept = default;

  // Opens (or continues) the session file in `logs_dir` and returns its
  // path. Fails with "Already recording" while a session is open, or with the
  // store's message; the recorder is then unchanged.
  std::expected<std::filesystem::path, std::string> start_session(const std::filesystem::path& logs_dir,
                                                                  std::optional<std::string_view> label);
  // Flushes what waits, writes ended_at and closes the file. A failure keeps
  // the session open. With no session open it drops the pending rows.
  std::expected<void, std::string> stop_session();

  // Queues one events row with the current offset (nothing while idle).
  void push_event(std::string_view event_type, std::optional<std::string_view> connection_id,
                  std::string raw_payload);
  // A comment batch of a connection that is not excluded: its
  // "comment-received" event, then one comments row per provider message.
  void push_comment_batch(std::string_view connection_id, std::string raw_payload,
                          const common::PlxEnvelope& batch);
  // The same with the rows already made by `pending_comment` (off the lock):
  // each row gets its offset here, as it is queued.
  void push_comment_rows(std::string_view connection_id, std::string raw_payload, std::vector<PendingComment> rows);

  // Writes the waiting events and then the waiting comments, all in one
  // transaction; on failure nothing is written and every row stays queued.
  // A commit asks for a checkpoint of the file, which runs on a thread of
  // its own (see WalCheckpointer).
  std::expected<void, std::string> flush_batch();
  // Waits until the checkpoint asked for by the last flush has run: for
  // callers that flush again sooner than the tick's second.
  void wait_for_checkpoint();

  // Stores downloaded images (INSERT OR IGNORE by URL); dropped while idle.
  void save_images(std::vector<ImageRow> images);

  void on_connection_added(std::string_view connection_id, std::string_view name, std::string raw_payload);
  void on_connection_removed(std::string_view connection_id, std::string raw_payload);
  // input_state and the payload's input_state are recorded without their
  // secret members.
  void on_connection_updated(std::string_view connection_id, std::optional<std::string_view> name,
                             std::optional<std::string_view> site_id, std::optional<std::string_view> input_state,
                             std::optional<std::string_view> advanced_settings, std::string_view raw_payload);

  [[nodiscard]] bool is_recording() const noexcept { return session_.has_value(); }
  // The open session file's path; empty while idle.
  [[nodiscard]] const std::filesystem::path& session_path() const noexcept;
  // Whether `path` names the file being recorded (both sides canonical, so
  // "a//b" and "./" spellings match).
  [[nodiscard]] bool records_to(const std::filesystem::path& path) const;
  [[nodiscard]] std::int64_t started_at_ms() const noexcept { return started_at_ms_; }
  // Now minus started_at_ms; absent while idle.
  [[nodiscard]] std::optional<std::int64_t> elapsed_ms() const;
  // Comment rows in the open file: counted once at the start, then grown by
  // the rows each commit really inserted (0 while idle).
  [[nodiscard]] std::int64_t comment_count() const noexcept { return session_ ? session_->comment_count : 0; }

  [[nodiscard]] RecordMode record_mode() const noexcept { return record_mode_; }
  void set_record_mode(RecordMode mode) noexcept { record_mode_ = mode; }

  [[nodiscard]] const std::vector<PendingEvent>& pending_events() const noexcept { return pending_events_; }
  [[nodiscard]] const std::vector<PendingComment>& pending_comments() const noexcept { return pending_comments_; }

  // The open session's connection (for the session's own label write).
  [[nodiscard]] SessionDb* session_db() noexcept { return session_ ? &session_->db : nullptr; }

 private:
  struct Session {
    std::filesystem::path path;
    SessionDb db;
    std::int64_t comment_count = 0;
    // Absent when its connection could not be opened: SQLite then checkpoints
    // inside the commits, as it does by itself. Last, so that it has let go
    // of the file before `db` closes it.
    std::unique_ptr<WalCheckpointer> checkpointer;
  };

  [[nodiscard]] std::int64_t offset_now() const;

  std::vector<PendingEvent> pending_events_;
  std::vector<PendingComment> pending_comments_;
  std::optional<Session> session_;
  std::int64_t started_at_ms_ = 0;
  RecordMode record_mode_ = RecordMode::manual;
  RecorderClock clock_;
};

// The label of the open session, for a rename: false when no session is open
// or `path` is not the open session's file (compared component by
// component); true once the label is written through the recorder's own
// connection; the store's message on failure, kLabelNotTakenText when the
// label does not read back.
std::expected<bool, std::string> set_session_label(Recorder& recorder, const std::filesystem::path& path,
                                                   std::string_view label);

}  // namespace plx::scribola
