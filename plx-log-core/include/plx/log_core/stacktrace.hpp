#pragma once

#include <vector>

#include <plx/log_schema/log_entry.hpp>

namespace plx::log_core {

inline constexpr std::size_t max_stack_frames = 10;

/// The calling thread's stack, innermost first, as at most 10 frames with
/// demangled function names and source lines where debug information has
/// them. The leading frames of the logging code itself (the facility, the log
/// record and logger libraries, the stack capture and the run time's failure
/// handling) are skipped. Not for signal handlers.
std::vector<log_schema::StackFrame> capture_stacktrace();

/// Whether a demangled function name belongs to the logging code or the
/// machinery around it, whose frames lead a captured stack.
bool is_internal_frame_symbol(std::string_view name) noexcept;

}  // namespace plx::log_core
