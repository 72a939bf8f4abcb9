#pragma once
// Page calls through the recorder's command dispatcher, without a page: the
// reply's envelope is caught and read back.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plx/scribola/commands.hpp"
#include "support.hpp"

namespace plx::scribola::testing {

struct CommandReply {
  bool handled = false;
  std::optional<std::string> ok;  // the value as the page receives it, compact JSON text
  std::optional<std::string> error;

  nlohmann::json value() const { return ok ? nlohmann::json::parse(*ok) : nlohmann::json(); }
};

// An AppState on a runtime of its own, with the command dispatcher in front.
class CommandBench {
 public:
  CommandBench() {
    context.state = std::make_shared<AppState>("ws://127.0.0.1:1");
    context.app = app;
    context.runtime = pool.get_executor();
  }
  ~CommandBench() { pool.join(); }

  AppState& state() { return *context.state; }

  CommandReply call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto envelope = std::make_shared<std::promise<std::string>>();
    CommandReply out;
    out.handled = dispatch_plugin_command(
        context, {command, std::move(args),
                  platform::shell::Responder::to_sink([envelope](std::string text) { envelope->set_value(std::move(text)); }),
                  nullptr});
    if (!out.handled) return out;
    auto future = envelope->get_future();
    if (future.wait_for(kArrivalWait) != std::future_status::ready) {
      ADD_FAILURE() << command << " never replied";
      return out;
    }
    // The shell writes {"ok":<value>} or {"error":<text>}.
    const std::string text = future.get();
    const auto parsed = nlohmann::json::parse(text);
    if (parsed.contains("error")) out.error = parsed["error"].get<std::string>();
    else out.ok = text.substr(6, text.size() - 7);
    return out;
  }

  boost::asio::thread_pool pool{3};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  LinkContext context;
};

}  // namespace plx::scribola::testing
