/*
 * Turns a codec error into a short text: a fixed phrase for its kind, then the line and column
 * when the error has a position.
 */
#include "plx/plugin_exe_interface/read_fault.hpp"

#include <fmt/format.h>

namespace plx::plugin_exe_interface {

std::string_view fault_kind(common::CodecErrorKind kind) {
  // With no default case, a compiler that checks enum switches can point out a kind added later; a
  // value not named here ends as plain "error".
  switch (kind) {
    case common::CodecErrorKind::Syntax: return "syntax error";
    case common::CodecErrorKind::RecursionLimit: return "recursion limit exceeded";
    case common::CodecErrorKind::InvalidType: return "invalid type";
    case common::CodecErrorKind::InvalidValue: return "invalid value";
    case common::CodecErrorKind::InvalidLength: return "invalid length";
    case common::CodecErrorKind::MissingField: return "missing field";
    case common::CodecErrorKind::DuplicateField: return "duplicate field";
    case common::CodecErrorKind::UnknownVariant: return "unknown variant";
    case common::CodecErrorKind::Uuid: return "UUID parsing failed";
    case common::CodecErrorKind::Flatten: return "flatten error";
  }
  return "error";
}

std::string fault_text(const common::CodecError& error) {
  if (!error.has_position()) return std::string(fault_kind(error.kind));
  return fmt::format("{} at line {} column {}", fault_kind(error.kind), error.line, error.column);
}

}  // namespace plx::plugin_exe_interface
