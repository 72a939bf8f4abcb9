#include <array>

#include "plx/common/json/value.hpp"
#include "plx/scribola/store/recorder.hpp"

namespace plx::scribola {

namespace {

// The host sends a connection's credentials in clear with its input state;
// session files are plain files in the logs folder, so they never hold them.
constexpr std::array<std::string_view, 2> kSecretMembers = {"bot_token", "password"};

bool erase_secrets(nlohmann::json& object) {
  if (!object.is_object()) return false;
  bool erased = false;
  for (const auto name : kSecretMembers) erased |= object.erase(std::string(name)) > 0;
  return erased;
}

}  // namespace

std::string without_secrets(std::string_view json_text) {
  auto value = common::json_value_from_text(json_text);
  if (!value || !erase_secrets(*value)) return std::string(json_text);
  return common::json_value_to_text(*value);
}

std::string payload_without_secrets(std::string_view payload_text) {
  auto value = common::json_value_from_text(payload_text);
  if (!value || !value->is_object()) return std::string(payload_text);
  const auto state = value->find("input_state");
  if (state == value->end() || !erase_secrets(*state)) return std::string(payload_text);
  return common::json_value_to_text(*value);
}

}  // namespace plx::scribola
