#pragma once

// A local HTTP proxy for the upload's tests: it listens on 127.0.0.1, answers
// each CONNECT with "HTTP/1.1 200 Connection established" and then relays the
// bytes both ways between the client and the named host, as an ordinary
// forward proxy does for HTTPS. It records every CONNECT target it was asked for.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace plx::log_core::testing {

class TestConnectProxy {
 public:
  TestConnectProxy();
  ~TestConnectProxy();
  TestConnectProxy(const TestConnectProxy&) = delete;
  TestConnectProxy& operator=(const TestConnectProxy&) = delete;

  /// "http://127.0.0.1:<port>", as https_proxy takes it.
  std::string url() const;
  /// The "host:port" of every CONNECT, in order.
  std::vector<std::string> targets() const;

 private:
  using Socket = boost::asio::ip::tcp::socket;
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(Socket client);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

/// Sets one environment variable for a scope and puts back what was there.
class ScopedEnv {
 public:
  /// `value` null: the variable is removed for the scope.
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::unique_ptr<std::string> before_;
};

}  // namespace plx::log_core::testing
