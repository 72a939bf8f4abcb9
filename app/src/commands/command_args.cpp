/*
 * Looks up a command's arguments by key in its JSON body and words the errors that name both key
 * and command. Both value and optional_value go through find and differ in how they treat null and
 * absence. The codec here rewords the type name in the 64-bit reader's errors.
 */
#include "plx/app/commands/command_args.hpp"

#include <fmt/format.h>

namespace plx::app {

namespace {

// The unsigned 64-bit reader's errors, with the type named "usize".
common::CodecStatus renamed(common::CodecStatus status) {
  if (status) return status;
  auto error = std::move(status.error());
  constexpr std::string_view u64 = ", expected u64";
  if (auto at = error.text.find(u64); at != std::string::npos)
    error.text.replace(at + u64.size() - 3, 3, UsizeCodec::expected);
  return std::unexpected(std::move(error));
}

}  // namespace

common::CodecStatus UsizeCodec::read(const nlohmann::json& v, std::uint64_t& out) {
  return renamed(common::Codec<std::uint64_t>::read(v, out));
}

common::CodecStatus UsizeCodec::read(common::json::JsonReader& r, std::uint64_t& out) {
  return renamed(common::Codec<std::uint64_t>::read(r, out));
}

// The result points into body_, so it is valid only while this object lives and its body is
// unchanged. A body that is no object counts as having no keys.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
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

// A key that is present with null is no error here; the null is handed on.
std::expected<nlohmann::json, std::string> CommandArgs::value(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  return *v;
}

// A missing key and an explicit null both give an empty optional, not an error.
std::expected<std::optional<nlohmann::json>, std::string> CommandArgs::optional_value(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(*v);
}

}  // namespace plx::app
