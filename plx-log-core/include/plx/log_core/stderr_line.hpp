#pragma once

// The pipeline reports its own failures as single lines on standard error,
// never as log records, so that a failing store cannot feed itself.

#include <string_view>

namespace plx::log_core {

/// Writes `prefix`, `detail` and a line break in one write.
void write_stderr_line(std::string_view prefix, std::string_view detail) noexcept;

}  // namespace plx::log_core
