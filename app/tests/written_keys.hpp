#pragma once

// The member names of one object of a written JSON text, in the order they
// were written (a value read back into nlohmann::json would sort them).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plx::app::testing {

// `pointer` names the object, "" for the whole text, "/0" for a list's first.
inline std::vector<std::string> written_keys(const std::string& text, const std::string& pointer = "") {
  const auto ordered = nlohmann::ordered_json::parse(text);
  std::vector<std::string> out;
  for (const auto& [key, value] : ordered.at(nlohmann::ordered_json::json_pointer(pointer)).items()) out.push_back(key);
  return out;
}

}  // namespace plx::app::testing
