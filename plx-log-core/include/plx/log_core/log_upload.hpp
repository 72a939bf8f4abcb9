#pragma once

// One upload pass: the oldest unsent records of the store are posted to the
// maker's server in chunks, the delivered ones marked sent, and the store
// trimmed to its newest rows. The store lock is never held across a request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "plx/log_core/global_storage.hpp"
#include <plx/platform/http/body_text.hpp>
#include <plx/platform/http/client.hpp>

namespace plx::log_core {

inline constexpr std::string_view log_sender_target = "plx::log-sender";
inline constexpr std::string_view log_upload_path = "/api/plx/logs";
inline constexpr std::int64_t upload_records_per_pass = 100;
inline constexpr std::size_t upload_records_per_request = 10;
inline constexpr std::int64_t upload_rows_kept = 1000;
/// A failed status's body is logged up to this many bytes.
inline constexpr std::size_t logged_body_limit = 4096;
inline constexpr std::string_view redacted_text = "<redacted>";
/// How much of a failed status's body is kept.
inline constexpr std::size_t kept_body_limit = 16 * 1024;

/// The upload's HTTP client: HTTPS only, no redirects, limits on connecting
/// and on the whole exchange.
struct UploadClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  /// Trust only this CA file instead of the system's store (tests).
  std::optional<std::filesystem::path> ca_file;
};
std::shared_ptr<platform::http::HttpClient> make_upload_client(UploadClientOptions options);

/// Replaces, anywhere in the record's context (also inside the page's
/// "frontend_fields" text), the values of "file_content", "raw_content" and
/// of every key that names a cookie, token, password, secret or authorization.
void redact_for_upload(log_schema::LogEntry& entry);

using platform::http::decode_response_body;
using platform::http::http_status_text;

/// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

/// One pass against `url` (the base URL followed by the upload path). Every
/// pass that read the store trims it, also one that delivered nothing, so
/// that an offline machine does not grow logs.db without bound.
boost::asio::awaitable<void> upload_unsent_logs(std::string url, LogStorageHandle storage,
                                                std::shared_ptr<platform::http::HttpClient> client);

}  // namespace plx::log_core
