// A comment-received payload of chat messages from the given senders.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plx::core::testing {

// Everything is derived from n and the sender, so a test can predict it: n = 2 gives id "m2",
// timestamp 1700000002 and the text "comment number 2". The triple braces around a text part make
// an array holding one object; with one pair fewer it would be the object itself.
inline nlohmann::json chat_message(std::size_t n, const std::string& sender_id) {
  return nlohmann::json{
      {"id", "m" + std::to_string(n)},
      {"service", "tube"},
      {"channel", "ch"},
      {"sender",
       {{"id", sender_id},
        {"display_name", {{{"type", "text"}, {"text", "name of " + sender_id}}}},
        {"show_id_with_display_name", false},
        {"badges", nlohmann::json::array()}}},
      {"timestamp", 1700000000 + static_cast<std::int64_t>(n)},
      {"kind", {{"kind", "chat"}}},
      {"content", {{"content_type", "text"}, {"text", {{{"type", "text"}, {"text", "comment number " + std::to_string(n)}}}}}},
      {"metadata", nullptr}};
}

// One message per sender, in the given order; a sender named twice gets two messages. Numbering
// starts at 0 in each call, so two batches repeat the ids "m0", "m1" and share one event id.
inline nlohmann::json comment_batch(const std::string& connection_id, const std::vector<std::string>& senders) {
  // Starting from an explicit array keeps "messages" an empty list, not null, when there are no
  // senders.
  nlohmann::json messages = nlohmann::json::array();
  for (std::size_t i = 0; i < senders.size(); ++i) messages.push_back(chat_message(i, senders[i]));
  return nlohmann::json{{"connection_id", connection_id},
                        {"envelope",
                         {{"event_id", "6f1c0a6e-2b7d-4c1e-9a53-0d2e8f4b7a10"},
                          {"connection_id", connection_id},
                          {"messages", std::move(messages)},
                          {"received_at", 1700000000}}}};
}

}  // namespace plx::core::testing
