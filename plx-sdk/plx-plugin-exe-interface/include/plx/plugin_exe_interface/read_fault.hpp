#pragma once
// A reader's fault as the recorder's log records keep it: its kind and, when
// it was read from text, its position, never the values its text quotes.
// Those are parts of what the host sent, which may hold comments and
// connection secrets, and the records go on to the console and the host's
// log store.

#include <string>
#include <string_view>

#include "plx/common/codec/error.hpp"

namespace plx::plugin_exe_interface {

// "invalid type", "syntax error", "missing field", …
std::string_view fault_kind(common::CodecErrorKind kind);

// The kind, followed by " at line L column C" when the fault has a position.
std::string fault_text(const common::CodecError& error);

}  // namespace plx::plugin_exe_interface
