// Helpers shared by the core actor's source files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <plx/common/message.hpp>
#include <plx/common/message_type.hpp>
#include <plx/common/payload/payload_codec.hpp>
#include <plx/logging/log.hpp>

namespace plx::core::detail {

inline constexpr std::string_view kTarget = "plx::core::CoreActor";

// A payload that did not read. Whoever sent it gets `text` whole; a log
// record takes `log_text()`, which cuts the values the text quotes from the
// input, so a mistyped secret or a huge string never lands in the log. A log
// field made from the error takes that form by itself.
struct PayloadError {
  std::string text;
  std::string cut_text;

  std::string_view log_text() const noexcept { return cut_text.empty() ? std::string_view(text) : cut_text; }
  operator std::string_view() const noexcept { return log_text(); }
  friend std::string operator+(std::string_view prefix, const PayloadError& e) {
    return std::string(prefix) + e.text;
  }
};

// Reads a payload record from a copy-free view of the message's payload.
template <class T>
std::expected<T, PayloadError> read_payload(const nlohmann::json& payload) {
  auto r = common::read_payload<T>(payload);
  if (!r) return std::unexpected(PayloadError{std::move(r.error().text), std::move(r.error().cut_text)});
  return std::move(*r);
}

// A record as a JSON value, or null when it cannot be written.
template <class T>
nlohmann::json value_or_null(const T& record) {
  auto v = common::to_json_value(record);
  return v ? std::move(*v) : nlohmann::json(nullptr);
}

inline std::string_view type_name(const common::Message& m) { return common::message_type_debug_name(m.message_type); }

inline std::string_view plugin_src(const common::Message& m) {
  const auto* id = m.src.plugin_id();
  return id ? std::string_view(id->value) : std::string_view();
}

inline std::string_view plugin_dst(const common::Message& m) {
  const auto* id = m.dst.plugin_id();
  return id ? std::string_view(id->value) : std::string_view();
}

}  // namespace plx::core::detail
