/*
 * Provides an HTTP CONNECT proxy for tests, run on its own thread, and a scoped change of an
 * environment variable. The proxy's constructor binds a loopback port and starts the accept loop,
 * which gives each client its own coroutine. That coroutine records the requested target, connects
 * to it and relays bytes both ways. The record is shared with the test's threads through
 * targets(), under a mutex.
 */
#include "connect_proxy.hpp"

#include <stdlib.h>

#include <array>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace plx::log_core::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Copies `from` to `to` until either side ends, then ends both.
asio::awaitable<void> relay(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::array<char, 16 * 1024> data{};
  boost::system::error_code ec;
  for (;;) {
    const std::size_t n = co_await from->async_read_some(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    co_await asio::async_write(*to, asio::buffer(data.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  // Closing both sockets makes the opposite relay's pending read fail, so it ends too. Passing ec
  // keeps close from throwing.
  from->close(ec);
  to->close(ec);
}

}  // namespace

// Port 0 lets the system pick a free port, which is then read back from the acceptor for url().
TestConnectProxy::TestConnectProxy() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, since io_.run() returns at once when it has no work.
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TestConnectProxy::~TestConnectProxy() {
  // Open tunnels are not waited for: run() returns and the join ensures that the thread no longer
  // uses the members when they are destroyed.
  io_.stop();
  thread_.join();
}

std::string TestConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TestConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

asio::awaitable<void> TestConnectProxy::accept_loop() {
  for (;;) {
    tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    // Detached, so an exception from a failed read or connect ends this client's coroutine and
    // leaves the accept loop running.
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> TestConnectProxy::serve(Socket client_socket) {
  auto client = std::make_shared<tcp::socket>(std::move(client_socket));
  std::string head;
  const std::size_t head_size =
      co_await asio::async_read_until(*client, asio::dynamic_buffer(head), "\r\n\r\n", asio::use_awaitable);
  // "CONNECT 127.0.0.1:1234 HTTP/1.1"
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  if (!line.starts_with("CONNECT ") || second == std::string_view::npos || !target.starts_with("127.0.0.1:")) {
    // Only tunnels to this machine's loopback address are made.
    co_await asio::async_write(*client, asio::buffer(std::string_view("HTTP/1.1 403 Forbidden\r\n\r\n")),
                               asio::use_awaitable);
    co_return;
  }
  {
    // Recorded before connecting, so targets() also lists targets that could not be reached.
    std::lock_guard lock(mutex_);
    targets_.emplace_back(target);
  }
  auto server = std::make_shared<tcp::socket>(io_);
  const auto colon = target.rfind(':');
  co_await server->async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                    static_cast<unsigned short>(std::stoul(std::string(target.substr(colon + 1))))),
      asio::use_awaitable);
  co_await asio::async_write(*client, asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")),
                             asio::use_awaitable);
  // What the client sent after the CONNECT's head already belongs to the tunnel.
  if (head.size() > head_size)
    co_await asio::async_write(*server, asio::buffer(head.data() + head_size, head.size() - head_size),
                               asio::use_awaitable);
  // One direction runs as its own coroutine and the other in this one; the shared pointers keep
  // both sockets alive until both are done.
  asio::co_spawn(io_, relay(server, client), asio::detached);
  co_await relay(client, server);
}

// A null value unsets the variable. The old value is copied, because setenv may invalidate
// getenv's pointer; an empty before_ means it was unset, and the destructor restores that state.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) before_ = std::make_unique<std::string>(old);
  if (value != nullptr) ::setenv(name_.c_str(), value, 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (before_) ::setenv(name_.c_str(), before_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace plx::log_core::testing
