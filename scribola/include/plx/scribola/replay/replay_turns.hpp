#pragma once
// The turns of the replay's start, seek and stop, in the order the page
// pressed them.
//
// The commands run as tasks of the runtime, which may run them in any order;
// what one of them does depends on what those pressed before it did (a stop
// must end the run a start pressed just before it begins). So each command
// takes its place in line when it is pressed, on the page's thread, and
// waits, suspended, until every command pressed before it has given its turn
// up. A place given up before its turn (a command that never ran) is passed
// over.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/awaitable.hpp>

#include "plx/plugin_exe_interface/parked_coroutine.hpp"

namespace plx::scribola {

class ReplayTurns {
 public:
  // One place in line; giving it up (or dropping it) lets the next one go.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { give_up(); }

    // Until every command pressed before this one has given its turn up.
    boost::asio::awaitable<void> wait();
    // Whether a stop was pressed after this command.
    bool stop_pressed_since() const;
    void give_up();

   private:
    friend class ReplayTurns;
    Turn(ReplayTurns* turns, std::uint64_t place, std::unique_ptr<plugin_exe_interface::ParkedCoroutine> parked)
        : turns_(turns), place_(place), parked_(std::move(parked)) {}
    ReplayTurns* turns_ = nullptr;
    std::uint64_t place_ = 0;
    std::unique_ptr<plugin_exe_interface::ParkedCoroutine> parked_;  // the command, while it waits for its turn
  };

  ReplayTurns() = default;
  ReplayTurns(const ReplayTurns&) = delete;
  ReplayTurns& operator=(const ReplayTurns&) = delete;

  // Called when the command is pressed: a start or a seek, or a stop.
  Turn take();
  Turn take_stop();

  // Places taken and not yet given up: the commands pressed and not yet done.
  std::size_t waiting() const;

 private:
  Turn take_place(bool stop);
  void give_up(std::uint64_t place);

  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;     // the place the next command takes
  std::uint64_t serving_ = 0;  // the place whose turn it is
  std::optional<std::uint64_t> last_stop_;  // the place of the stop pressed last
  std::set<std::uint64_t> given_up_early_;
  std::map<std::uint64_t, plugin_exe_interface::ParkedCoroutine*> parked_;  // by place, of the places not given up
};

}  // namespace plx::scribola
