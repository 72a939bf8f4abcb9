#pragma once
// A running actor system, a CoreSink that records what the hosts hand to the core, and a way to
// run one coroutine on the actor thread and wait for it.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <plx/common/message.hpp>
#include <plx/platform/actor/actor_system.hpp>

#include "plx/core/plugin_host.hpp"
#include "plx/fixtures/arrival_wait.hpp"

namespace plx::core::testing {

using namespace std::chrono_literals;

// One thing the core was told, in arrival order: a registration (`registered` set) or a message.
struct SinkEvent {
  bool registered = false;
  std::string physical_plugin_id;
  std::optional<std::string> plugin_name;  // registrations
  PluginHostRef host;                      // registrations
  common::Message message;                 // messages
};

class RecordingSink final : public CoreSink {
 public:
  bool register_physical_plugin(PhysicalPluginRegistration r) override {
    add({true, std::move(r.physical_plugin_id), std::move(r.plugin_name), std::move(r.host), {}});
    return true;
  }
  bool plugin_message(std::string physical_plugin_id, common::Message message) override {
    add({false, std::move(physical_plugin_id), std::nullopt, nullptr, std::move(message)});
    return true;
  }

  // Waits until at least `count` events have arrived, or the limit has passed:
  // the arrival wait by default, as a loaded machine may take long for events
  // that must come.
  std::vector<SinkEvent> wait_for(std::size_t count, std::chrono::milliseconds limit = plx::fixtures::kArrivalWait) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<SinkEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void add(SinkEvent event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    arrived_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SinkEvent> events_;
};

// An actor system running on its own thread for the length of a test.
class RunningSystem {
 public:
  RunningSystem() { system_.start(); }
  ~RunningSystem() {
    system_.stop();
    system_.join();
  }
  platform::actor::ActorSystem& system() { return system_; }

  // Runs `task` on the actor thread and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(system_.get_executor(), std::move(task), boost::asio::use_future);
    return future.get();
  }

 private:
  platform::actor::ActorSystem system_;
};

// A copy of a fixture library under a new path, so that each copy is a library of its own.
inline std::filesystem::path copy_library(const std::filesystem::path& fixture, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(fixture, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

}  // namespace plx::core::testing
