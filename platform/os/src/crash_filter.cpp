/*
 * Writes a short text report when the process gets a fatal signal, then lets the default action
 * end it. install_crash_filter prepares the path prefix, the page size and an alternate stack, and
 * publishes the first two through g_folder_set before it registers on_crash. The handler works
 * from that prepared state, builds the path and the report in two Line buffers on its own stack
 * and writes the file with plain system calls. Without a published folder it skips the report and
 * still raises the signal again.
 */
#include "plx/platform/os/crash_filter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "plx/platform/os/process_memory.hpp"

namespace plx::platform::os {
namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t alt_stack_size = 256 * 1024;
constexpr char file_prefix[] = "crash_seh_";

// Everything the handler needs is prepared at install time: no allocation,
// no locale, no stdio inside the handler.
char g_path_prefix[4096];   // "<folder>/crash_seh_"
std::size_t g_prefix_length = 0;
long g_page_size = 0;
// Stored with release order after the prefix, its length and the page size are written, so the
// handler's acquire load sees all three complete or writes no report.
std::atomic<bool> g_folder_set{false};
// Serialises installers and nothing else: on_crash must not take it, since a crash during
// installation would then wait for itself.
std::mutex g_install_mutex;

// Small append-only text buffer on the stack.
struct Line {
    // The longest path needs 4095 bytes of prefix, 20 digits, 4 for the extension and a NUL, 4120
    // in all, so add() never has to cut it.
    char data[4096 + 64];
    std::size_t size = 0;

    void add(const char* text, std::size_t n) noexcept {
        if (n > sizeof data - size) n = sizeof data - size;
        std::memcpy(data + size, text, n);
        size += n;
    }
    void add(const char* text) noexcept { add(text, std::strlen(text)); }
    void add_decimal(std::uint64_t value) noexcept {
        char digits[24];
        std::size_t n = 0;
        // Digits come out lowest first: 305 is stored as 5, 0, 3 and added backwards. The do-while
        // gives zero its one digit.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) add(&digits[--n], 1);
    }
    void add_hex8(std::uint32_t value) noexcept {
        char digits[8];
        for (int i = 7; i >= 0; --i) {
            digits[i] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        }
        add(digits, 8);
    }
};

void write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_report(int signal_number) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t seconds = now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;

    Line path;
    path.add(g_path_prefix, g_prefix_length);
    path.add_decimal(seconds);
    path.add(".txt");
    path.add("", 1);  // terminating NUL

    Line report;
    report.add("SEH unhandled exception\nexception_code: 0x");
    report.add_hex8(static_cast<std::uint32_t>(signal_number));
    report.add("\nworking_set: ");
    const std::int64_t resident = read_resident_bytes_raw(g_page_size);
    if (resident >= 0) {
        report.add_decimal(static_cast<std::uint64_t>(resident) / 1048576);
        report.add(" MB");
    } else {
        report.add("unknown");
    }
    report.add("\nthread_id: ");
    report.add_decimal(static_cast<std::uint64_t>(syscall(SYS_gettid)));
    report.add("\n");

    const int fd = open(path.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    write_all(fd, report.data, report.size);
    close(fd);
}

void on_crash(int signal_number, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (g_folder_set.load(std::memory_order_acquire)) write_report(signal_number);

    // Default action next: the signal stays blocked while we run, so the
    // raise below is delivered as soon as we return; a fault that came from
    // an instruction would also recur on return.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

// Gives the calling thread a separate signal stack, without which a fault caused by an exhausted
// stack could not run the handler. An alternate stack already in place is kept. The setting
// belongs to one thread, so calling this on one thread does nothing for the others.
void install_alternate_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    void* memory = mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = alt_stack_size;
    if (sigaltstack(&stack, nullptr) != 0) munmap(memory, alt_stack_size);
}

}  // namespace

void install_crash_filter(const std::filesystem::path& folder) {
    std::lock_guard lock(g_install_mutex);
    if (!g_folder_set.load(std::memory_order_relaxed)) {
        const std::string prefix = (folder / file_prefix).string();
        // The first folder that fits is kept, because the handler may read the prefix at any time
        // afterwards. One that is too long leaves the handler installed but without a report.
        if (prefix.size() < sizeof g_path_prefix) {
            std::memcpy(g_path_prefix, prefix.data(), prefix.size());
            g_path_prefix[prefix.size()] = '\0';
            g_prefix_length = prefix.size();
            g_page_size = sysconf(_SC_PAGESIZE);
            g_folder_set.store(true, std::memory_order_release);
        }
    }
    install_alternate_stack();

    struct sigaction action{};
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal_number : crash_signals) sigaction(signal_number, &action, nullptr);
}

}  // namespace plx::platform::os
