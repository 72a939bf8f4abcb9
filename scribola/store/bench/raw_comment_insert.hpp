#pragma once
// The benchmarks' yardstick: comment rows written straight into a session
// file in one transaction, with the recorder's own statement and nothing else.

#include <vector>

#include "plx/platform/sqlite/sqlite.hpp"
#include "plx/scribola/store/recorder.hpp"
#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola::bench {

inline void insert_comments_raw(SessionDb& db, const std::vector<PendingComment>& rows) {
  auto transaction = platform::sqlite::Transaction::begin(db);
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO comments (event_seq, message_id, connection_id, service, sender_id, sender_name, "
      "body, kind, platform_ts, offset_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  for (const auto& c : rows) {
    insert->reset();
    (void)insert->bind_all(c.event_seq, c.message_id, c.connection_id, c.service, c.sender_id, c.sender_name,
                           c.body, c.kind, c.platform_ts, c.offset_ms);
    (void)insert->run();
  }
  (void)transaction->commit();
}

}  // namespace plx::scribola::bench
