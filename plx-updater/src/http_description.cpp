/*
 * Turns the HTTP client's errors and answer heads into the fixed English texts that registry
 * failures carry. A failed request passes through `fault_of`, which sorts the client's error
 * kinds, and then `describe_http`, which adds the address; an answer with an unwelcome status goes
 * to `describe_status`. A refused package download takes `refused_download` instead, which logs
 * the answer and builds the finished error from its status and the start of its body. Nothing here
 * keeps state between calls.
 */
#include "http_description.hpp"

#include <plx/logging/log.hpp>
#include <plx/platform/http/body_text.hpp>

#include "plx/updater/registry_client.hpp"

namespace plx::updater {

namespace http = platform::http;

HttpFault fault_of(const http::Error& error) {
  switch (error.kind) {
    case http::Error::Kind::invalid_request:
      return HttpFault::builder;
    case http::Error::Kind::redirect:
      return HttpFault::redirect;
    case http::Error::Kind::transfer:
    case http::Error::Kind::sink_stopped:
      return HttpFault::body;
    case http::Error::Kind::timeout:
      // With a head the answer had begun, so the body stalled; without one no answer came, and the
      // request itself is named as failing.
      return error.head ? HttpFault::body : HttpFault::send;
    case http::Error::Kind::connect:
    case http::Error::Kind::address_refused:
    case http::Error::Kind::stopped:
      break;
  }
  return HttpFault::send;
}

std::string describe_http(HttpFault fault, const std::string& url) {
  const char* text = "error sending request";
  switch (fault) {
    case HttpFault::builder:
      text = "builder error";
      break;
    case HttpFault::send:
      break;
    case HttpFault::redirect:
      text = "error following redirect";
      break;
    case HttpFault::body:
      text = "request or response body error";
      break;
    case HttpFault::decode:
      text = "error decoding response body";
      break;
  }
  return std::string(text) + " for url (" + url + ")";
}

std::string describe_status(const http::ResponseHead& head) {
  // HTTP/2 answers carry no reason phrase, so a bare 404 takes the standard one and reads "(404
  // Not Found)".
  std::string reason = head.reason.empty() ? http::standard_reason(head.status) : head.reason;
  if (reason.empty()) reason = "<unknown status code>";
  const std::string status = "(" + std::to_string(head.status) + " " + reason + ")";
  std::string kind;
  if (head.status >= 400 && head.status <= 499) {
    kind = "HTTP status client error ";
  } else if (head.status >= 500 && head.status <= 599) {
    kind = "HTTP status server error ";
  } else {
    // Neither a success nor an error status, e.g. a redirect without a target.
    kind = "HTTP status not a success ";
  }
  return kind + status + " for url (" + head.url + ")";
}

std::string debug_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so a cut never splits a
    // character. For "aあb" and a count of 2, `at` goes from 0 to 1 and then to 4, which gives
    // "aあ".
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

UpdaterError refused_download(const std::string& url, const http::ResponseHead& head,
                              std::optional<std::string> body) {
  const std::string text =
      body ? http::decode_response_body(head.header("Content-Type").value_or(""), *body)
           : std::string("(ボディ読み取り失敗)");
  const std::string status = http::http_status_text(head.status);
  // The log gets up to 500 characters of the answer, the error shown to the caller only 200.
  PLX_ERROR(updater_target, "ダウンロードHTTPエラー", log::field("url", url),
            log::field("status", status), log::field("response_body", first_characters(text, 500)));
  return UpdaterError{UpdaterError::Kind::InvalidUrl,
                      "HTTP " + status + ": " + first_characters(text, 200)};
}

}  // namespace plx::updater
