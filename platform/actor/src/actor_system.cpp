#include <plx/platform/actor/actor_system.hpp>

#include <boost/asio/post.hpp>

#include <exception>
#include <utility>

namespace plx::platform::actor {

ActorSystem::ActorSystem() : context_(std::make_unique<asio::io_context>(1)) {
  work_.emplace(context_->get_executor());
}

ActorSystem::~ActorSystem() {
  stop();
  if (thread_.joinable()) {
    thread_.join();
  } else if (!ran_) {
    run();  // nobody ran the system: start and stop its actors here
  }
  // Unfinished tasks may refer to actors, so they go before the actors do.
  context_.reset();
  cells_.clear();
}

void ActorSystem::run() {
  if (ran_.exchange(true)) return;
  try {
    context_->run();
  } catch (...) {
    // Something outside the actors failed; close every mailbox so that no sender
    // waits for an answer that cannot come, then let the failure through.
    shutdown();
    context_->restart();
    context_->poll();
    throw;
  }
  // Let the cancelled tasks unwind, so that the reply slots they held are released.
  context_->restart();
  context_->poll();
}

void ActorSystem::start() {
  if (thread_.joinable() || ran_) return;
  thread_ = std::thread([this] {
    try {
      run();
    } catch (...) {
      detail::report_failure("system", "run", std::current_exception());
    }
  });
}

void ActorSystem::stop() {
  if (stop_requested_.exchange(true)) return;
  asio::post(*context_, [this] { shutdown(); });
}

void ActorSystem::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ActorSystem::adopt(std::unique_ptr<detail::CellCore> cell) {
  auto* raw = cell.get();
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
    cells_.push_back(std::move(cell));
  }
  if (stopping) {
    raw->stop();  // never started; nobody else knows the cell yet
  } else {
    asio::post(*context_, [raw] { raw->begin(); });
  }
}

void ActorSystem::shutdown() {
  std::vector<detail::CellCore*> cells;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& cell : cells_) cells.push_back(cell.get());
  }
  for (auto* cell : cells) cell->stop();
  work_.reset();
  asio::post(*context_, [this] { context_->stop(); });
}

}  // namespace plx::platform::actor
