#pragma once

// A local HTTPS server for the upload's tests: it listens on 127.0.0.1 with a
// certificate from a CA made for the run, records every request it reads and
// answers them in the order of a script. The client trusts the CA through its
// test-only CA file; verification stays on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace plx::log_core::testing {

/// What the server does with the next request (or, for `silent_after_accept`,
/// the next connection).
struct Answer {
  enum class Kind {
    reply,                 ///< answers with `status`, `content_type` and `body`
    silent_after_request,  ///< reads the request and never answers
    silent_after_accept,   ///< accepts the connection and never starts TLS
  };
  Kind kind = Kind::reply;
  unsigned status = 200;
  std::string content_type = "text/plain";
  std::string body;

  static Answer status_only(unsigned status) { return Answer{Kind::reply, status, "text/plain", {}}; }
  static Answer with_body(unsigned status, std::string content_type, std::string body) {
    return Answer{Kind::reply, status, std::move(content_type), std::move(body)};
  }
  static Answer silent(Kind kind) { return Answer{kind, 0, {}, {}}; }
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  ///< names in lower case, in the order sent
  std::string body;
};

class TestHttpsServer {
 public:
  /// Starts listening at once; the CA's certificate is written to `folder`/"ca.pem".
  TestHttpsServer(const std::filesystem::path& folder, std::vector<Answer> script);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  /// "https://127.0.0.1:<port>", without a trailing "/".
  std::string origin() const;
  const std::filesystem::path& ca_file() const { return ca_file_; }

  std::vector<ReceivedRequest> requests() const;
  /// Waits until `count` requests were read; false when `limit` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  Answer next_answer(bool at_accept);

  std::filesystem::path ca_file_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable request_read_;
  std::deque<Answer> script_;
  std::vector<ReceivedRequest> requests_;

  std::thread thread_;
};

}  // namespace plx::log_core::testing
