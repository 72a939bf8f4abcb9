/*
 * An actor that starts upload passes, one when it starts and then one per interval. Each trigger
 * looks at a shared flag, so the passes of one actor do not overlap, and a trigger that meets a
 * running pass is dropped rather than kept for later. The pass is a spawned coroutine with its own
 * handles to storage, client and flag; stopping the actor stops the client they share.
 */
#include "plx/log_core/log_sender_actor.hpp"

#include <plx/logging/log.hpp>

#include "plx/log_core/log_upload.hpp"

namespace plx::log_core {

namespace asio = boost::asio;

namespace {

// Clears the running mark when the pass ends, also when it is dropped at shutdown.
struct RunningMark {
  std::shared_ptr<bool> running;
  ~RunningMark() { *running = false; }
};

asio::awaitable<void> run_pass(std::string url, LogStorageHandle storage, std::shared_ptr<platform::http::HttpClient> client,
                               std::shared_ptr<bool> running) {
  // Lives in the coroutine's frame, so an exception clears the flag too; if it stayed set, every
  // later trigger would be skipped.
  const RunningMark mark{std::move(running)};
  auto pass = upload_unsent_logs(std::move(url), std::move(storage), std::move(client));
  co_await std::move(pass);
  PLX_DEBUG(log_sender_target, "Log upload pass finished");
}

}  // namespace

LogSenderActor::LogSenderActor(std::string api_base_url, LogStorageHandle storage, LogSenderOptions options)
    : api_base_url_(std::move(api_base_url)),
      storage_(std::move(storage)),
      client_(make_upload_client(std::move(options.http))),
      interval_(options.interval) {}

LogSenderActor LogSenderActor::new_(std::string api_base_url, LogStorageHandle storage, LogSenderOptions options) {
  return LogSenderActor(std::move(api_base_url), std::move(storage), std::move(options));
}

void LogSenderActor::started() {
  PLX_INFO(log_sender_target, "LogSenderActor started", log::field("api_base_url", api_base_url_));
  self().post(UploadTrigger{});
  run_interval(interval_, [address = self()] { address.post(UploadTrigger{}); });
}

void LogSenderActor::stopped() { client_->stop(); }

void LogSenderActor::handle(UploadTrigger) {
  if (*pass_running_) {
    PLX_DEBUG(log_sender_target, "Upload pass still running; trigger skipped");
    return;
  }
  *pass_running_ = true;
  // The flag is already set, so a trigger handled before the coroutine first runs is skipped too.
  spawn(run_pass(api_base_url_ + std::string(log_upload_path), storage_, client_, pass_running_));
}

}  // namespace plx::log_core
