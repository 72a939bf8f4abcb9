#pragma once

// One upload pass: the oldest unsent records of the store are posted to the
// maker's server in chunks, the delivered ones marked sent, and the store
// trimmed to its newest rows. The store lock is never held across a request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "plx/log_core/global_storage.hpp"
#include "plx/log_core/https_client.hpp"

namespace plx::log_core {

inline constexpr std::string_view log_sender_target = "plx::log-sender";
inline constexpr std::string_view log_upload_path = "/api/plx/logs";
inline constexpr std::int64_t upload_records_per_pass = 100;
inline constexpr std::size_t upload_records_per_request = 10;
inline constexpr std::int64_t upload_rows_kept = 1000;
/// A failed status's body is logged up to this many bytes.
inline constexpr std::size_t logged_body_limit = 4096;
inline constexpr std::string_view redacted_text = "<redacted>";

/// Replaces, anywhere in the record's context (also inside the page's
/// "frontend_fields" text), the values of "file_content", "raw_content" and
/// of every key that names a cookie, token, password, secret or authorization.
void redact_for_upload(log_schema::LogEntry& entry);

/// The body as UTF-8 text, decoded by the charset that `content_type` names
/// (UTF-8 when it names none or one that is unknown); bytes that do not decode
/// become U+FFFD.
std::string decode_response_body(std::string_view content_type, std::string_view bytes);

/// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

/// "404 Not Found"; "<unknown status code>" after the number for a code without a phrase.
std::string http_status_text(long status);

/// One pass against `url` (the base URL followed by the upload path). Every
/// pass that read the store trims it, also one that delivered nothing, so
/// that an offline machine does not grow logs.db without bound.
boost::asio::awaitable<void> upload_unsent_logs(std::string url, LogStorageHandle storage,
                                                std::shared_ptr<HttpsClient> client);

}  // namespace plx::log_core
