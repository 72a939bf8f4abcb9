#pragma once
// The registry client's own descriptions of HTTP failures, as they appear inside
// "HTTP request failed: …", and the other texts it makes from answers.

#include <filesystem>
#include <optional>
#include <plx/platform/http/client.hpp>
#include <string>

#include "plx/updater/updater_error.hpp"

namespace plx::updater {

enum class HttpFault {
  builder,   // "builder error": the request cannot be formed
  send,      // "error sending request": no answer (connect, TLS, time-out before the head)
  redirect,  // "error following redirect"
  body,      // "request or response body error": the body broke off, stalled or is too large
  decode,    // "error decoding response body": the body is not the expected record
};

HttpFault fault_of(const platform::http::Error& error);

/// The fault's description followed by " for url (<url>)".
std::string describe_http(HttpFault fault, const std::string& url);

/// "HTTP status client error (404 Not Found) for url (…)" for 400 to 499, "… server
/// error …" for 500 to 599; the reason phrase as sent, else the standard one, else
/// "<unknown status code>".
std::string describe_status(const platform::http::ResponseHead& head);

/// The path in double quotes, backslashes and quotes escaped.
std::string debug_path(const std::filesystem::path& path);

/// The text cut to at most `count` characters (UTF-8 code points).
std::string first_characters(const std::string& text, std::size_t count);

/// Logs the refused download and makes its InvalidUrl failure; `body` is absent when
/// the answer's body could not be read.
UpdaterError refused_download(const std::string& url, const platform::http::ResponseHead& head,
                              std::optional<std::string> body);

}  // namespace plx::updater
