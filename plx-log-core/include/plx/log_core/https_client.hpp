#pragma once

// The upload's HTTP client: HTTPS only, the server's certificate always
// verified, limits on connecting and on the whole exchange. Requests run one
// at a time on a thread of the client's own, on one connection that is kept
// between requests; the caller's coroutine waits without holding its thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace plx::log_core {

struct HttpsClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  /// Trust only this CA file instead of the system's store (tests with a
  /// server of their own). Verification stays on either way.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  ///< the "Content-Type" header, empty without one
  /// The first bytes of the body of a status outside 200 to 299 (bodies of
  /// other statuses are not kept); nothing when reading the body failed.
  std::optional<std::string> body;
};

class HttpsClient {
 public:
  explicit HttpsClient(HttpsClientOptions options = {});
  /// Stops the client (see stop()).
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  /// Ends a request in flight at once, fails later ones, and waits for the
  /// client's thread, so that no answer comes after this returns. Call it
  /// before the executor that requests wait on goes away. One thread at a time.
  void stop();

  /// POSTs `body` with the one header "Content-Type: application/json". The
  /// server's final response once its status and headers arrived (a 2xx one
  /// only when the whole exchange succeeded; through a proxy, never the
  /// proxy's own answer to CONNECT), else the client's error.
  boost::asio::awaitable<std::expected<HttpResponse, std::string>> post_json(std::string url, std::string body);

  /// How much of a failed status's body is kept.
  static constexpr std::size_t body_limit = 16 * 1024;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plx::log_core
