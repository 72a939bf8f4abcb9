/*
 * Sends each POST as a blocking libcurl transfer on a one-thread pool and passes the outcome back
 * to the waiting coroutine through a reply pair. During a transfer the callbacks gather status,
 * content type and a capped body in an Exchange on the stack of `perform`, which then decides
 * between a response and an error. The single pool thread keeps two requests from using the curl
 * handle at once. Stopping works through the atomic `abort` flag, tested before queuing, before
 * running and during the transfer.
 */
#include "plx/log_core/https_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <plx/platform/actor/reply.hpp>

namespace plx::log_core {

namespace asio = boost::asio;

namespace {

using Outcome = std::expected<HttpResponse, std::string>;

constexpr std::string_view stopped_text = "the HTTP client has stopped";

bool is_success(long status) { return status >= 200 && status <= 299; }

// `prefix` must be lower case: the folding applies to `text` alone, so a capital in `prefix` could
// not match.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// What one exchange has seen so far; filled by curl's callbacks.
struct Exchange {
  const std::atomic<bool>* abort = nullptr;
  long status = 0;
  bool headers_done = false;  // the final (not 1xx) status and its headers arrived
  std::string content_type;
  std::string body;
  bool body_capped = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response: an interim 1xx one, or the final one.
    x.status = 0;
    // Cleared with the status so that a header of an interim response is not reported as the final
    // one's.
    x.content_type.clear();
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      long code = 0;
      // Reads digits up to the first other character: "HTTP/1.1 404 Not Found" gives 4, 40, 404.
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      x.status = code;
    }
  } else if (trim(line).empty()) {
    // A blank line ends a header block. After a 100 response the flag stays false, and the next
    // block decides.
    if (x.status >= 200) x.headers_done = true;
  } else if (starts_with_ci(line, "content-type:")) {
    x.content_type = std::string(trim(line.substr(13)));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (is_success(x.status)) return n;  // delivered: the body is not read
  // Cannot wrap below zero, since each append takes at most the room left. With 16000 bytes kept
  // and 1000 arriving, 384 are added and the transfer is cut off.
  const size_t room = HttpsClient::body_limit - x.body.size();
  x.body.append(data, std::min(n, room));
  if (n > room) {
    // Enough is kept; the rest is not waited for.
    x.body_capped = true;
    // A count smaller than `n` makes curl end the transfer with CURLE_WRITE_ERROR; `body_capped`
    // lets `perform` tell this from a real failure.
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->abort->load() ? 1 : 0;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const char* header) { list = curl_slist_append(list, header); }
};

}  // namespace

struct HttpsClient::Impl {
  explicit Impl(HttpsClientOptions o) : options(std::move(o)) {
    // Global set-up belongs to the process, so several clients share one call.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle = curl_easy_init();
  }
  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  // On the client's thread only.
  Outcome perform(const std::string& url, const std::string& body) {
    if (handle == nullptr) return std::unexpected(std::string("the HTTP client could not be created"));
    curl_easy_reset(handle);  // keeps the open connection
    Exchange x;
    x.abort = &abort;
    char error[CURL_ERROR_SIZE] = {};
    SList headers;
    headers.add("Content-Type: application/json");
    // curl's own extra headers are left out: no Accept, no Expect.
    headers.add("Accept:");
    headers.add("Expect:");
    const std::string ca = options.ca_file ? options.ca_file->string() : std::string();

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // Through a proxy (curl follows https_proxy), its "200 Connection
    // established" is not the server's answer: only the final response is seen.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) {
      curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
      // Clears the CA directory too, so that certificates from a default path are not accepted
      // beside the given file.
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    // Keeps curl from using signals for its timeouts, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // curl does not copy these bytes, so `body` must live until the transfer returns; the explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &x);
    // Without this curl would not call `on_progress`, and a stop could not interrupt a running
    // transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(handle);
    // The buffer is a local of this call while the handle lives on, so the pointer is withdrawn.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (x.headers_done && status >= 200) {
      // A success counts only when the whole exchange succeeded; a failed status
      // is reported as such even when its body could not be read.
      if (!is_success(status) || rc == CURLE_OK) {
        HttpResponse response{status, std::move(x.content_type), std::nullopt};
        if (!is_success(status) && (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && x.body_capped)))
          response.body = std::move(x.body);
        return response;
      }
    }
    std::string text = curl_easy_strerror(rc);
    if (error[0] != '\0') text += std::string(": ") + error;
    return std::unexpected(std::move(text));
  }

  HttpsClientOptions options;
  CURL* handle = nullptr;
  std::atomic<bool> abort{false};
  asio::thread_pool thread{1};
};

HttpsClient::HttpsClient(HttpsClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpsClient::~HttpsClient() { stop(); }

void HttpsClient::stop() {
  // Set before joining: the running transfer aborts and queued requests answer at once, where the
  // join would otherwise wait for each to finish.
  impl_->abort = true;
  impl_->thread.join();
}

asio::awaitable<std::expected<HttpResponse, std::string>> HttpsClient::post_json(std::string url, std::string body) {
  if (impl_->abort) co_return std::unexpected(std::string(stopped_text));
  auto [slot, pending] = platform::actor::make_reply_pair<Outcome>();
  // The raw pointer stays valid because the destructor joins the pool before `impl_` is released.
  asio::post(impl_->thread, [impl = impl_.get(), slot = std::move(slot), url = std::move(url),
                             body = std::move(body)]() mutable {
    try {
      // Tested again because the client may have been stopped while this request was queued.
      slot.reply(impl->abort ? Outcome(std::unexpected(std::string(stopped_text))) : impl->perform(url, body));
    } catch (...) {
      // Unanswered: the waiter sees the request as failed.
    }
  });
  auto waiting = pending.wait();
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return std::unexpected(std::string("the request ended without an answer"));
  co_return std::move(*outcome);
}

}  // namespace plx::log_core
