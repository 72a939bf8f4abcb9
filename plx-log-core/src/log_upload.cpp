#include "plx/log_core/log_upload.hpp"

#include <cerrno>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <vector>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include <plx/common/json/reader.hpp>
#include <plx/log_schema/log_json.hpp>
#include <plx/logging/log.hpp>

namespace plx::log_core {

namespace http = boost::beast::http;
using log::field;
using nlohmann::json;

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool names_a_secret(std::string_view key) {
  const std::string k = lower_ascii(key);
  if (k == "file_content" || k == "raw_content") return true;
  constexpr std::array<std::string_view, 5> words = {"cookie", "token", "password", "secret", "authorization"};
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return k.find(w) != std::string::npos; });
}

void redact_value(json& value);

// The page's fields arrive as JSON text; their keys are redacted like any other.
void redact_embedded(json& text) {
  common::json::JsonReader reader(text.get_ref<const std::string&>());
  json parsed;
  if (!reader.read_value(parsed) || !reader.finish() || !parsed.is_structured()) return;
  const json before = parsed;
  redact_value(parsed);
  if (parsed != before) text = log_schema::context_to_json(parsed);
}

void redact_value(json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (names_a_secret(key)) {
        member = std::string(redacted_text);
      } else if (key == "frontend_fields" && member.is_string()) {
        redact_embedded(member);
      } else {
        redact_value(member);
      }
    }
  } else if (value.is_array()) {
    for (json& element : value) redact_value(element);
  }
}

// The "charset" parameter of a Content-Type value, or empty.
std::string charset_of(std::string_view content_type) {
  std::size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    std::string_view param = content_type.substr(++at);
    param = param.substr(0, param.find(';'));
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || lower_ascii(param.substr(0, eq)) != "charset") continue;
    std::string_view value = param.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Converts with iconv, a byte that does not convert becoming U+FFFD.
std::string convert_lossy(iconv_t cd, std::string_view bytes) {
  std::string out;
  std::array<char, 4096> buffer{};
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out += replacement;
    if (errno == EINVAL) break;  // cut short at the end
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

bool delivered(long status) { return status >= 200 && status <= 299; }

}  // namespace

void redact_for_upload(log_schema::LogEntry& entry) {
  if (entry.context) redact_value(*entry.context);
}

std::string decode_response_body(std::string_view content_type, std::string_view bytes) {
  const std::string charset = charset_of(content_type);
  iconv_t cd = charset.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", charset.c_str());
  // UTF-8 to UTF-8 still checks every sequence.
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  std::string text = convert_lossy(cd, bytes);
  iconv_close(cd);
  return text;
}

std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string http_status_text(long status) {
  const auto known = status >= 0 && status <= 999 ? http::int_to_status(static_cast<unsigned>(status))
                                                  : http::status::unknown;
  if (known == http::status::unknown) return fmt::format("{} <unknown status code>", status);
  const auto reason = http::obsolete_reason(known);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

boost::asio::awaitable<void> upload_unsent_logs(std::string url, LogStorageHandle storage,
                                                std::shared_ptr<HttpsClient> client) {
  std::vector<log_schema::LogEntry> records;
  {
    std::lock_guard lock(storage->lock);
    auto read = storage->storage.get_unsent_logs(upload_records_per_pass);
    if (!read) {
      PLX_ERROR(log_sender_target, "Failed to get unsent logs", field("error", read.error().message));
      co_return;
    }
    records = std::move(*read);
  }

  std::vector<std::string> delivered_ids;
  if (!records.empty()) {
    PLX_DEBUG(log_sender_target, "Sending unsent logs", field("count", records.size()), field("url", url));
  }
  for (std::size_t first = 0; first < records.size(); first += upload_records_per_request) {
    const std::size_t count = std::min(upload_records_per_request, records.size() - first);
    std::vector<log_schema::LogEntry> chunk(records.begin() + first, records.begin() + first + count);
    for (auto& entry : chunk) redact_for_upload(entry);
    auto request = client->post_json(url, log_schema::log_entries_to_json(chunk));
    auto response = co_await std::move(request);
    if (!response) {
      PLX_ERROR(log_sender_target, "Failed to send logs", field("error", response.error()));
      break;
    }
    if (!delivered(response->status)) {
      const std::string body = response->body ? decode_response_body(response->content_type, *response->body)
                                              : std::string("Unable to read response");
      PLX_ERROR(log_sender_target, "Failed to send logs: HTTP error", field("status", http_status_text(response->status)),
                field("body", std::string(cut_utf8(body, logged_body_limit))));
      break;
    }
    PLX_INFO(log_sender_target, "Successfully sent logs chunk", field("count", count));
    for (const auto& entry : chunk) delivered_ids.push_back(entry.id);
  }

  std::lock_guard lock(storage->lock);
  if (auto marked = storage->storage.mark_logs_sent(delivered_ids); !marked)
    PLX_ERROR(log_sender_target, "Failed to mark logs as sent", field("error", marked.error().message));
  if (auto cleaned = storage->storage.cleanup_logs(upload_rows_kept); !cleaned)
    PLX_ERROR(log_sender_target, "Failed to cleanup old logs", field("error", cleaned.error().message));
}

}  // namespace plx::log_core
