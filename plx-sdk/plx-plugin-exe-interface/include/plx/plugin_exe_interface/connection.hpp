#pragma once
// The WebSocket connection to the host and the two loops that move frames
// over it.
//
// ws:// runs over TCP, wss:// over TLS with the system's certificate store
// (or a given CA file), peer verification and host-name checks always on.
// Connecting, the TLS handshake and the upgrade together end after the
// handshake time limit with "handshake timed out": a peer that accepts the
// TCP connection and never answers would otherwise hold the attempt for ever.
// After both close frames the connection ends once the socket has taken what
// the link wrote; from the first close frame on, either side's (ours from the
// moment it is queued, or from the teardown of a connection the WebSocket
// layer failed), the closing handshake has a limit of its own, at which the
// connection ends and both loops' waits on the stream are cancelled.
// A host that takes nothing of what the link writes (no byte of a write taken
// by the socket, none of what the socket holds acknowledged) for the stall
// limit ends the link too: its read ends with the reason, which the session
// reports as its failure.
//
// A connection is used by one read loop and one write loop at a time. Both
// run on the connection's strand, which serialises their access to the socket
// while one waits for a read and the other writes.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "plx/plugin_exe_interface/host_client.hpp"

namespace plx::plugin_exe_interface {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kHandshakeTimeLimit{10};
inline constexpr std::chrono::seconds kCloseTimeLimit{5};
// A host that reads, however slowly, acknowledges some of what the socket
// holds every few seconds (at 10 KB/s 11 s apart at most, measured), even where
// the socket takes no new byte for minutes: it wakes a writer only once half of
// what it holds has gone. The limit leaves that a wide margin.
inline constexpr std::chrono::seconds kStallTimeLimit{60};

// The bytes of control frames (answers to pings, close frames) the link lets
// wait for the socket beyond a text frame before its read waits for the socket
// too: a host that sends pings and reads nothing is then held back by TCP.
inline constexpr std::size_t kHeldControlBytes = 4 * 1024;

// The received messages the incoming channel holds, in messages and in bytes
// of their payloads, before the read waits for the session to take one: a host
// that sends faster than the recorder handles is then held back by TCP.
inline constexpr std::size_t kIncomingMessages = 64;
inline constexpr std::size_t kIncomingBytes = 1024 * 1024;

struct ConnectOptions {
  std::chrono::steady_clock::duration handshake_time_limit = kHandshakeTimeLimit;
  // From the close frame's send to the end of the closing handshake.
  std::chrono::steady_clock::duration close_time_limit = kCloseTimeLimit;
  // From the last byte the host took of what waits for the socket to the end of the link.
  std::chrono::steady_clock::duration stall_time_limit = kStallTimeLimit;
  // A PEM file of trusted CAs for wss, in place of the system's store (tests).
  std::string ca_file;
};

// What the read side delivers next. Ping and pong frames are answered and
// logged by the connection itself and never delivered.
struct ReadItem {
  enum class Kind {
    text,
    binary,
    close,
    error,
    end,
    stalled,  // the host took nothing of what the link wrote for the stall limit
  };
  Kind kind = Kind::end;
  std::string data;  // the text of a text frame; the error's text; the stall's reason
};

// What became of a frame handed to the write side.
struct WriteResult {
  enum class Kind {
    written,  // on the socket; for a close frame, the closing handshake is over
    // Not sent: the link had ended, or was ending by itself (the host's close
    // frame, a frame of the host's that failed the connection, our close, the
    // close limit). What is still queued has nobody to go to; no failure.
    dropped,
    failed,  // the write failed on the connection
  };
  Kind kind = Kind::written;
  std::string error;  // a failure's text
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // The strand every operation of the connection runs on.
  virtual asio::any_io_executor executor() const = 0;
  virtual asio::awaitable<ReadItem> read() = 0;
  // Sends one frame; written once the socket has taken it.
  virtual asio::awaitable<WriteResult> write(const OutgoingFrame& frame) = 0;
  // Bytes written to the socket that the peer has not yet acknowledged (the
  // kernel's send queue). Any thread that holds the connection may ask.
  virtual std::size_t unacknowledged_bytes() const = 0;
  // The user's close frame is queued: the closing handshake's limit starts
  // now, since frames ahead of it may wait on a host that reads nothing, and
  // the end of the read counts as the disconnect. Any thread.
  virtual void begin_close() = 0;
  // Calls `ended` on the connection's strand once the connection has ended
  // (the teardown after the closing handshake, the close or the stall limit,
  // the WebSocket layer failing it); never from the connection's own
  // destruction. Set on that strand, before the loops start.
  virtual void when_ended(std::function<void()> ended) = 0;
  // The most bytes the link has held at once that the socket had not taken:
  // at most one text frame and a few control frames. Any thread.
  virtual std::size_t most_bytes_held() const = 0;
};

// The parts of a ws:// or wss:// URL. Refuses other schemes and malformed URLs
// with the reason.
struct WebSocketUrl {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string target;  // path and query, "/" at least
};
std::expected<WebSocketUrl, std::string> parse_websocket_url(std::string_view url);
// localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Opens the connection and completes the WebSocket handshake. The error is the
// client's text of the failure (the link session makes a Connection error of it).
// Await it from a coroutine that runs on a strand (or a one-thread executor):
// the connection, its time limit and later its two loops use that executor.
asio::awaitable<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> connect_websocket(
    std::string url, ConnectOptions options = {});

// Starts the write loop and then the read loop on the connection's strand and
// returns the outgoing channel's sending side and the incoming channel.
std::pair<std::shared_ptr<OutgoingChannel>, std::shared_ptr<IncomingChannel>> open_host_connection(
    std::shared_ptr<WebSocketConnection> connection);

asio::awaitable<void> run_read_loop(std::shared_ptr<WebSocketConnection> connection,
                                    std::shared_ptr<IncomingChannel> incoming);
asio::awaitable<void> run_write_loop(std::shared_ptr<WebSocketConnection> connection,
                                     std::shared_ptr<OutgoingChannel> outgoing);

}  // namespace plx::plugin_exe_interface
