/*
 * Runs passive checkpoints of a session database on a worker thread, so that request returns
 * without waiting for one. Under mutex_, asked_ counts the requests and done_ those covered;
 * wait_idle returns once they are equal or the object is stopping. The destructor sets stopping_,
 * wakes the worker and joins it.
 */
#include "plx/scribola/store/wal_checkpointer.hpp"

#include <utility>

namespace plx::scribola {

StoreResult<std::unique_ptr<WalCheckpointer>> WalCheckpointer::open(const std::filesystem::path& path) {
  auto db = open_session_for_checkpoints(path);
  if (!db) return std::unexpected(std::move(db.error()));
  return std::make_unique<WalCheckpointer>(std::move(*db));
}

WalCheckpointer::WalCheckpointer(SessionDb db) : db_(std::move(db)), worker_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void WalCheckpointer::request() {
  {
    const std::scoped_lock lock(mutex_);
    ++asked_;
  }
  changed_.notify_all();
}

void WalCheckpointer::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_ == asked_ || stopping_; });
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return done_ != asked_ || stopping_; });
    if (stopping_) break;
    // Read before unlocking, so a request made during the checkpoint leaves done_ behind asked_
    // and gets another pass. Several such requests share that one pass.
    const std::uint64_t covered = asked_;
    lock.unlock();
    // A failure (the disk, or another connection's checkpoint running) is
    // left to the next ask; the recorder's own limit keeps the log bounded.
    (void)db_.checkpoint_passive();
    lock.lock();
    done_ = covered;
    changed_.notify_all();
  }
  done_ = asked_;
  changed_.notify_all();
}

}  // namespace plx::scribola
