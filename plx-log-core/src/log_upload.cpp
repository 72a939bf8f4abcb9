/*
 * Sends unsent log records to a server as JSON and marks the ones that arrived. upload_unsent_logs
 * reads records under the storage lock, lets go of it during the network calls, and takes it again
 * to mark the delivered ids and trim old rows. Redaction works on copies, so the stored rows are
 * not altered. post_json gathers each answer through FailedBodySink, which keeps a limited part of
 * a failed body for the log. The first failed request ends the sending, and the remaining records
 * stay unsent.
 */
#include "plx/log_core/log_upload.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <vector>

#include <fmt/format.h>

#include <plx/common/json/reader.hpp>
#include <plx/log_schema/log_json.hpp>
#include <plx/logging/log.hpp>

namespace plx::log_core {

using log::field;
using nlohmann::json;

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Two names must match whole, the five words anywhere in the key, both without regard to ASCII
// case: "Set-Cookie" and "accessToken" match, "file_content_type" does not.
bool names_a_secret(std::string_view key) {
  const std::string k = lower_ascii(key);
  if (k == "file_content" || k == "raw_content") return true;
  constexpr std::array<std::string_view, 5> words = {"cookie", "token", "password", "secret", "authorization"};
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return k.find(w) != std::string::npos; });
}

// Declared ahead because redact_embedded and redact_value call each other.
void redact_value(json& value);

// The page's fields arrive as JSON text; their keys are redacted like any other.
void redact_embedded(json& text) {
  common::json::JsonReader reader(text.get_ref<const std::string&>());
  json parsed;
  if (!reader.read_value(parsed) || !reader.finish() || !parsed.is_structured()) return;
  const json before = parsed;
  redact_value(parsed);
  // Written back only when a value was replaced, so an unaffected text keeps its original spacing.
  if (parsed != before) text = log_schema::context_to_json(parsed);
}

void redact_value(json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (names_a_secret(key)) {
        // Replaces the member whatever its type, so an object under such a key goes as a whole and
        // is not walked.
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

bool delivered(long status) { return status >= 200 && status <= 299; }

// Keeps the first bytes of a failed status's body; a delivered answer's body
// is not read, and past the limit the rest is not waited for.
class FailedBodySink final : public platform::http::BodySink {
 public:
  bool start(const platform::http::ResponseHead& head) override {
    failed_ = !head.is_success();
    return true;
  }
  bool write(std::string_view chunk) override {
    if (!failed_) return true;
    // The body never grows past the limit, so this cannot wrap below zero. With 10 bytes of room,
    // a 25-byte chunk adds 10 and stops the transfer; a chunk of exactly 10 lets it go on.
    const std::size_t room = kept_body_limit - body_.size();
    body_.append(chunk.substr(0, room));
    capped_ = chunk.size() > room;
    return !capped_;
  }
  std::string& body() { return body_; }
  bool capped() const { return capped_; }

 private:
  bool failed_ = false;
  bool capped_ = false;
  std::string body_;
};

struct PostAnswer {
  long status = 0;
  std::string content_type;
  /// The kept body of a failed status; nothing when reading it failed.
  std::optional<std::string> body;
};

// The server's final answer once its status and headers arrived (a 2xx one
// only when the whole exchange succeeded), else the client's error.
boost::asio::awaitable<std::expected<PostAnswer, std::string>> post_json(platform::http::HttpClient& client,
                                                                         std::string url, std::string body) {
  auto sink = std::make_shared<FailedBodySink>();
  platform::http::Request request{"POST", std::move(url), {{"Content-Type", "application/json"}, {"Accept", ""}},
                                  std::move(body)};
  auto sending = client.send(std::move(request), sink);
  auto outcome = co_await std::move(sending);
  // An error can carry a head too, when the exchange broke after the headers arrived.
  const platform::http::ResponseHead* head = outcome ? &*outcome : outcome.error().head ? &*outcome.error().head : nullptr;
  if (head == nullptr || (!outcome && head->is_success())) co_return std::unexpected(outcome.error().text);
  PostAnswer answer{head->status, head->header("Content-Type").value_or(""), std::nullopt};
  // Stopping at the size limit reaches the client as an error, but the kept part is still usable,
  // so it counts as read.
  const bool body_read =
      outcome || (outcome.error().kind == platform::http::Error::Kind::sink_stopped && sink->capped());
  if (!head->is_success() && body_read) answer.body = std::move(sink->body());
  co_return answer;
}

}  // namespace

std::shared_ptr<platform::http::HttpClient> make_upload_client(UploadClientOptions options) {
  platform::http::ClientOptions http;
  http.schemes = platform::http::Schemes::https_only;
  http.max_redirects = 0;
  http.connect_timeout = options.connect_timeout;
  http.total_timeout = options.total_timeout;
  http.ca_file = std::move(options.ca_file);
  return std::make_shared<platform::http::HttpClient>(std::move(http));
}

void redact_for_upload(log_schema::LogEntry& entry) {
  if (entry.context) redact_value(*entry.context);
}

// Steps back from the limit to the start of a character: "aé" is the bytes 61 C3 A9, so a limit of
// 2 lands on a continuation byte and yields "a".
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

boost::asio::awaitable<void> upload_unsent_logs(std::string url, LogStorageHandle storage,
                                                std::shared_ptr<platform::http::HttpClient> client) {
  std::vector<log_schema::LogEntry> records;
  {
    // Released before the first co_await, so other users of the store are not blocked while
    // requests are under way.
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
    // The last request takes what is left: 250 records at 100 per request go out as 100, 100 and
    // 50.
    const std::size_t count = std::min(upload_records_per_request, records.size() - first);
    std::vector<log_schema::LogEntry> chunk(records.begin() + first, records.begin() + first + count);
    for (auto& entry : chunk) redact_for_upload(entry);
    auto request = post_json(*client, url, log_schema::log_entries_to_json(chunk));
    auto response = co_await std::move(request);
    if (!response) {
      PLX_ERROR(log_sender_target, "Failed to send logs", field("error", response.error()));
      // Leaves the loop rather than the function, so that chunks delivered earlier are still
      // marked below.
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

  // Reached without any delivery too: marking an empty list does nothing, and the cleanup still
  // trims the table. If marking fails, the records stay unsent and a later pass may send them
  // again.
  std::lock_guard lock(storage->lock);
  if (auto marked = storage->storage.mark_logs_sent(delivered_ids); !marked)
    PLX_ERROR(log_sender_target, "Failed to mark logs as sent", field("error", marked.error().message));
  if (auto cleaned = storage->storage.cleanup_logs(upload_rows_kept); !cleaned)
    PLX_ERROR(log_sender_target, "Failed to cleanup old logs", field("error", cleaned.error().message));
}

}  // namespace plx::log_core
