/*
 * Checks the memory figures, the bounded shutdown and the message box fallback of a process.
 * Whatever ends the process or changes its environment runs in a death test's child, and the
 * parent looks at the exit code, the error output or a file left behind. The tests of limited work
 * run in the test process itself and use promises to control when the work ends.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plx/fixtures/arrival_wait.hpp"
#include "plx/platform/os/message_box.hpp"
#include "plx/platform/os/process_memory.hpp"
#include "plx/platform/os/termination.hpp"
#include "temp_dir.hpp"

namespace os = plx::platform::os;
namespace fs = std::filesystem;

namespace {

TEST(Statm, ResidentPagesAreTheSecondNumber) {
    // -1 stands for text without a usable second number, while 0 is a valid count.
    struct Case { const char* text; std::int64_t pages; };
    const Case cases[] = {
        {"5520 1208 980 240 0 414 0\n", 1208},
        {"1 0 0 0 0 0 0", 0},
        {"", -1},
        {"5520", -1},
        {"abc 12", -1},
        {"1 99999999999999999999999", -1},  // overflow is not a size
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::statm_resident_pages(c.text, std::strlen(c.text)), c.pages) << c.text;
    }
}

// A second source for the resident set. The text after the six characters of "VmRSS:" is a number
// in kB; stoull skips the blanks before it and stops at the unit, so "VmRSS:  2048 kB" gives
// 2097152.
std::uint64_t vm_rss_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

TEST(Statm, ResidentSetFollowsTouchedMemory) {
    const auto before = os::resident_set_bytes();
    ASSERT_TRUE(before.has_value());
    // The two figures are read at different moments, so they may differ by up to 4 MiB.
    EXPECT_NEAR(static_cast<double>(*before), static_cast<double>(vm_rss_bytes()), 4.0 * 1024 * 1024);

    std::vector<char> block(64 * 1024 * 1024);
    // Memory counts as resident only once touched; one write in each 4096 bytes reaches every
    // page.
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
    const auto after = os::resident_set_bytes();
    ASSERT_TRUE(after.has_value());
    // 64 MiB are touched and 60 demanded, which leaves room for other pages being given back
    // meanwhile.
    EXPECT_GE(*after, *before + 60 * 1024 * 1024);
    // Reads the block after the second measurement, so it stays in use until then.
    EXPECT_EQ(block[4096], 1);
}

TEST(Termination, FlushHookRunsBeforeTheExitCode) {
    TempDir dir;
    const fs::path marker = dir / "flushed";
    EXPECT_EXIT(
        {
            os::set_flush_hook([&] { std::ofstream(marker) << "done"; });
            os::terminate_process(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_TRUE(fs::exists(marker));
}

TEST(Termination, HungOrThrowingHookDoesNotKeepTheProcessAlive) {
    struct Case { const char* what; void (*hook)(); };
    // The hung hook never returns, so exit code 3 can only come from the limit.
    // The alarm turns a limit that does not work into a death by SIGALRM
    // rather than a test that hangs.
    const Case cases[] = {
        {"hangs", [] { for (;;) pause(); }},
        {"throws", [] { throw std::runtime_error("flush failed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                alarm(120);
                os::set_flush_hook(c.hook);
                os::terminate_process(3, std::chrono::milliseconds(200));
            },
            ::testing::ExitedWithCode(3), "");
    }
}

TEST(Termination, LimitedWorkIsWaitedForUntilItEndsOrTheLimitPasses) {
    // Work held on a gate: the wait gives up and the work goes on by itself.
    auto gate = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    // Taken before the work starts, so the end of the work can be awaited after run_with_limit has
    // given up.
    auto finished_future = finished->get_future();
    // The work outlives this call, so it owns what it needs: a shared future for the gate and a
    // shared pointer to the promise. Both can be copied, as std::function requires.
    EXPECT_FALSE(os::run_with_limit(
        [opened = gate->get_future().share(), finished] {
            opened.wait();
            finished->set_value();
        },
        std::chrono::milliseconds(50)));
    // Opening the gate lets the abandoned work finish, which proves that the limit ended only the
    // wait.
    gate->set_value();
    EXPECT_EQ(finished_future.wait_for(plx::fixtures::kArrivalWait), std::future_status::ready);

    bool ran = false;
    // Capturing a local by reference is acceptable here because the work is expected to end before
    // the call returns.
    EXPECT_TRUE(os::run_with_limit([&] { ran = true; }, plx::fixtures::kArrivalWait));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(os::run_with_limit([] { throw std::runtime_error("failed"); }, plx::fixtures::kArrivalWait))
        << "an exception ends the work";
}

TEST(MessageBox, WithoutADisplayTheTextGoesToStandardError) {
    // The variables are removed in the child only, so other tests keep their display. The expected
    // output is the title, a colon and the text, with its line breaks kept.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            os::show_message_box("Plenicast - 起動エラー", "フォルダー: /opt/x\n\n移動してください。",
                                 os::MessageIcon::error);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "Plenicast - 起動エラー: フォルダー: /opt/x\n\n移動してください。");
}

}  // namespace
