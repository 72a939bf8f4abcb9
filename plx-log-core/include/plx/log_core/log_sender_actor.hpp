#pragma once

// The upload actor: one pass right after it starts and one every interval.
// A trigger that comes while a pass is still waiting for the server is
// skipped, so no two passes send the same records.

#include <chrono>
#include <memory>
#include <string>

#include <plx/platform/actor/actor.hpp>

#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/log_upload.hpp"

namespace plx::log_core {

/// Starts one pass; the actor sends it only to itself.
struct UploadTrigger {};

struct LogSenderOptions {
  std::chrono::milliseconds interval{300'000};
  UploadClientOptions http;
};

class LogSenderActor : public platform::actor::Actor<LogSenderActor> {
 public:
  /// `api_base_url`: the server's HTTPS origin without a trailing "/".
  static LogSenderActor new_(std::string api_base_url, LogStorageHandle storage, LogSenderOptions options = {});

  void started();
  /// Stops the client while the actor thread's context still runs: a request
  /// in flight ends and its answer cannot come after the context is gone.
  void stopped();
  void handle(UploadTrigger);

 private:
  LogSenderActor(std::string api_base_url, LogStorageHandle storage, LogSenderOptions options);

  std::string api_base_url_;
  LogStorageHandle storage_;
  std::shared_ptr<platform::http::HttpClient> client_;
  std::chrono::milliseconds interval_;
  std::shared_ptr<bool> pass_running_ = std::make_shared<bool>(false);
};

}  // namespace plx::log_core
