#pragma once

// What the page receives as a command's answer or an event's payload: a JSON
// value, or records already written as JSON text. A value's objects reach the
// page with their keys sorted; written text reaches it as it stands, so a
// record written by its codec keeps its members in declared order.

#include <concepts>
#include <ostream>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include <plx/common/codec.hpp>
#include <plx/common/json/value.hpp>

namespace plx::app {

class PageJson {
 public:
  PageJson() = default;
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, PageJson> && std::constructible_from<nlohmann::json, U>)
  PageJson(U&& value) : value_(std::forward<U>(value)) {}  // NOLINT: a value stands for itself

  // One compact JSON value that is handed on unchanged.
  static PageJson written(std::string text) {
    PageJson out;
    out.written_ = std::move(text);
    return out;
  }

  // The record written by its codec (members in declared order). Fails only
  // with the codec's flatten error.
  template <class T>
  static common::CodecResult<PageJson> record(const T& value) {
    auto text = common::to_json_text(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return written(std::move(*text));
  }

  bool is_written() const { return written_.has_value(); }
  // The value form; only meaningful when !is_written().
  const nlohmann::json& value_form() const { return value_; }

  // The compact text the page receives.
  std::string text() const { return written_ ? *written_ : common::json_value_to_text(value_); }
  // The value the text stands for (written text is read back; a text that
  // does not read gives a discarded value).
  nlohmann::json value() const {
    if (!written_) return value_;
    auto read = common::json_value_from_text(*written_);
    return read ? std::move(*read) : nlohmann::json(nlohmann::json::value_t::discarded);
  }

  // Equal when they stand for the same value, however written.
  friend bool operator==(const PageJson& a, const PageJson& b) { return a.value() == b.value(); }
  friend std::ostream& operator<<(std::ostream& out, const PageJson& json) { return out << json.text(); }

 private:
  nlohmann::json value_;
  std::optional<std::string> written_;
};

}  // namespace plx::app
