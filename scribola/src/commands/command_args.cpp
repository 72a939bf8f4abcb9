/*
 * Each reader finds its key through one shared lookup, has the common codec convert the value, and
 * returns either the result or an error text naming both key and command.
 */
#include "commands/command_args.hpp"

#include <fmt/format.h>

#include "plx/common/codec.hpp"

namespace plx::scribola {

// The pointer leads into the caller's JSON, so it lasts only as long as that does. Arguments that
// are no object count as having no keys, while a key holding null is found.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string CommandArgs::missing(std::string_view key) const {
  // The reason is wrapped in the general text, so key `path` of command `seek` gives "invalid args
  // `path` for command `seek`: command seek missing required key path".
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  std::string out;
  if (auto read = common::Codec<std::string>::read(*value, out); !read) return std::unexpected(invalid(key, read.error().text));
  return out;
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  const auto* value = find(key);
  // Null is caught here, before the codec sees it.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  std::string out;
  if (auto read = common::Codec<std::string>::read(*value, out); !read) return std::unexpected(invalid(key, read.error().text));
  return std::optional<std::string>(std::move(out));
}

std::expected<std::int64_t, std::string> CommandArgs::integer(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  std::int64_t out = 0;
  if (auto read = common::Codec<std::int64_t>::read(*value, out); !read) return std::unexpected(invalid(key, read.error().text));
  return out;
}

}  // namespace plx::scribola
