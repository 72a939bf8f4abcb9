// A WebSocket peer of the bridge fixture for the tests: it connects to the bridge's loopback
// port, sends text frames and collects the frames it receives, on a thread of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <plx/common/message.hpp>

#include "plx/fixtures/arrival_wait.hpp"

namespace end_to_end {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A loopback port that nothing listens on right now, for a server the test starts next.
inline unsigned short free_loopback_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

class WsPeer {
 public:
  // Connects and completes the WebSocket handshake; throws when it cannot.
  explicit WsPeer(unsigned short port) : ws_(io_) {
    const tcp::endpoint bridge(asio::ip::address_v4::loopback(), port);
    ws_.next_layer().connect(bridge);
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    read();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WsPeer() {
    io_.stop();
    thread_.join();
  }
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  void send(std::string text) {
    asio::post(io_, [this, text = std::move(text)]() mutable {
      outgoing_.push_back(std::move(text));
      if (outgoing_.size() == 1) write_next();
    });
  }
  void send(const plx::common::Message& message) { send(plx::common::write_message_json(message)); }

  // Closes the connection with a close frame, as a peer that leaves does.
  void close() {
    asio::post(io_, [this] { ws_.async_close(beast::websocket::close_code::normal, [](beast::error_code) {}); });
  }

  // The next frame received, within `limit`.
  std::optional<std::string> next(std::chrono::steady_clock::duration limit = plx::fixtures::kArrivalWait) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [this] { return !frames_.empty(); })) return std::nullopt;
    std::string text = std::move(frames_.front());
    frames_.pop_front();
    return text;
  }

  // The next message of `type`, within the arrival wait (a `limit` only lengthens it); every
  // frame read on the way is kept in `seen`.
  std::optional<plx::common::Message> next_of(plx::common::MessageType type,
                                              std::chrono::steady_clock::duration limit = plx::fixtures::kArrivalWait) {
    const auto end =
        std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(limit, plx::fixtures::kArrivalWait);
    while (auto text = next(end - std::chrono::steady_clock::now())) {
      seen.push_back(*text);
      auto message = plx::common::read_message_json(*text);
      if (message && message->message_type == type) return std::move(*message);
    }
    return std::nullopt;
  }

  std::deque<std::string> seen;

 private:
  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(beast::buffers_to_string(buffer_.data()));
      }
      buffer_.consume(buffer_.size());
      arrived_.notify_all();
      read();
    });
  }
  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outgoing_.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) return;
      outgoing_.pop_front();
      if (!outgoing_.empty()) write_next();
    });
  }

  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outgoing_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> frames_;
  std::thread thread_;
};

}  // namespace end_to_end
