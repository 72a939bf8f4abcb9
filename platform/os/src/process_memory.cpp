/*
 * Reads the resident memory of this process from /proc/self/statm, with -1 for failure until
 * resident_set_bytes turns that into nullopt. The raw reader uses a stack buffer and plain system
 * calls and takes the page size as an argument, which lets the crash handler call it.
 */
#include "plx/platform/os/process_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace plx::platform::os {

std::int64_t statm_resident_pages(const char* text, std::size_t length) noexcept {
    std::size_t i = 0;
    auto read_number = [&]() -> std::int64_t {
        while (i < length && text[i] == ' ') ++i;
        if (i >= length || text[i] < '0' || text[i] > '9') return -1;
        std::int64_t value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            // Stops before the next digit could overflow.
            if (value > (INT64_MAX - 9) / 10) return -1;
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        return value;
    };
    // The resident count is the second number: "5000 1200 300" gives 1200, which is 4915200 bytes
    // with 4096-byte pages.
    if (read_number() < 0) return -1;  // total program size
    return read_number();
}

std::int64_t read_resident_bytes_raw(long page_size) noexcept {
    if (page_size <= 0) return -1;
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[128];
    std::size_t used = 0;
    while (used < sizeof buffer) {
        const ssize_t n = read(fd, buffer + used, sizeof buffer - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    const std::int64_t pages = statm_resident_pages(buffer, used);
    return pages < 0 ? -1 : pages * page_size;
}

std::optional<std::uint64_t> resident_set_bytes() {
    const std::int64_t bytes = read_resident_bytes_raw(sysconf(_SC_PAGESIZE));
    if (bytes < 0) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace plx::platform::os
