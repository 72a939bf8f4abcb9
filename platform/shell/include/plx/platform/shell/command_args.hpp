#pragma once

// The page's argument object of one call, read by key (camelCase, as the page
// sends them). Each accessor binds one parameter or gives the text the page's
// promise is rejected with, "invalid args `<key>` for command `<command>`:
// <reason>", which a command replies before doing any work. The object owns
// its body, so a command may carry it across suspension points.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <plx/common/codec.hpp>

namespace plx::platform::shell {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, nlohmann::json body) : command_(command), body_(std::move(body)) {}

  std::string_view command() const { return command_; }

  std::expected<std::string, std::string> text(std::string_view key) const {
    return required<common::Codec<std::string>, std::string>(key);
  }
  // Missing and null both give none, here and in every optional accessor.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    return optional<common::Codec<std::string>, std::string>(key);
  }
  // A JSON integer within the signed 64-bit range; a fraction is refused.
  std::expected<std::int64_t, std::string> integer(std::string_view key) const {
    return required<common::Codec<std::int64_t>, std::int64_t>(key);
  }
  std::expected<nlohmann::json, std::string> value(std::string_view key) const;
  std::expected<std::optional<nlohmann::json>, std::string> optional_value(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const {
    return required<common::Codec<bool>, bool>(key);
  }
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const {
    return required<common::Codec<std::vector<std::string>>, std::vector<std::string>>(key);
  }
  template <class T>
  std::expected<T, std::string> record(std::string_view key) const {
    return required<common::Codec<T>, T>(key);
  }
  template <class T>
  std::expected<std::optional<T>, std::string> optional_record(std::string_view key) const {
    return optional<common::Codec<T>, T>(key);
  }
  template <class T>
  std::expected<std::vector<T>, std::string> records(std::string_view key) const {
    return required<common::VectorCodec<T, common::Codec<T>>, std::vector<T>>(key);
  }

  // "invalid args `<key>` for command `<command>`: <reason>"
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  const nlohmann::json* find(std::string_view key) const;

  template <class C, class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return std::unexpected(missing(key));
    T out{};
    if (auto status = C::read(*v, out); !status) return std::unexpected(invalid(key, status.error().text));
    return out;
  }
  template <class C, class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    T out{};
    if (auto status = C::read(*v, out); !status) return std::unexpected(invalid(key, status.error().text));
    return std::optional<T>(std::move(out));
  }
  std::string missing(std::string_view key) const;

  std::string command_;
  nlohmann::json body_;
};

}  // namespace plx::platform::shell
