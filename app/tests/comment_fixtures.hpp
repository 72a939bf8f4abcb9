// Provider messages and comment batches as a site plugin writes them, and the
// processor copies of the core that the page-event task reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <plx/common/codec.hpp>
#include <plx/common/model/envelope.hpp>
#include <plx/common/uuid.hpp>

#include "plx/app/comments/comment_record.hpp"

namespace plx::app::testing {

using Json = nlohmann::json;

inline const std::string kConnection = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kOtherConnection = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

inline Json text_parts(const std::string& text) { return Json::array({{{"type", "text"}, {"text", text}}}); }

// A message of `kind` (the kind object) from `sender`.
inline Json message(const std::string& id, const std::string& sender, Json kind, std::string text = "hello",
                    std::int64_t timestamp = 1700000000) {
  return Json{{"id", id},
              {"service", "tube"},
              {"channel", "ch"},
              {"sender",
               {{"id", sender}, {"display_name", text_parts("name of " + sender)}, {"badges", Json::array()}}},
              {"timestamp", timestamp},
              {"kind", std::move(kind)},
              {"content", {{"content_type", "text"}, {"text", text_parts(text)}}},
              {"metadata", nullptr}};
}

inline Json chat() { return {{"kind", "chat"}}; }
inline Json history() { return {{"kind", "history_chat"}}; }
inline Json monetary(const std::string& currency, std::int64_t minor) {
  return {{"kind", "monetary"}, {"amount", {{"currency", currency}, {"value_minor", minor}}}, {"recurring", false}};
}
inline Json system_kind(const std::string& name, Json extra = Json::object()) {
  Json kind = {{"kind", "system"}, {"system_kind", name}};
  kind.update(extra);
  return kind;
}
inline Json delete_all(const std::string& user) { return system_kind("message_delete_all", {{"user_id", user}}); }

// A comment row as the store receives it: "name of <user>" wrote "text of <id>".
inline CommentRecord comment_row(std::string id, std::string user, std::int64_t timestamp = 100,
                                 std::string kind = "chat", std::string connection = kConnection,
                                 std::string site = "tube") {
  CommentRecord r;
  r.id = std::move(id);
  r.user_name = {common::TextPart{"name of " + user}};
  r.user_id = std::move(user);
  r.site_id = std::move(site);
  r.text = {common::TextPart{"text of " + r.id}};
  r.timestamp = timestamp;
  r.connection_id = std::move(connection);
  r.kind = std::move(kind);
  return r;
}

inline common::ProviderMessage provider_message(const Json& value) {
  auto read = common::from_json_value<common::ProviderMessage>(value);
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text);
  return read.value_or(common::ProviderMessage{});
}

// The core's copy of a batch: the payload's connection id, the envelope
// (under `envelope_connection` when given) and the site.
inline Json processor_copy(std::vector<Json> messages, const std::string& connection = kConnection,
                           const Json& site_id = "tube", const std::string& envelope_connection = "") {
  Json payload = {{"connection_id", connection},
                  {"envelope",
                   {{"event_id", "6f1c0a6e-2b7d-4c1e-9a53-0d2e8f4b7a10"},
                    {"connection_id", envelope_connection.empty() ? connection : envelope_connection},
                    {"messages", std::move(messages)},
                    {"received_at", 1700000000}}}};
  if (!site_id.is_null()) payload["site_id"] = site_id;
  return payload;
}

}  // namespace plx::app::testing
