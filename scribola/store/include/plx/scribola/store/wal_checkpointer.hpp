#pragma once
// Checkpoints of an open session file on a thread of their own.
//
// Left to SQLite, the commit that fills the write-ahead log past its limit
// also copies the log back into the file and syncs it: for a busy second of
// comments that is as long as the flush itself, all of it under the
// recorder's lock. Here the recorder only asks, and a PASSIVE checkpoint
// (which waits for no writer or reader and blocks none) runs from a
// connection of its own while the lock is free again.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

class WalCheckpointer {
 public:
  // Opens the checkpoint connection on the session file at `path`.
  static StoreResult<std::unique_ptr<WalCheckpointer>> open(const std::filesystem::path& path);

  explicit WalCheckpointer(SessionDb db);
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // Waits for a checkpoint that runs, drops one only asked for (the close
  // of the session's last connection copies the whole log anyway) and closes
  // the connection; nothing of it touches the file afterwards.
  ~WalCheckpointer();

  // Asks for a checkpoint and returns at once; asks made while one runs give
  // one more run after it.
  void request();
  // Waits until every checkpoint asked for so far has run.
  void wait_idle();

 private:
  void run();

  SessionDb db_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t asked_ = 0;
  std::uint64_t done_ = 0;
  bool stopping_ = false;
  std::thread worker_;  // last: it starts once the rest is set
};

}  // namespace plx::scribola
