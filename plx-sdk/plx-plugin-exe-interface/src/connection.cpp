#include "plx/plugin_exe_interface/connection.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include "plx/logging/log.hpp"
#include "plx/platform/os/close_on_exec.hpp"
#include "plx/plugin_exe_interface/read_fault.hpp"

namespace plx::plugin_exe_interface {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kTarget = "plx::plugin_exe_interface";

bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset;
}

// What the link has written and the socket has not yet taken, written on as
// the socket takes it. The WebSocket layer's writes end once their bytes are
// here, so none of its operations holds the stream's write half while a host
// that stopped reading keeps the socket full: the read can still answer a ping
// or the host's close frame, or send the close frame that fails the
// connection, and read on. Whoever needs bytes on the socket waits for them
// here (the link's writer, the teardown). The writer puts one text frame here
// at a time; other writes (the read's answers to pings and close frames, the
// close frames) go in at once only while their bytes waiting here stay within
// kHeldControlBytes, and past it wait until the socket has taken everything, so a
// host that sends pings and reads nothing is held back by TCP. Shared with the
// socket's write under way, whose bytes it holds; runs on the stream's strand.
//
// Once the link is up it also watches for a host that takes nothing: while
// bytes wait here, it looks every second (a tenth of the limit, if shorter)
// whether the socket took any of them or the host acknowledged any of what the
// socket holds (the kernel's send queue shrank); after the stall limit without
// either it tells the connection, which ends.
class SendQueue : public std::enable_shared_from_this<SendQueue> {
 public:
  explicit SendQueue(tcp::socket& socket)
      : socket_(&socket), changed_(socket.get_executor()), stall_timer_(socket.get_executor()) {
    changed_.expires_at(asio::steady_timer::time_point::max());
  }

  void watch_for_stalls(std::chrono::steady_clock::duration limit, std::function<void()> stalled) {
    stall_limit_ = limit;
    on_stall_ = std::move(stalled);
    if (pushed_ != taken_) start_stall_clock();
  }

  // Takes all of `buffers`, part of a text frame or not; the failure when
  // sending has ended.
  template <class Buffers>
  error_code push(const Buffers& buffers, bool text) {
    if (ended_) return asio::error::broken_pipe;
    if (failure_) return failure_;
    beast::buffers_suffix<Buffers> rest(buffers);
    // Straight to the socket while nothing waits here: what a host that reads
    // takes at once never waits.
    const bool nothing_waits = pushed_ == taken_;
    pushed_ += asio::buffer_size(rest);
    if (nothing_waits && socket_ != nullptr) {
      error_code ec;
      if (!socket_->non_blocking()) socket_->non_blocking(true, ec);
      const std::size_t n = ec ? 0 : socket_->write_some(rest, ec);
      taken_ += n;
      rest.consume(n);
      if (ec && ec != asio::error::would_block) return failure_ = ec;
    }
    const std::size_t size = asio::buffer_size(rest);
    if (size == 0) return {};
    const std::size_t at = waiting_.size();
    waiting_.resize(at + size);
    asio::buffer_copy(asio::buffer(waiting_.data() + at, size), rest);
    if (!text) control_waiting_ += size;
    most_held_.store(std::max<std::size_t>(most_held_.load(), pushed_ - taken_));
    send_next();
    start_stall_clock();
    return {};
  }
  // Whether a control write just pushed waits until the socket has taken it.
  bool full() const { return control_waiting_ > kHeldControlBytes; }

  // Shuts the socket down (the peer sees the end once it has read what the
  // socket holds) and drops what is still here.
  void end() {
    if (std::exchange(ended_, true)) return;
    if (socket_ != nullptr) {
      error_code ignored;
      socket_->shutdown(tcp::socket::shutdown_both, ignored);
    }
    waiting_.clear();
    changed_.cancel();
    stall_timer_.cancel();
    if (const auto ended = std::exchange(on_end_, {})) ended();
  }
  // Called once when sending ends, unless the stream goes first.
  void when_ended(std::function<void()> ended) { on_end_ = std::move(ended); }
  // Ends TCP at once with a reset, the descriptor kept: connect(2) to an
  // AF_UNSPEC address dissolves the association. A host that reads nothing
  // sees the end now, not once the kernel gives up on what the link had
  // written, which it may keep sending for many seconds after a shutdown or
  // a close. For the ends at a limit, when the link can deliver nothing more.
  void abort() {
    if (!ended_ && socket_ != nullptr) {
      ::sockaddr unspecified{};
      unspecified.sa_family = AF_UNSPEC;
      (void)::connect(socket_->native_handle(), &unspecified, sizeof unspecified);
    }
    end();
  }
  // The socket goes with its stream.
  void forget_socket() {
    on_end_ = {};
    end();
    socket_ = nullptr;
  }

  bool ended() const { return ended_; }
  // The most bytes that waited here at once.
  std::size_t most_held() const { return most_held_; }
  // Why sending ended before the connection did, if it did.
  const error_code& failure() const { return failure_; }
  // Bytes pushed so far, and whether the socket has taken them up to `mark`.
  std::uint64_t pushed() const { return pushed_; }
  bool taken(std::uint64_t mark) const { return taken_ >= mark; }

  // Waits until the socket has taken the bytes up to `mark`, or never will.
  asio::awaitable<void> until_settled(std::uint64_t mark) {
    while (!settled(mark)) co_await changed_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  template <class Done>
  void when_settled(std::uint64_t mark, Done done) {
    if (settled(mark)) return done();
    changed_.async_wait([self = shared_from_this(), mark, done = std::move(done)](const error_code&) mutable {
      self->when_settled(mark, std::move(done));
    });
  }

 private:
  bool settled(std::uint64_t mark) const { return taken(mark) || ended_ || failure_; }

  void send_next() {
    if (writing_ || ended_ || failure_ || socket_ == nullptr) return;
    if (front_sent_ == front_.size()) {
      front_.clear();
      front_sent_ = 0;
      front_.swap(waiting_);
    }
    if (front_.empty()) return;
    writing_ = true;
    socket_->async_write_some(asio::buffer(front_.data() + front_sent_, front_.size() - front_sent_),
                              [self = shared_from_this()](const error_code& ec, std::size_t n) { self->sent(ec, n); });
  }
  // The bytes the socket holds that the peer has not acknowledged.
  std::size_t unacknowledged() const {
    int unsent = 0;
    if (socket_ == nullptr || ::ioctl(socket_->native_handle(), SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
    return static_cast<std::size_t>(unsent);
  }

  // Bytes wait here: the stall clock starts unless it runs already.
  void start_stall_clock() {
    if (stall_watching_ || !on_stall_ || ended_ || failure_) return;
    stall_watching_ = true;
    progress_at_ = std::chrono::steady_clock::now();
    taken_then_ = taken_;
    unacknowledged_then_ = unacknowledged();
    look_again_for_stall();
  }
  void look_again_for_stall() {
    using namespace std::chrono_literals;
    const auto interval = std::clamp<std::chrono::steady_clock::duration>(stall_limit_ / 10, 1ms, 1s);
    stall_timer_.expires_after(interval);
    stall_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec) {
        self->stall_watching_ = false;
        return;
      }
      self->look_for_stall();
    });
  }
  void look_for_stall() {
    // Nothing waits (the clock starts again with the next bytes), or sending has ended.
    if (ended_ || failure_ || socket_ == nullptr || pushed_ == taken_) {
      stall_watching_ = false;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::size_t unacknowledged_now = unacknowledged();
    if (taken_ != taken_then_ || unacknowledged_now < unacknowledged_then_) progress_at_ = now;
    taken_then_ = taken_;
    unacknowledged_then_ = unacknowledged_now;
    if (now - progress_at_ < stall_limit_) return look_again_for_stall();
    stall_watching_ = false;
    const auto stalled = on_stall_;
    stalled();
  }

  void sent(const error_code& ec, std::size_t n) {
    writing_ = false;
    if (ended_) return;
    taken_ += n;
    front_sent_ += n;
    if (taken_ == pushed_) control_waiting_ = 0;
    if (ec) failure_ = ec;
    changed_.cancel();
    send_next();
  }

  tcp::socket* socket_;
  // Cancelled whenever what the socket has taken, or whether it takes more, changes.
  asio::steady_timer changed_;
  std::string front_;  // what the socket is given now, of which it took `front_sent_` bytes
  std::size_t front_sent_ = 0;
  std::string waiting_;  // the bytes after them
  bool writing_ = false;
  std::uint64_t pushed_ = 0;
  std::uint64_t taken_ = 0;
  // Bytes of writes other than text frames put here since it was last empty.
  std::size_t control_waiting_ = 0;
  std::atomic<std::size_t> most_held_ = 0;
  bool ended_ = false;
  std::function<void()> on_end_;
  error_code failure_;
  // The stall watch: off until the link is up.
  asio::steady_timer stall_timer_;
  std::chrono::steady_clock::duration stall_limit_{};
  std::function<void()> on_stall_;
  bool stall_watching_ = false;
  std::chrono::steady_clock::time_point progress_at_;
  std::uint64_t taken_then_ = 0;
  std::size_t unacknowledged_then_ = 0;
};

// The link's TCP layer, its writes through the send queue. Ending its
// connection (the teardown after the closing handshake, the close limit, the
// WebSocket layer failing it) shuts the socket down and leaves the descriptor
// open until the stream goes: the peer sees the end after what the socket
// holds, and the number cannot name another descriptor while the connection
// is still there to be asked about it.
class LinkTcpStream : public beast::tcp_stream {
 public:
  explicit LinkTcpStream(asio::any_io_executor executor)
      : beast::tcp_stream(std::move(executor)), queue_(std::make_shared<SendQueue>(socket())) {}
  ~LinkTcpStream() { queue_->forget_socket(); }
  LinkTcpStream(const LinkTcpStream&) = delete;
  LinkTcpStream& operator=(const LinkTcpStream&) = delete;

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [](auto handler, const std::shared_ptr<SendQueue>& queue, const Buffers& buffers,
           const asio::any_io_executor& executor, bool text) {
          const std::size_t size = asio::buffer_size(buffers);
          const error_code ec = queue->push(buffers, text);
          if (ec || text || !queue->full()) {
            asio::post(executor, asio::append(std::move(handler), ec, ec ? 0 : size));
            return;
          }
          // The write half stays with this write (the read's, mostly) until the
          // socket has taken what waits, or sending has ended.
          const auto mark = queue->pushed();
          queue->when_settled(mark, [queue, mark, executor, size, handler = std::move(handler)]() mutable {
            const error_code failed = queue->taken(mark) ? error_code()
                                      : queue->failure() ? queue->failure()
                                                         : error_code(asio::error::broken_pipe);
            asio::post(executor, asio::append(std::move(handler), failed, failed ? 0 : size));
          });
        },
        token, queue_, buffers, get_executor(), writing_text);
  }

  // Set while the link's writer writes a text frame: its writes never wait here.
  bool writing_text = false;

  void end() { queue_->end(); }
  void abort() { queue_->abort(); }
  bool ended() const { return queue_->ended(); }
  const std::shared_ptr<SendQueue>& queue() const { return queue_; }

  // Called when the WebSocket layer tears the connection down, after the
  // closing handshake or after failing the connection.
  std::function<void()> on_teardown;

 private:
  std::shared_ptr<SendQueue> queue_;
};

// Beast's hook for closing the socket.
void beast_close_socket(LinkTcpStream& stream) { stream.end(); }

// Beast's hook for the teardown after the closing handshake, or after it has
// failed the connection with a close frame of its own. The connection ends
// once the socket has taken what the link wrote, our last close frame with it
// (at the close limit at the latest, which a failed connection starts here),
// over TLS without waiting for the peer's close_notify: the read that met the
// host's close frame or the fault ends only with the teardown, and a host that
// keeps TCP open (or never sends close_notify) would hold it for ever.
template <class Handler>
void end_after_close(LinkTcpStream& stream, Handler&& handler) {
  if (stream.on_teardown) stream.on_teardown();
  const auto& queue = stream.queue();
  queue->when_settled(queue->pushed(), [queue, executor = stream.get_executor(),
                                        handler = std::forward<Handler>(handler)]() mutable {
    queue->end();
    asio::post(executor, asio::append(std::move(handler), error_code{}));
  });
}
template <class Handler>
void async_teardown(beast::role_type, LinkTcpStream& stream, Handler&& handler) {
  end_after_close(stream, std::forward<Handler>(handler));
}
template <class Handler>
void async_teardown(beast::role_type, beast::ssl_stream<LinkTcpStream>& stream, Handler&& handler) {
  end_after_close(beast::get_lowest_layer(stream), std::forward<Handler>(handler));
}

template <class Stream>
class BeastConnection : public WebSocketConnection, public std::enable_shared_from_this<BeastConnection<Stream>> {
 public:
  template <class... Args>
  explicit BeastConnection(std::chrono::steady_clock::duration close_time_limit, Args&&... args)
      : stream_(std::forward<Args>(args)...), close_limit_(stream_.get_executor()), close_time_limit_(close_time_limit) {
    stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        PLX_TRACE(kTarget, "Received ping");
      } else if (kind == websocket::frame_type::pong) {
        PLX_TRACE(kTarget, "Received pong");
      } else {
        // The host's close frame: the read answers it and ends the connection.
        if (!closing_) closed_by_peer_ = true;
        start_close_limit();
      }
    });
    beast::get_lowest_layer(stream_).on_teardown = [this] { start_close_limit(); };
  }

  Stream& stream() { return stream_; }
  asio::any_io_executor executor() const override { return const_cast<Stream&>(stream_).get_executor(); }

  // Once the connection is up: any thread may then ask the kernel about it,
  // and a host that takes nothing for `stall_limit` ends it.
  void link_up(std::chrono::steady_clock::duration stall_limit) {
    auto& tcp = beast::get_lowest_layer(stream_);
    descriptor_ = tcp.socket().native_handle();
    tcp.queue()->watch_for_stalls(stall_limit, [weak = this->weak_from_this(), stall_limit] {
      if (const auto self = weak.lock()) self->end_stalled(stall_limit);
    });
  }

  asio::awaitable<ReadItem> read() override {
    if (stalled_first_) co_return ReadItem{ReadItem::Kind::stalled, stalled_};
    // Ended at the close limit while the read loop waited for room: what the
    // stream still holds of the host's is not read, the link is over.
    if (beast::get_lowest_layer(stream_).ended())
      co_return ReadItem{closing_ || closed_by_peer_ ? ReadItem::Kind::close : ReadItem::Kind::end, {}};
    buffer_.consume(buffer_.size());
    auto [ec, n] = co_await stream_.async_read(
        buffer_, asio::bind_cancellation_slot(read_cut_.slot(), asio::as_tuple(asio::use_awaitable)));
    // Ended at the stall limit, whatever the stream makes of it: it may see
    // itself closed, or read on to the host's close frame that it had read
    // off the socket behind the pings it could not answer.
    if (ec && stalled_first_) co_return ReadItem{ReadItem::Kind::stalled, stalled_};
    // The host's close frame, or our own close however its handshake went
    // (answered, crossed by the host's close or reset, cut at the limit): a
    // disconnect, no fault.
    if (ec == websocket::error::closed || (ec && (closing_ || closed_by_peer_)))
      co_return ReadItem{ReadItem::Kind::close, {}};

    if (ec && is_end_of_stream(ec)) co_return ReadItem{ReadItem::Kind::end, {}};
    if (ec) co_return ReadItem{ReadItem::Kind::error, ec.message()};
    const bool text = stream_.got_text();
    co_return ReadItem{text ? ReadItem::Kind::text : ReadItem::Kind::binary, beast::buffers_to_string(buffer_.data())};
  }

  asio::awaitable<WriteResult> write(const OutgoingFrame& frame) override {
    // Nothing enters the stream once the connection has ended: the close
    // limit's cut can leave its write half held by the close it cut short,
    // and what came after would wait for it for ever.
    auto& tcp = beast::get_lowest_layer(stream_);
    if (tcp.ended()) co_return WriteResult{WriteResult::Kind::dropped, {}};
    error_code ec;
    if (frame.kind == OutgoingFrame::Kind::close) {
      closing_ = true;
      start_close_limit();
      const websocket::close_reason no_reason;
      std::tie(ec) = co_await stream_.async_close(
          no_reason, asio::bind_cancellation_slot(write_cut_.slot(), asio::as_tuple(asio::use_awaitable)));
      // Answered or cut at the limit, the connection is gone either way.
      co_return WriteResult{};
    }
    stream_.text(true);
    tcp.writing_text = true;
    std::tie(ec, std::ignore) = co_await stream_.async_write(
        asio::buffer(frame.text), asio::bind_cancellation_slot(write_cut_.slot(), asio::as_tuple(asio::use_awaitable)));
    tcp.writing_text = false;
    if (!ec) {
      // The frame is in the send queue: written once the socket has taken it.
      const auto& queue = tcp.queue();
      const auto mark = queue->pushed();
      auto sent = queue->until_settled(mark);
      co_await std::move(sent);
      if (queue->taken(mark)) co_return WriteResult{};
      if (queue->failure()) co_return WriteResult{WriteResult::Kind::failed, queue->failure().message()};
      co_return WriteResult{WriteResult::Kind::dropped, {}};
    }
    // The stream stops a write once it has closed or failed (the first fault
    // goes to the operation that met it), and the close limit cancels one:
    // either way the link's own end, not this write, stopped it.
    if (ec == asio::error::operation_aborted || closed_by_peer_ || tcp.ended())
      co_return WriteResult{WriteResult::Kind::dropped, {}};
    co_return WriteResult{WriteResult::Kind::failed, ec.message()};
  }

  void begin_close() override {
    asio::post(executor(), [weak = this->weak_from_this()] {
      const auto self = weak.lock();
      if (!self) return;
      self->closing_ = true;
      self->start_close_limit();
    });
  }

  void when_ended(std::function<void()> ended) override {
    beast::get_lowest_layer(stream_).queue()->when_ended(std::move(ended));
  }

  std::size_t most_bytes_held() const override {
    return beast::get_lowest_layer(const_cast<Stream&>(stream_)).queue()->most_held();
  }

  std::size_t unacknowledged_bytes() const override {
    // The caller holds the connection, so the descriptor is still this socket's.
    int unsent = 0;
    if (descriptor_ < 0 || ::ioctl(descriptor_, SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
    return static_cast<std::size_t>(unsent);
  }

 private:
  // From the first close frame on, either side's (the teardown of a connection
  // the WebSocket layer failed, after its close frame), the closing handshake
  // has its limit. At the limit the connection ends and whatever each loop awaits
  // of the stream is cancelled: when the close and the read cross, each can
  // wait inside the stream for the half the other holds, with nothing on the
  // socket that its end would wake.
  void start_close_limit() {
    if (std::exchange(close_limit_started_, true)) return;
    close_limit_.expires_after(close_time_limit_);
    close_limit_.async_wait([weak = this->weak_from_this()](const error_code& ec) {
      const auto self = weak.lock();
      if (ec || !self) return;
      beast::get_lowest_layer(self->stream_).abort();
      self->read_cut_.emit(asio::cancellation_type::terminal);
      self->write_cut_.emit(asio::cancellation_type::terminal);
    });
  }

  // The host took nothing for the stall limit: the connection ends as at the
  // close limit, and the read tells why.
  void end_stalled(std::chrono::steady_clock::duration limit) {
    if (!stalled_.empty()) return;
    // A close of either side already under way is what ends the link.
    stalled_first_ = !closing_ && !closed_by_peer_;
    stalled_ = fmt::format("the host took nothing of what the link wrote for {:g} s",
                           std::chrono::duration<double>(limit).count());
    beast::get_lowest_layer(stream_).abort();
    read_cut_.emit(asio::cancellation_type::terminal);
    write_cut_.emit(asio::cancellation_type::terminal);
  }

  // Before the stream: they outlive whatever of it is bound to them.
  asio::cancellation_signal read_cut_;
  asio::cancellation_signal write_cut_;
  Stream stream_;
  beast::flat_buffer buffer_;
  asio::steady_timer close_limit_;
  std::chrono::steady_clock::duration close_time_limit_;
  // Both loops run on the stream's strand, so these need no lock.
  bool closing_ = false;
  bool closed_by_peer_ = false;
  bool close_limit_started_ = false;
  std::string stalled_;  // the reason, once the host has taken nothing for the stall limit
  bool stalled_first_ = false;  // and no close of either side came before it
  // Set before the connection is handed on, and never changed.
  int descriptor_ = -1;
};

using PlainStream = websocket::stream<LinkTcpStream>;
using TlsStream = websocket::stream<beast::ssl_stream<LinkTcpStream>>;

// The TLS context is built before the stream that uses it and outlives it.
struct TlsContext {
  explicit TlsContext(ssl::context context) : tls(std::move(context)) {}
  ssl::context tls;
};

class TlsBeastConnection final : private TlsContext, public BeastConnection<TlsStream> {
 public:
  TlsBeastConnection(std::chrono::steady_clock::duration close_time_limit, asio::any_io_executor executor,
                     ssl::context context)
      : TlsContext(std::move(context)), BeastConnection<TlsStream>(close_time_limit, executor, tls) {}
};

// Ends the attempt when its time limit runs out: the resolver is cancelled and
// the socket closed, so whatever step waits fails at once.
struct AttemptClock {
  explicit AttemptClock(asio::any_io_executor executor) : timer(executor), resolver(executor) {}
  asio::steady_timer timer;
  tcp::resolver resolver;
  tcp::socket* socket = nullptr;
  bool expired = false;
};

std::string failure_text(const AttemptClock& clock, const error_code& ec) {
  if (clock.expired || ec == beast::error::timeout) return "handshake timed out";
  return ec.message();
}

// Connects to the first address that answers, as Asio's range connect does, on a socket opened
// here: Asio opens its sockets inheritable (and the range connect reopens one per address), and
// a child started meanwhile (the page's web process) would keep the link's connection open
// after the recorder has closed it.
asio::awaitable<error_code> connect_to_any(tcp::socket& socket, const tcp::resolver::results_type& endpoints) {
  error_code ec = asio::error::not_found;
  for (const auto& entry : endpoints) {
    const tcp::endpoint endpoint = entry.endpoint();
    error_code ignored;
    socket.close(ignored);
    const int fd = platform::os::open_socket(endpoint.protocol().family(), SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
      ec = error_code(errno, asio::error::get_system_category());
      continue;
    }
    socket.assign(endpoint.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    std::tie(ec) = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return ec;
    // Closed under the attempt: its time limit ran out.
    if (!socket.is_open()) co_return asio::error::operation_aborted;
  }
  co_return ec;
}

template <class Stream>
asio::awaitable<std::optional<std::string>> upgrade(Stream& ws, const std::shared_ptr<AttemptClock>& clock,
                                                    const WebSocketUrl& url) {
  const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const bool default_port = (url.tls && url.port == "443") || (!url.tls && url.port == "80");
  // Named, not a temporary of the co_await expression: GCC 12 would destroy it twice.
  const std::string authority = default_port ? host : host + ":" + url.port;
  auto [ec] = co_await ws.async_handshake(authority, url.target, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return failure_text(*clock, ec);
  co_return std::nullopt;
}

}  // namespace

std::expected<WebSocketUrl, std::string> parse_websocket_url(std::string_view url) {
  WebSocketUrl out;
  std::string_view rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else if (url.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(6);
  } else {
    return std::unexpected("URL scheme is not ws or wss");
  }
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  out.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  if (authority.find('@') != std::string_view::npos) return std::unexpected("URL with user information");
  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("URL host is malformed");
    out.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("URL host is malformed");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::unexpected("URL has no host");
  if (port.empty()) {
    out.port = out.tls ? "443" : "80";
  } else {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return std::unexpected("URL port is invalid");
    if (std::stoul(std::string(port)) > 65535) return std::unexpected("URL port is invalid");
    out.port = std::string(port);
  }
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}


// Frames are small and paced by their senders (a replay keeps a schedule):
// waiting for the peer's acknowledgement before each would hold them back.
void send_at_once(asio::ip::tcp::socket& socket) {
  error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

asio::awaitable<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> connect_websocket(
    std::string url_text, ConnectOptions options) {
  auto url = parse_websocket_url(url_text);
  if (!url) co_return std::unexpected(url.error());
  if (!url->tls && !is_loopback_host(url->host)) {
    PLX_WARN(kTarget, "ws:// link to a host that is not this machine: comments and settings travel unencrypted",
             plx::log::field("host", url->host));
  }
  auto executor = co_await asio::this_coro::executor;
  auto clock = std::make_shared<AttemptClock>(executor);
  clock->timer.expires_after(options.handshake_time_limit);
  clock->timer.async_wait([clock](const error_code& ec) {
    if (ec) return;
    clock->expired = true;
    clock->resolver.cancel();
    if (clock->socket != nullptr) {
      error_code ignored;
      clock->socket->close(ignored);
    }
  });
  struct StopClock {
    std::shared_ptr<AttemptClock> clock;
    ~StopClock() {
      clock->socket = nullptr;
      clock->timer.cancel();
    }
  } stop_clock{clock};

  auto [resolve_error, endpoints] =
      co_await clock->resolver.async_resolve(url->host, url->port, asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return std::unexpected(failure_text(*clock, resolve_error));
  if (clock->expired) co_return std::unexpected("handshake timed out");

  if (!url->tls) {
    auto connection = std::make_shared<BeastConnection<PlainStream>>(options.close_time_limit, executor);
    auto& ws = connection->stream();
    clock->socket = &beast::get_lowest_layer(ws).socket();
    const error_code ec = co_await connect_to_any(beast::get_lowest_layer(ws).socket(), endpoints);
    if (ec) co_return std::unexpected(failure_text(*clock, ec));
    send_at_once(beast::get_lowest_layer(ws).socket());
    if (auto failed = co_await upgrade(ws, clock, *url)) co_return std::unexpected(*failed);
    if (clock->expired) co_return std::unexpected("handshake timed out");
    connection->link_up(options.stall_time_limit);
    co_return connection;
  }

  ssl::context context(ssl::context::tls_client);
  context.set_verify_mode(ssl::verify_peer);
  error_code ca_error;
  if (options.ca_file.empty()) context.set_default_verify_paths(ca_error);
  else context.load_verify_file(options.ca_file, ca_error);
  if (ca_error) co_return std::unexpected("TLS trust store: " + ca_error.message());
  auto connection = std::make_shared<TlsBeastConnection>(options.close_time_limit, executor, std::move(context));
  auto& ws = connection->stream();
  auto& tls = ws.next_layer();
  clock->socket = &beast::get_lowest_layer(ws).socket();
  tls.set_verify_callback(ssl::host_name_verification(url->host));
  {
    // Server name indication takes a name, never an address.
    error_code not_an_address;
    asio::ip::make_address(url->host, not_an_address);
    if (not_an_address) SSL_set_tlsext_host_name(tls.native_handle(), url->host.c_str());
  }
  {
    const error_code ec = co_await connect_to_any(beast::get_lowest_layer(ws).socket(), endpoints);
    if (ec) co_return std::unexpected(failure_text(*clock, ec));
    send_at_once(beast::get_lowest_layer(ws).socket());
  }
  {
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(failure_text(*clock, ec));
  }
  if (auto failed = co_await upgrade(ws, clock, *url)) co_return std::unexpected(*failed);
  if (clock->expired) co_return std::unexpected("handshake timed out");
  connection->link_up(options.stall_time_limit);
  co_return connection;
}

std::pair<std::shared_ptr<OutgoingChannel>, std::shared_ptr<IncomingChannel>> open_host_connection(
    std::shared_ptr<WebSocketConnection> connection) {
  auto outgoing = std::make_shared<OutgoingChannel>();
  auto incoming = std::make_shared<IncomingChannel>(kIncomingMessages, kIncomingBytes);
  outgoing->set_unacknowledged_probe([weak = std::weak_ptr(connection)]() -> std::size_t {
    const auto held = weak.lock();
    return held ? held->unacknowledged_bytes() : 0;
  });
  outgoing->set_close_listener([weak = std::weak_ptr(connection)] {
    if (const auto held = weak.lock()) held->begin_close();
  });
  // Each loop holds the connection, and with it the socket's descriptor, and
  // the connection's end reaches only what waits on the stream: the writer
  // waiting for its next frame (once it has written our close frame, or had
  // nothing to write) while someone still holds the link's client, or the
  // read waiting for room while the handlers wait, would hold it past the end
  // for as long as that lasts. Both waits end with the connection: the writer
  // ends, and the read finds the link over.
  connection->when_ended([outgoing = std::weak_ptr(outgoing), incoming = std::weak_ptr(incoming)] {
    if (const auto channel = outgoing.lock()) channel->close_receiving();
    if (const auto channel = incoming.lock()) channel->stop_room_waits();
  });
  const auto executor = connection->executor();
  asio::co_spawn(executor, run_write_loop(connection, outgoing), asio::detached);
  asio::co_spawn(executor, run_read_loop(std::move(connection), incoming), asio::detached);
  return {std::move(outgoing), std::move(incoming)};
}

asio::awaitable<void> run_read_loop(std::shared_ptr<WebSocketConnection> connection,
                                    std::shared_ptr<IncomingChannel> incoming) {
  struct CloseOnExit {
    std::shared_ptr<IncomingChannel> channel;
    std::string failure;  // the link's failure that the session reports as its own
    ~CloseOnExit() { channel->close_sending(std::move(failure)); }
  } close_on_exit{incoming, {}};
  PLX_DEBUG(kTarget, "WebSocket 読み取りループ開始");
  for (;;) {
    // Past the channel's bound the next frame stays on the socket until the
    // session takes one; a closed receiver never makes it wait.
    auto room = incoming->until_room();
    co_await std::move(room);
    auto next = connection->read();
    ReadItem item = co_await std::move(next);
    switch (item.kind) {
      case ReadItem::Kind::text: {
        const std::size_t length = item.data.size();
        PLX_TRACE(kTarget, "WebSocket テキストメッセージ受信", plx::log::field("length", length));
        auto message = common::read_received_message_json(item.data);
        if (!message) {
          PLX_ERROR(kTarget, "メッセージパース失敗", plx::log::field("error", fault_kind(message.error().kind)),
                    plx::log::field("line", message.error().line), plx::log::field("column", message.error().column),
                    plx::log::field("length", length));
          break;
        }
        const auto type = common::message_type_debug_name(message->message_type);
        PLX_TRACE(kTarget, "メッセージパース成功", plx::log::field("message_type", type));
        const std::size_t payload_bytes = message->payload.text.size();
        if (!incoming->send(std::move(*message), payload_bytes)) {
          PLX_ERROR(kTarget, "ハンドラチャネルへの送信失敗", plx::log::field("error", "channel closed"),
                    plx::log::field("message_type", type));
        }
        break;
      }
      case ReadItem::Kind::binary:
        PLX_WARN(kTarget, "Received unexpected binary message", plx::log::field("length", item.data.size()));
        break;
      case ReadItem::Kind::close:
        PLX_DEBUG(kTarget, "WebSocket 切断");
        co_return;
      case ReadItem::Kind::error:
        PLX_ERROR(kTarget, "WebSocket error", plx::log::field("error", item.data));
        co_return;
      case ReadItem::Kind::end:
        PLX_WARN(kTarget, "WebSocket 接続が閉じられた");
        co_return;
      case ReadItem::Kind::stalled:
        PLX_ERROR(kTarget, "WebSocket error", plx::log::field("error", item.data));
        close_on_exit.failure = std::move(item.data);
        co_return;
    }
  }
}

asio::awaitable<void> run_write_loop(std::shared_ptr<WebSocketConnection> connection,
                                     std::shared_ptr<OutgoingChannel> outgoing) {
  struct CloseOnExit {
    std::shared_ptr<OutgoingChannel> channel;
    ~CloseOnExit() { channel->close_receiving(); }
  } close_on_exit{outgoing};
  for (;;) {
    auto next = outgoing->receive();
    std::optional<OutgoingFrame> frame = co_await std::move(next);
    if (!frame) co_return;
    if (frame->kind == OutgoingFrame::Kind::withdrawn) {
      outgoing->mark_written(*frame);
      continue;
    }
    auto write = connection->write(*frame);
    const WriteResult result = co_await std::move(write);
    if (result.kind == WriteResult::Kind::failed)
      PLX_ERROR(kTarget, "WebSocket 送信失敗", plx::log::field("error", result.error));
    if (result.kind != WriteResult::Kind::written) co_return;
    outgoing->mark_written(*frame);
  }
}

}  // namespace plx::plugin_exe_interface
