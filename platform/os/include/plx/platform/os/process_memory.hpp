#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace plx::platform::os {

// Resident set size of this process in bytes, from /proc/self/statm;
// nothing when it cannot be read.
std::optional<std::uint64_t> resident_set_bytes();

// Resident pages (the second number) of a statm line. Allocates nothing and
// takes no locks, so a signal handler may call it; -1 when the text is not
// a statm line.
std::int64_t statm_resident_pages(const char* text, std::size_t length) noexcept;

// Reads /proc/self/statm with open/read only and returns the resident set in
// bytes, or -1. Safe inside a signal handler; `page_size` must be known
// beforehand since sysconf is not.
std::int64_t read_resident_bytes_raw(long page_size) noexcept;

}  // namespace plx::platform::os
