#pragma once

// The project's one HTTP client (libcurl with OpenSSL). Each caller builds it
// with its own rules: which schemes it may reach (the first address and every
// redirect target alike), whether and how far redirects are followed, its
// time-outs and minimum rate, and an optional check of every address it connects to. The
// server's certificate is always verified (the system's store, or a CA file
// that tests give). curl follows the usual proxy variables (https_proxy, …)
// unless the caller turns that off;
// through a proxy only the server's own answer is ever seen.
//
// Requests run on threads of the client's own, one at a time unless the
// caller allows more at once, on connections that are kept between requests;
// the caller's coroutine waits without holding its thread. The answer's body
// goes to a sink that the caller gives, chunk by chunk as it arrives, on the
// client's thread that runs the exchange.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plx::platform::http {

enum class Schemes {
  https_only,
  http_and_https,
};

/// A floor under the speed of an exchange: fewer than `bytes_per_second`
/// on average over each `window` (counted from the request's start, head and
/// body bytes alike) ends it as a time-out. Zero in either field: no floor.
struct MinimumRate {
  std::uint64_t bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

struct ClientOptions {
  Schemes schemes = Schemes::https_only;
  /// Redirects followed in a row; 0 hands a redirect answer back as it is.
  int max_redirects = 0;
  std::chrono::milliseconds connect_timeout{15'000};
  /// An exchange during which no byte arrives for this long ends (whole
  /// seconds, at least one); zero: no such limit.
  std::chrono::seconds idle_timeout{0};
  /// Limit on the whole exchange; zero: none.
  std::chrono::milliseconds total_timeout{0};
  /// Ends an exchange that trickles too slowly to be a working link.
  MinimumRate minimum_rate{};
  /// Sent with every request when not empty.
  std::string user_agent{};
  /// Trust only this CA file instead of the system's store (tests with a
  /// server of their own). Verification stays on either way.
  std::optional<std::filesystem::path> ca_file{};
  /// Asked before every connection, with the address about to be connected
  /// to (after name resolution, also for redirect targets; through a proxy,
  /// the proxy's); false refuses it and the request fails.
  std::function<bool(const boost::asio::ip::address&)> check_address{};
  /// false: the proxy variables of the environment are ignored and every
  /// connection goes straight to the server.
  bool environment_proxy = true;
  /// Exchanges that run at the same time (at least one); later requests
  /// wait for a free one.
  std::size_t parallel_transfers = 1;
};

struct Request {
  std::string method = "GET";
  std::string url;
  /// Extra headers; a header with an empty value removes curl's own one of
  /// that name (e.g. {"Accept", ""}).
  std::vector<std::pair<std::string, std::string>> headers;
  /// Sent as it stands when present.
  std::optional<std::string> body;
};

/// The status line and headers of the final answer.
struct ResponseHead {
  long status = 0;
  /// The reason phrase as the server sent it; empty without one (HTTP/2).
  std::string reason;
  /// In the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  /// The announced length (Content-Length), when there is one.
  std::optional<std::uint64_t> content_length;
  /// The address that answered (after redirects).
  std::string url;

  /// The first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

/// Receives the body of the final answer, on the exchange's thread. Returning
/// false ends the exchange (Error::Kind::sink_stopped); the sink keeps why.
class BodySink {
 public:
  virtual ~BodySink() = default;
  /// Once, as soon as the final answer's head has arrived, before any chunk.
  virtual bool start(const ResponseHead&) { return true; }
  virtual bool write(std::string_view chunk) = 0;
  /// After the last chunk of a complete body.
  virtual bool finish() { return true; }
};

/// Keeps the body in memory up to a cap; a longer body stops the exchange.
class MemorySink final : public BodySink {
 public:
  explicit MemorySink(std::size_t cap) : cap_(cap) {}
  bool write(std::string_view chunk) override;
  std::string& body() { return body_; }
  bool over_cap() const { return over_cap_; }

 private:
  std::size_t cap_;
  std::string body_;
  bool over_cap_ = false;
};

struct Error {
  enum class Kind {
    invalid_request,  ///< the address does not parse or its scheme is not allowed
    connect,          ///< resolving, connecting, TLS or sending failed before an answer
    address_refused,  ///< check_address refused the address
    redirect,         ///< a redirect to a scheme not allowed, or too many of them
    timeout,          ///< a time-out (connect, idle, total or the minimum rate)
    transfer,         ///< the answer broke off or could not be read
    sink_stopped,     ///< the body sink ended the exchange
    stopped,          ///< the client was stopped
  };
  Kind kind;
  /// curl's text of the failure, for logs.
  std::string text;
  /// The final answer's head when it had arrived before the failure.
  std::optional<ResponseHead> head;
};

using Outcome = std::expected<ResponseHead, Error>;

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  /// Stops the client (see stop()).
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Ends a request in flight at once, fails later ones, and waits for the
  /// client's threads, so that no answer comes after this returns. Call it
  /// before the executor that requests wait on goes away. One thread at a time.
  void stop();

  /// Sends the request and hands the final answer's body to `sink`. Succeeds
  /// when the whole exchange did; the head also arrives inside a failure
  /// that came after it.
  boost::asio::awaitable<Outcome> send(Request request, std::shared_ptr<BodySink> sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plx::platform::http
