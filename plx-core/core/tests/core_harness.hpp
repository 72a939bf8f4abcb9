// A running core actor with fake plugin hosts that record what they receive,
// a recording page callback and a recording log consumer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <plx/common/message.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/actor/actor_system.hpp>

#include "plx/core/core_actor.hpp"
#include "plx/fixtures/arrival_wait.hpp"

namespace plx::core::testing {

namespace pc = plx::common;
namespace act = plx::platform::actor;
using Json = nlohmann::json;
using Type = pc::MessageType;
using namespace std::chrono_literals;

// The wait for something the core must do: the tests' one arrival wait.
inline constexpr auto kNoHang = plx::fixtures::kArrivalWait;

// Waits on a condition that other threads make true.
class Watch {
 public:
  // Runs `f` with the mutex held, so a waiter sees the state before or after the change. `f` must
  // not call `change`, `wait` or anything else that takes this mutex, since it is not recursive.
  template <class F>
  void change(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    cv_.notify_all();
  }
  // Evaluates the predicate under the mutex, at the start and after each wake, and returns its
  // value when the limit passes. The predicate must therefore read the guarded data directly; one
  // that called `FakeHost::received()` would lock the same mutex twice.
  template <class P>
  bool wait(P&& predicate, std::chrono::milliseconds limit = kNoHang) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, predicate);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Shared order of shutdown calls across hosts.
inline std::atomic<int> shutdown_sequence{0};

// Stands in for a plugin library. Messages are kept under the watch's mutex and the shutdown flags
// are atomics, so a test can read and switch them while the core is running.
class FakeHost final : public PluginHost {
 public:
  explicit FakeHost(std::string name) : name_(std::move(name)) {}

  const std::string& physical_plugin_id() const noexcept override { return name_; }
  std::uint32_t abi_version() const noexcept override { return 2; }

  void send(pc::Message message) override {
    watch_.change([&] { received_.push_back(std::move(message)); });
  }

  // Plays one of three endings: an error at once for a stopped host, success after a delay, or
  // success once the hold is released. Delay and hold add up when both are set.
  boost::asio::awaitable<act::RequestResult<void>> shutdown() override {
    // Counted before any ending is chosen, so `wait_shutdown_called` returns while the shutdown
    // itself is still delayed or held.
    watch_.change([&] { ++shutdown_calls_; });
    if (stopped_) co_return std::unexpected(act::RequestError::mailbox_closed);
    if (shutdown_delay_ > 0ms) {
      // A timer suspends only this coroutine; a sleep would block the thread that runs it, and
      // other work there with it.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, shutdown_delay_);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // A held shutdown looks now and then whether the test let it go.
    while (held_) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 5ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // The first shutdown to complete in the process gets 1, and 0 means this host has not
    // completed one. The sequence is not reset between tests, so compare two hosts' numbers rather
    // than expect fixed values: after three earlier shutdowns the next two get 4 and 5.
    shutdown_order_ = ++shutdown_sequence;
    co_return act::RequestResult<void>{};
  }

  std::vector<pc::Message> received() {
    std::lock_guard lock(watch_.mutex());
    return received_;
  }
  // Empties the record, so `wait_count` starts again from zero: after three messages and a
  // `take()`, `wait_count(1)` waits for the fourth.
  std::vector<pc::Message> take() {
    std::lock_guard lock(watch_.mutex());
    return std::exchange(received_, {});
  }
  bool wait_count(std::size_t n, std::chrono::milliseconds limit = kNoHang) {
    return watch_.wait([&] { return received_.size() >= n; }, limit);
  }
  // Messages of one type, in arrival order.
  std::vector<pc::Message> of_type(Type type) {
    // Works on the copy from `received()`, so the messages stay recorded and a later call finds
    // them again.
    std::vector<pc::Message> out;
    for (auto& m : received()) {
      if (m.message_type == type) out.push_back(m);
    }
    return out;
  }

  const std::string& name() const { return name_; }
  int shutdown_calls() const { return shutdown_calls_; }
  int shutdown_order() const { return shutdown_order_; }
  void act_stopped() { stopped_ = true; }
  void delay_shutdown(std::chrono::milliseconds d) { shutdown_delay_ = d; }
  // Holds the shutdown call until release_shutdown.
  void hold_shutdown() { held_ = true; }
  void release_shutdown() { held_ = false; }
  bool wait_shutdown_called(std::chrono::milliseconds limit) {
    return watch_.wait([&] { return shutdown_calls_ > 0; }, limit);
  }

 private:
  std::string name_;
  Watch watch_;
  std::vector<pc::Message> received_;
  std::atomic<int> shutdown_calls_{0};
  std::atomic<int> shutdown_order_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> held_{false};
  // Not atomic, unlike the flags above, so set it before a shutdown can begin.
  std::chrono::milliseconds shutdown_delay_{0};
};

struct LoggedEvent {
  plx::log::Level level;
  std::string message;
  std::vector<plx::log::Field> fields;

  // Gives the text of the first field of that name that holds a string or rendered text. A missing
  // field and one of another kind, such as a number, both give an empty string.
  std::string text_field(std::string_view name) const {
    for (const auto& f : fields) {
      if (f.name == name) {
        if (const auto* s = std::get_if<std::string>(&f.value)) return *s;
        if (const auto* r = std::get_if<plx::log::Rendered>(&f.value)) return r->text;
      }
    }
    return {};
  }
};

class LogRecorder final : public plx::log::Consumer {
 public:
  void on_event(const plx::log::Event& e) override {
    LoggedEvent r{e.level, {}, {}};
    for (const auto& f : e.fields) {
      // The rendered "message" field becomes the event's message; once that has text, a further
      // field of the same name goes to `fields` with the others.
      if (f.name == "message" && f.kind() == plx::log::FieldKind::rendered && r.message.empty()) {
        r.message = std::get<plx::log::Rendered>(f.value).text;
      } else {
        r.fields.push_back(f);
      }
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(r));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Compares the whole message, so a part of it finds nothing.
  std::vector<LoggedEvent> with_message(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::vector<LoggedEvent> out;
    for (const auto& e : events_) {
      if (e.message == text) out.push_back(e);
    }
    return out;
  }
  std::vector<LoggedEvent> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedEvent> events_;
};

// The process's log consumer, every level, emptied on each call.
inline LogRecorder& logs() {
  // The static is initialised once, so the consumer is installed on the first call and reused
  // afterwards. A failed install aborts, because log checks would otherwise run against a recorder
  // that gets no events.
  static const std::shared_ptr<LogRecorder> installed = [] {
    auto r = std::make_shared<LogRecorder>();
    if (!plx::log::install(r, plx::log::Filter{plx::log::Level::trace})) std::abort();
    return r;
  }();
  installed->clear();
  return *installed;
}

// An empty `name` is replaced by one built from the id: "proc" gives "proc name".
inline Json hello_payload(std::string_view plugin_id, std::vector<std::string> roles = {}, std::string_view name = "",
                          std::string_view api_version = "1.0") {
  return Json{{"name", name.empty() ? std::string(plugin_id) + " name" : std::string(name)},
              {"plugin_id", plugin_id},
              {"role", roles},
              {"api_version", api_version}};
}

inline pc::Message from_plugin(std::string_view plugin_id, Type type, pc::Destination dst, Json payload,
                               std::optional<pc::Uuid> request_id = std::nullopt) {
  return pc::Message{.message_type = type,
                     .src = pc::Source::plugin(pc::PluginId(std::string(plugin_id))),
                     .dst = std::move(dst),
                     .request_id = request_id,
                     .timestamp = 1700000000,
                     .payload = std::move(payload)};
}

inline pc::Message from_core(Type type, pc::Destination dst, Json payload,
                             std::optional<pc::Uuid> request_id = std::nullopt) {
  return pc::Message{.message_type = type,
                     .src = pc::Source::core(),
                     .dst = std::move(dst),
                     .request_id = request_id,
                     .timestamp = 1700000000,
                     .payload = std::move(payload)};
}

inline pc::Destination to_plugin(std::string_view id) { return pc::Destination::plugin(pc::PluginId(std::string(id))); }

// Runs one core for the length of a test. Calls from the test are posted or requested through
// `core`, and results are read back from the hosts, the page and the log. The page callback keeps
// `this`, so the harness must stay where it was built.
class CoreHarness {
 public:
  // `configure` runs on the core value before it starts.
  explicit CoreHarness(const std::function<void(CoreActor&)>& configure = {}) {
    // Also clears the shared recorder, so events logged before this harness was built are gone.
    log = &logs();
    CoreActor actor;
    // Set before `configure` runs, so that `configure` can set a callback of its own afterwards.
    actor.set_ui_callback([this](pc::Message m) { page_watch.change([&] { page.push_back(std::move(m)); }); });
    if (configure) configure(actor);
    // The actor is moved into the system here; from now on the test reaches its state through
    // messages only.
    core = system.start_actor(std::move(actor));
    system.start();
  }
  ~CoreHarness() {
    // Stopped and joined before the members go: `page` and its watch are declared after `system`
    // and so are destroyed first, while the callback could still write to them.
    system.stop();
    system.join();
  }

  // Posts the registration without waiting for it. The host is not entered in `libraries_`, so
  // `clear_hosts` passes it over; `library` adds that entry.
  std::shared_ptr<FakeHost> add_library(const std::string& physical_id) {
    auto host = std::make_shared<FakeHost>(physical_id);
    core.post(RegisterPhysicalPlugin{host, physical_id, physical_id + " library"});
    return host;
  }

  // Posts a message as delivered by a library.
  void deliver(const std::string& physical_id, pc::Message m) { core.post(PluginMessage{physical_id, std::move(m)}); }

  // A library with one greeted logical plugin; its own plugin-added is taken away.
  std::shared_ptr<FakeHost> greeted(const std::string& plugin_id, std::vector<std::string> roles = {},
                                    std::string physical_id = {}) {
    // The default for "proc" is "lib-proc", the id a test must then give to `deliver`. Passing the
    // same physical id for two plugins puts both behind one host.
    if (physical_id.empty()) physical_id = "lib-" + plugin_id;
    auto host = library(physical_id);
    deliver(physical_id,
            from_plugin(plugin_id, Type::PluginHello, pc::Destination::core(), hello_payload(plugin_id, roles)));
    sync();
    return host;
  }

  // The host of a library, registered once.
  std::shared_ptr<FakeHost> library(const std::string& physical_id) {
    for (auto& [id, h] : libraries_) {
      if (id == physical_id) return h;
    }
    auto h = add_library(physical_id);
    libraries_.emplace_back(physical_id, h);
    return h;
  }

  // Returns once the core has handled everything sent before.
  void sync() { ASSERT_TRUE(core.request_blocking(GetSites{}, kNoHang).has_value()); }

  MessageOutcome ui(pc::Message m) {
    auto r = core.request_blocking(UiMessage{std::move(m)}, kNoHang);
    // A request that got no answer is turned into the same error form as a refusal by the core, so
    // callers check a single result.
    if (!r) return std::unexpected(std::string(act::error_text(r.error())));
    return std::move(*r);
  }

  std::vector<pc::Message> page_messages() {
    std::lock_guard lock(page_watch.mutex());
    return page;
  }
  // Drops what the hosts received so far, such as messages from greeting, so later counts start at
  // zero. The page's record is left alone.
  void clear_hosts() {
    for (auto& [id, h] : libraries_) h->take();
  }

  LogRecorder* log = nullptr;
  act::ActorSystem system;
  act::Address<CoreActor> core;
  // Guards `page`, which the core's callback fills; hold its mutex when reading `page` directly,
  // as `page_messages` does.
  Watch page_watch;
  std::vector<pc::Message> page;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<FakeHost>>> libraries_;
};

}  // namespace plx::core::testing
