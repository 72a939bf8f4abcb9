#pragma once
// The arguments of one page call, read by key (camelCase, as the page sends
// them). A missing key or a value of the wrong JSON type gives the window
// shell's argument error text, which the command replies before doing any
// work.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plx::scribola {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  // Missing and null both give none.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // A JSON integer within the signed 64-bit range; a fraction is refused.
  std::expected<std::int64_t, std::string> integer(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  std::string missing(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace plx::scribola
