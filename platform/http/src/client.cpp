/*
 * Runs HTTP exchanges with libcurl's blocking easy interface on a private thread pool and hands
 * each outcome back to a waiting coroutine. A request is posted to the pool, borrows a curl
 * handle, and is driven by curl_easy_perform, whose callbacks fill one Exchange and feed the
 * caller's sink. When curl returns, the flags in that Exchange, together with curl's result code,
 * decide between success and a kind of error. The pool threads share the options, the list of idle
 * handles under its mutex, and the atomic abort flag, which must be set before the threads are
 * joined.
 */
#include "plx/platform/http/client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstring>
#include <mutex>
#include <plx/platform/actor/reply.hpp>
#include <plx/platform/os/close_on_exec.hpp>
#include <plx/platform/os/read_file.hpp>
#include <vector>

namespace plx::platform::http {

namespace asio = boost::asio;

namespace {

constexpr std::string_view stopped_text = "the HTTP client has stopped";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only A to Z are folded, whatever the locale, which is enough for header names.
bool equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Accepts digits only, so an empty value, a sign or a list such as `12, 12` gives nothing.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551616, one past the maximum, the
    // last digit is 6 and the value so far 1844674407370955161, which exceeds (UINT64_MAX - 6) /
    // 10 = 1844674407370955160, so the length counts as absent.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one exchange has seen so far; filled by curl's callbacks.
struct Exchange {
  // These pointers are borrowed and must stay valid until curl_easy_perform returns. The callbacks
  // run on the thread that called it, so the fields need no lock; only the abort flag is written
  // from another thread.
  CURL* handle = nullptr;
  const std::atomic<bool>* abort = nullptr;
  const ClientOptions* options = nullptr;
  BodySink* sink = nullptr;

  ResponseHead head;
  bool head_done = false;  // the final answer's status and headers arrived
  bool interim = false;    // the current answer is a 1xx or a redirect that is followed
  bool sink_stopped = false;
  bool address_refused = false;

  // The minimum rate's count: every byte received, and the current window.
  std::uint64_t received = 0;
  std::uint64_t received_at_window = 0;
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  bool too_slow = false;

  // Called with curl's progress, at least about once a second even when
  // nothing arrives; true when the window just ended below the floor.
  bool below_minimum_rate() {
    const MinimumRate& rate = options->minimum_rate;
    if (rate.bytes_per_second == 0 || rate.window.count() <= 0) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start);
    if (elapsed < rate.window) return false;
    // The floor is scaled to the time that really passed, since the check rarely falls exactly on
    // the window's end. With 1000 bytes a second and a window of 10000 ms, a check at 10400 ms
    // asks for 10400 bytes.
    const auto needed = rate.bytes_per_second * static_cast<std::uint64_t>(elapsed.count()) / 1000;
    // The flag lets perform_with tell this ending from a stop, because curl reports the same abort
    // code for both.
    if (received - received_at_window < needed) return too_slow = true;
    window_start = now;
    received_at_window = received;
    return false;
  }

  // The final head is complete: it gets its address and goes to the sink.
  bool start_sink() {
    // The text belongs to curl, so it is copied into the head.
    const char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
      head.url = url;
    if (!sink->start(head)) sink_stopped = true;
    return !sink_stopped;
  }
};

// curl calls this once for each header line, including the status line and the blank line that
// ends a head. Returning anything but the line's full size makes curl end the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  x.received += line.size();
  if (line.starts_with("HTTP/")) {
    // A new answer: an interim one, a redirect, or the final one.
    x.head = ResponseHead{};
    x.head_done = false;
    // `HTTP/1.1 404 Not Found` is cut to `404 Not Found`, giving 404 and `Not Found`. `HTTP/2 200`
    // has nothing after the number, so the reason stays empty. Starting from a fresh head keeps a
    // redirect's headers out of the final answer.
    std::string_view rest = trim(line);
    const auto space = rest.find(' ');
    if (space != std::string_view::npos) {
      rest.remove_prefix(space + 1);
      long code = 0;
      std::size_t i = 0;
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
        code = code * 10 + (rest[i] - '0');
      x.head.status = code;
      if (i < rest.size() && rest[i] == ' ') x.head.reason = std::string(rest.substr(i + 1));
    }
  } else if (trim(line).empty()) {
    // Mirrors curl's own choice to follow: a redirect status without a Location, or with following
    // turned off, is the final answer and goes to the sink. Were the two to disagree, the sink
    // would get a redirect's body or miss the real one.
    const bool followed = x.options->max_redirects > 0 && is_redirect_status(x.head.status) &&
                          x.head.header("Location").has_value();
    x.interim = x.head.status < 200 || followed;
    x.head_done = !x.interim;
    // Consuming 0 bytes of a non-empty line ends the transfer when the sink declines the head.
    if (x.head_done && !x.start_sink()) return 0;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (equal_ci(name, "Content-Length")) x.head.content_length = parse_length(value);
    x.head.headers.emplace_back(std::move(name), std::move(value));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  // Counted before the interim test, so the body of a followed redirect also counts towards the
  // minimum rate although it is thrown away.
  x.received += n;
  if (x.interim) return n;
  if (!x.sink->write(std::string_view(data, n))) {
    x.sink_stopped = true;
    return 0;
  }
  return n;
}

// A non-zero result makes curl abort. This is how stop() reaches a running exchange: it sets the
// flag, and the exchange ends at curl's next progress call.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  return x.abort->load() || x.below_minimum_rate() ? 1 : 0;
}

// Runs when curl opens a new socket; a connection kept from an earlier exchange was checked when
// it was opened. After a refusal curl may try another address of the same host, and if the
// exchange then succeeds, address_refused is not looked at.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* a) {
  auto& x = *static_cast<Exchange*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && x.options->check_address) {
    boost::asio::ip::address address;
    if (a->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
      address = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (a->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
      address = boost::asio::ip::address_v6(bytes, in6->sin6_scope_id);
    } else {
      // An address of another family cannot be shown to check_address, so it is refused.
      x.address_refused = true;
      return CURL_SOCKET_BAD;
    }
    if (!x.options->check_address(address)) {
      x.address_refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return platform::os::open_socket(a->family, a->socktype, a->protocol);
}

// The CA file, or else curl's default bundle (the system's store), read here rather than by
// OpenSSL, whose fopen leaves the file inheritable while it reads; nothing when unreadable.
std::optional<std::string> trusted_certificates(CURL* handle, const ClientOptions& options) {
  std::filesystem::path file;
  const char* bundle = nullptr;
  if (options.ca_file)
    file = *options.ca_file;
  else if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr)
    file = bundle;
  // No CA file was given and curl knows no default bundle; the caller then leaves curl's
  // certificate settings alone.
  if (file.empty()) return std::nullopt;
  auto text = platform::os::read_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Owns the header list. curl keeps only a pointer to it, so the object must outlive
// curl_easy_perform; the header texts themselves are copied by curl_slist_append.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& header) { list = curl_slist_append(list, header.c_str()); }
};

// The address's scheme in lower case, or nothing when it does not parse.
std::optional<std::string> scheme_of(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> scheme;
  char* part = nullptr;
  // With no flags set, curl does not guess a scheme, so `example.com/a` fails here, as does a
  // scheme that curl does not support.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = std::string(part);
    for (char& c : *scheme) c = lower(c);
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return scheme;
}

Error failure(Error::Kind kind, std::string text, std::optional<ResponseHead> head = std::nullopt) {
  return Error{kind, std::move(text), std::move(head)};
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equal_ci(key, name)) return value;
  return std::nullopt;
}

bool MemorySink::write(std::string_view chunk) {
  // Written as a subtraction so that a huge chunk cannot overflow a sum; it cannot wrap as long as
  // the body stays within the cap. With a cap of 10 and 8 bytes held, a chunk of 2 fits, while a
  // chunk of 3 is refused whole and the 8 bytes remain.
  if (chunk.size() > cap_ - body_.size()) {
    over_cap_ = true;
    return false;
  }
  body_.append(chunk);
  return true;
}

struct HttpClient::Impl {
  explicit Impl(ClientOptions o)
      : options(std::move(o)), threads(std::max<std::size_t>(options.parallel_transfers, 1)) {
    // curl's global set-up must come before the first handle and is shared by the whole process,
    // hence one flag for all clients.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  ~Impl() {
    // ~HttpClient has joined the threads by now, so no exchange is still using a handle.
    for (CURL* handle : idle_handles) curl_easy_cleanup(handle);
  }

  // One handle per exchange in flight; a handle goes back to the idle list
  // with its open connections for the next exchange.
  CURL* take_handle() {
    {
      std::lock_guard lock(handles_mutex);
      if (!idle_handles.empty()) {
        // The handle returned last is taken first, as its connections are the likeliest to be
        // still open.
        CURL* handle = idle_handles.back();
        idle_handles.pop_back();
        return handle;
      }
    }
    // Created outside the lock; a null result is reported by perform_with and ignored by
    // give_back.
    return curl_easy_init();
  }
  void give_back(CURL* handle) {
    if (handle == nullptr) return;
    std::lock_guard lock(handles_mutex);
    idle_handles.push_back(handle);
  }

  // On one of the client's threads.
  Outcome perform(const Request& request, BodySink& sink) {
    CURL* handle = take_handle();
    Outcome outcome = perform_with(handle, request, sink);
    give_back(handle);
    return outcome;
  }

  Outcome perform_with(CURL* handle, const Request& request, BodySink& sink) {
    if (handle == nullptr)
      return std::unexpected(failure(Error::Kind::connect, "the HTTP client could not be created"));
    const char* allowed = options.schemes == Schemes::https_only ? "https" : "http,https";
    // Checked before curl is involved, so that a bad first address is reported as invalid_request.
    // The protocol options below apply the same rule to redirects, where a breach becomes
    // Error::Kind::redirect.
    const auto scheme = scheme_of(request.url);
    if (!scheme)
      return std::unexpected(failure(Error::Kind::invalid_request, "the address does not parse"));
    if (*scheme != "https" && (options.schemes == Schemes::https_only || *scheme != "http"))
      return std::unexpected(
          failure(Error::Kind::invalid_request, "the address's scheme is not allowed"));

    // Also drops the settings of the previous exchange, among them pointers to an Exchange that no
    // longer exists.
    curl_easy_reset(handle);  // keeps the open connections
    Exchange x;
    x.handle = handle;
    x.abort = &abort;
    x.options = &options;
    x.sink = &sink;
    char error[CURL_ERROR_SIZE] = {};
    SList headers;
    // No Expect: 100-continue round trip for bodies.
    headers.add("Expect:");
    for (const auto& [name, value] : request.headers)
      headers.add(value.empty() ? name + ":" : name + ": " + value);

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allowed);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowed);
    // Through a proxy, its "200 Connection established" is not the server's
    // answer: only the server's responses reach the header callback.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The empty text turns curl's reading of the proxy variables off.
    curl_easy_setopt(handle, CURLOPT_PROXY, options.environment_proxy ? nullptr : "");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const auto trusted = trusted_certificates(handle, options)) {
      // The copy is needed because `trusted` ends with this block, before the transfer starts.
      curl_blob blob{const_cast<char*>(trusted->data()), trusted->size(), CURL_BLOB_COPY};
      curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
      // Without this, curl could also trust certificates from its default directory.
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    } else if (options.ca_file) {
      // Unreadable: curl reports why the first connection cannot be trusted.
      curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    // Keeps curl from using signals for its time-outs, which does not work with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    if (options.total_timeout.count() > 0)
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(options.total_timeout.count()));
    if (options.idle_timeout.count() > 0) {
      // Together these end the transfer once it has run below 1 byte a second for idle_timeout
      // seconds.
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(options.idle_timeout.count()));
    }
    if (!options.user_agent.empty())
      curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
    if (request.body) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      // curl does not copy the body, so `request` must live until the transfer ends. The explicit
      // size allows zero bytes in the body, and an empty body that is present still makes a POST.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
    }
    // Replaces only the method's name on the request line. A PUT with a body is set up as a POST
    // and sent under the name PUT; a GET with a body takes the same path.
    if (request.method != (request.body ? "POST" : "GET"))
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &x);
    // curl calls the progress callback only when this is 0; without it neither stop() nor the
    // minimum rate would have any effect.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &x);
    // curl's own socket() is inheritable: every connection's socket comes from the callback.
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(handle);
    // The sink finishes only after a complete transfer, and its refusal still turns the exchange
    // into a failure, so this must come before the outcome is chosen.
    if (rc == CURLE_OK && x.head_done && !x.sink_stopped && !sink.finish()) x.sink_stopped = true;
    // The buffer is local while the handle goes back to the idle list, so the pointer is removed.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    std::optional<ResponseHead> head;
    if (x.head_done) head = x.head;
    if (rc == CURLE_OK && x.head_done && !x.sink_stopped) return std::move(x.head);

    std::string text = rc == CURLE_OK ? std::string("no answer") : curl_easy_strerror(rc);
    if (error[0] != '\0') text += std::string(": ") + error;
    Error::Kind kind = Error::Kind::connect;
    // The flags are tested before curl's code because our callbacks end a transfer with general
    // codes that do not say why. A stop comes first and hides other causes. If nothing below
    // matches, no final head had arrived and the kind stays `connect`.
    if (abort) {
      kind = Error::Kind::stopped;
      text = std::string(stopped_text);
    } else if (x.sink_stopped) {
      kind = Error::Kind::sink_stopped;
    } else if (x.address_refused) {
      kind = Error::Kind::address_refused;
    } else if (x.too_slow) {
      kind = Error::Kind::timeout;
      text = "fewer than " + std::to_string(options.minimum_rate.bytes_per_second) +
             " bytes a second over " + std::to_string(options.minimum_rate.window.count()) + " ms";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      kind = Error::Kind::timeout;
    } else if (rc == CURLE_TOO_MANY_REDIRECTS ||
               (x.interim && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT))) {
      kind = Error::Kind::redirect;
    } else if (x.head_done) {
      kind = Error::Kind::transfer;
    }
    return std::unexpected(failure(kind, std::move(text), std::move(head)));
  }

  // Members are built in this order and destroyed in reverse: the pool needs the options for its
  // size, and comes last so that its threads end before the handles, mutex and flag they use.
  ClientOptions options;
  std::mutex handles_mutex;
  std::vector<CURL*> idle_handles;
  std::atomic<bool> abort{false};
  asio::thread_pool threads;
};

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() {
  stop();
}

void HttpClient::stop() {
  // The flag goes up before the join, otherwise the join would wait for running exchanges to end
  // by themselves. Requests still queued are run too, but see the flag and answer `stopped`.
  impl_->abort = true;
  impl_->threads.join();
}

asio::awaitable<Outcome> HttpClient::send(Request request, std::shared_ptr<BodySink> sink) {
  // Once the pool has been joined, no thread is left to run posted work, so a later request must
  // be turned away here.
  if (impl_->abort)
    co_return std::unexpected(failure(Error::Kind::stopped, std::string(stopped_text)));
  auto [slot, pending] = platform::actor::make_reply_pair<Outcome>();
  // The task holds a plain pointer to Impl, which is valid because the destructor joins the
  // threads before Impl goes. The request and the shared sink move into the task and live as long
  // as it does.
  asio::post(impl_->threads, [impl = impl_.get(), slot = std::move(slot),
                             request = std::move(request), sink = std::move(sink)]() mutable {
    try {
      // Asked again because stop() may have come while the request waited for a free thread.
      slot.reply(impl->abort ? Outcome(std::unexpected(
                                   failure(Error::Kind::stopped, std::string(stopped_text))))
                             : impl->perform(request, *sink));
    } catch (...) {
      // Unanswered: the waiter sees the request as failed.
    }
  });
  auto waiting = pending.wait();
  auto outcome = co_await std::move(waiting);
  // Two results are nested: the outer one says whether a reply came at all, the inner one is the
  // exchange's own Outcome. A dropped slot fails the outer one.
  if (!outcome)
    co_return std::unexpected(failure(Error::Kind::stopped, "the request ended without an answer"));
  co_return std::move(*outcome);
}

}  // namespace plx::platform::http
