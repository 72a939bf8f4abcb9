/*
 * Ties transactions and savepoints to the life of an object: begin runs the opening statement, and
 * the destructor undoes the work unless commit or release succeeded. A null db_ marks an object
 * that is finished or moved from, on which commit and release succeed without doing anything.
 */
#include "plx/platform/sqlite/transaction.hpp"

#include <utility>

namespace plx::platform::sqlite {

namespace {
// Savepoint names are chosen by the program, never by outside input; they are
// still quoted as identifiers so that any name is one token.
std::string identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubles an inner quote: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}
}  // namespace

Result<Transaction> Transaction::begin(Database& db, Kind kind) {
  auto begun = db.exec(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  // SQLite may have ended the transaction itself after an error, and ROLLBACK would then fail.
  if (db_ != nullptr && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  if (db_ == nullptr) return {};
  auto done = db_->exec("COMMIT");
  // After a failed COMMIT the pointer stays, so the caller can retry or let the destructor roll
  // back.
  if (done) db_ = nullptr;
  return done;
}

Result<Savepoint> Savepoint::begin(Database& db, std::string name) {
  auto begun = db.exec("SAVEPOINT " + identifier(name));
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Savepoint(db, std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes it.
  if (db_ == nullptr) return;
  (void)db_->exec("ROLLBACK TO " + identifier(name_));
  (void)db_->exec("RELEASE " + identifier(name_));
}

Result<void> Savepoint::release() {
  if (db_ == nullptr) return {};
  auto done = db_->exec("RELEASE " + identifier(name_));
  if (done) db_ = nullptr;
  return done;
}

}  // namespace plx::platform::sqlite
