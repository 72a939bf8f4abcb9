#pragma once
// The benchmarks' yardsticks: rows written straight into a session file in one
// transaction, one statement run per row, and nothing else: the comment rows
// alone, or what the recorder writes for each batch, its event row (the raw
// payload) and then its comment rows.

#include <string>
#include <string_view>
#include <vector>

#include "plx/platform/sqlite/sqlite.hpp"
#include "plx/scribola/store/recorder.hpp"
#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola::bench {

inline constexpr std::string_view kRawCommentInsert =
    "INSERT OR IGNORE INTO comments (event_seq, message_id, connection_id, service, sender_id, sender_name, "
    "body, kind, platform_ts, offset_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

inline void insert_comments_raw(SessionDb& db, const std::vector<PendingComment>& rows) {
  auto transaction = platform::sqlite::Transaction::begin(db);
  auto insert = db.prepare(kRawCommentInsert);
  for (const auto& c : rows) {
    insert->reset();
    (void)insert->bind_all(c.event_seq, c.message_id, c.connection_id, c.service, c.sender_id, c.sender_name,
                           c.body, c.kind, c.platform_ts, c.offset_ms);
    (void)insert->run();
  }
  (void)transaction->commit();
}

struct RawBatch {
  std::string raw_payload;
  std::vector<PendingComment> rows;  // their event_seq is set from the event row
};

inline void insert_batches_raw(SessionDb& db, const std::vector<RawBatch>& batches) {
  auto transaction = platform::sqlite::Transaction::begin(db);
  auto event = db.prepare(
      "INSERT INTO events (offset_ms, event_type, connection_id, raw_payload) VALUES (?1, ?2, ?3, ?4)");
  auto insert = db.prepare(kRawCommentInsert);
  for (const auto& batch : batches) {
    const auto& first = batch.rows.front();
    event->reset();
    (void)event->bind_all(first.offset_ms, std::string("comment-received"), first.connection_id, batch.raw_payload);
    (void)event->run();
    const std::int64_t seq = db.last_insert_rowid();
    for (const auto& c : batch.rows) {
      insert->reset();
      (void)insert->bind_all(seq, c.message_id, c.connection_id, c.service, c.sender_id, c.sender_name, c.body,
                             c.kind, c.platform_ts, c.offset_ms);
      (void)insert->run();
    }
  }
  (void)transaction->commit();
}

}  // namespace plx::scribola::bench
