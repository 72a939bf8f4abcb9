#pragma once
// The error of the link to the host.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plx::plugin_exe_interface {

struct ClientError {
  enum class Kind : std::uint8_t { WebSocket, Connection, Message, Io, Json, Other };

  Kind kind = Kind::Other;
  std::string detail;

  static ClientError web_socket(std::string d) { return {Kind::WebSocket, std::move(d)}; }
  static ClientError connection(std::string d) { return {Kind::Connection, std::move(d)}; }
  static ClientError message(std::string d) { return {Kind::Message, std::move(d)}; }
  static ClientError json(std::string d) { return {Kind::Json, std::move(d)}; }
  static ClientError other(std::string d) { return {Kind::Other, std::move(d)}; }

  // "WebSocket error: …", "Connection error: …", "Message error: …", "IO error: …",
  // "JSON error: …", "Other error: …".
  std::string text() const;
  // The kind's name and the detail quoted, e.g. WebSocket("channel closed").
  std::string debug_text() const;

  friend bool operator==(const ClientError&, const ClientError&) = default;
};

}  // namespace plx::plugin_exe_interface
