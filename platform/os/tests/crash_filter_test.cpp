/*
 * Crashes child processes in several ways and checks the report left behind as well as the signal
 * that ended them. The death tests run both the installation and the crash in the child, so the
 * test process keeps its own signal handling. The parent then reads the report from a temporary
 * folder that both can see.
 */
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plx/platform/os/crash_filter.hpp"
#include "temp_dir.hpp"

namespace os = plx::platform::os;
namespace fs = std::filesystem;

namespace {

// A real fault on purpose: the undefined-behaviour checker must not stop it first.
__attribute__((no_sanitize("null"))) void null_write() {
    // Volatile, so the compiler cannot see that the address is null and drop or replace the write.
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Recurses until the stack runs out; the limit only hides the recursion from
// the compiler's warning.
__attribute__((noinline)) int recurse(int depth, int limit) {
    // The volatile 4 KiB frame uses up the stack quickly, and reading it after the inner call
    // keeps the recursion from becoming a loop.
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == limit) return frame[0];
    return recurse(depth + 1, limit) + frame[0];
}

// Depth counts up from 0, so it does not meet the limit of -1 before the stack is gone.
void stack_overflow() { std::exit(recurse(0, -1)); }
void abort_now() { std::abort(); }
void illegal_instruction() { __builtin_trap(); }
void raise_fpe() { raise(SIGFPE); }
void raise_bus() { raise(SIGBUS); }

// The report's clock; time() reads a coarse clock that can lag it by a tick
// across a second's boundary.
std::int64_t realtime_seconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::vector<fs::path> reports_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
    return found;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CrashFilter, CrashWritesAFourLineReportAndTheSignalStillKills) {
    // The code line holds the signal number as eight hex digits: SIGSEGV is 11, hence 0x0000000b.
    struct Case { const char* what; void (*crash)(); int signal_number; const char* code_line; };
    const Case cases[] = {
        {"access violation", null_write, SIGSEGV, "exception_code: 0x0000000b"},
        {"stack overflow", stack_overflow, SIGSEGV, "exception_code: 0x0000000b"},
        {"abort", abort_now, SIGABRT, "exception_code: 0x00000006"},
        {"illegal instruction", illegal_instruction, SIGILL, "exception_code: 0x00000004"},
        {"arithmetic", raise_fpe, SIGFPE, "exception_code: 0x00000008"},
        {"bus error", raise_bus, SIGBUS, "exception_code: 0x00000007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The clock is read on both sides of the crash, so the seconds in the file name must fall
        // between the two: with 100 before and 102 after, crash_seh_101.txt passes.
        const auto before = realtime_seconds();
        // The comma expression installs the filter and crashes in one statement. KilledBySignal
        // demands a death by the signal itself, so a handler that merely exits with a code would
        // fail.
        EXPECT_EXIT((os::install_crash_filter(dir.path()), c.crash()), ::testing::KilledBySignal(c.signal_number), "");
        const auto after = realtime_seconds();

        const auto reports = reports_in(dir.path());
        // An assertion, since reports[0] is read next; it also catches a crash that is reported
        // twice.
        ASSERT_EQ(reports.size(), 1u);
        std::smatch name;
        const std::string file_name = reports[0].filename().string();
        ASSERT_TRUE(std::regex_match(file_name, name, std::regex(R"(crash_seh_(\d+)\.txt)"))) << file_name;
        const auto seconds = std::stoll(name[1]);
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);

        const auto lines = lines_of(reports[0]);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "SEH unhandled exception");
        EXPECT_EQ(lines[1], c.code_line);
        // The size is either a whole number of megabytes above zero or the word unknown.
        EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(working_set: ([1-9]\d* MB|unknown))"))) << lines[2];
        EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(thread_id: [1-9]\d*)"))) << lines[3];
    }
}

TEST(CrashFilter, FirstFolderStaysInForce) {
    TempDir first, second;
    // The second installation must not redirect the report: it is expected in the first folder,
    // and the second stays empty.
    EXPECT_EXIT((os::install_crash_filter(first.path()), os::install_crash_filter(second.path()), null_write()),
                ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(reports_in(first.path()).size(), 1u);
    EXPECT_TRUE(reports_in(second.path()).empty());
}

TEST(CrashFilter, UnwritableFolderStillEndsTheProcessWithTheSignal) {
    TempDir dir;
    // The folder does not exist, so no report can be written, yet the signal must still end the
    // process. The filter must not create the folder either.
    EXPECT_EXIT((os::install_crash_filter(dir / "missing"), null_write()), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
