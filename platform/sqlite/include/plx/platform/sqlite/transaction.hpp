#pragma once

#include <string>

#include "plx/platform/sqlite/database.hpp"

namespace plx::platform::sqlite {

// BEGIN ... COMMIT; rolled back when it goes without a commit.
class Transaction {
 public:
  enum class Kind { deferred, immediate };
  static Result<Transaction> begin(Database& db, Kind kind = Kind::deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Database& db) noexcept : db_(&db) {}
  Database* db_ = nullptr;
};

// SAVEPOINT name ... RELEASE; rolled back to (and released) when it goes
// without a release, so a failing part of a transaction loses only itself.
class Savepoint {
 public:
  static Result<Savepoint> begin(Database& db, std::string name);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  Result<void> release();

 private:
  Savepoint(Database& db, std::string name) noexcept : db_(&db), name_(std::move(name)) {}
  Database* db_ = nullptr;
  std::string name_;
};

}  // namespace plx::platform::sqlite
