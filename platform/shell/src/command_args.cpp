/*
 * Looks up the arguments of one command in its JSON body and words the errors for those that are
 * missing.
 */
#include "plx/platform/shell/command_args.hpp"

#include <fmt/format.h>

namespace plx::platform::shell {

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  // A body that is no object has no keys, so every lookup in it counts as missing.
  if (!body_.is_object()) return nullptr;
  auto it = body_.find(key);
  return it == body_.end() ? nullptr : &*it;
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string CommandArgs::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

// A key that is present with null succeeds here and yields a JSON null.
std::expected<nlohmann::json, std::string> CommandArgs::value(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  return *v;
}

// Null and an absent key both give an empty optional here; neither is an error.
std::expected<std::optional<nlohmann::json>, std::string> CommandArgs::optional_value(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(*v);
}

}  // namespace plx::platform::shell
