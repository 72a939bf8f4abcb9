// The real window under a private Xvfb: the page loads from the compiled-in
// assets, calls commands, receives an event sent from another thread and
// reports back; the window's geometry, events and close requests.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plx/platform/shell/shell.hpp"

namespace shell = plx::platform::shell;
using nlohmann::json;

namespace {

// Starts Xvfb on a display number it picks itself (-displayfd), so parallel
// test processes never collide.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
        number.pop_back();
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

std::unique_ptr<shell::Shell> make_shell(shell::ShellConfig config = {}) {
    config.page = &shell::embedded_page();
    auto created = shell::Shell::create(std::move(config));
    if (!created) {
        ADD_FAILURE() << created.error();
        return nullptr;
    }
    return std::move(*created);
}

// Ends a run that would otherwise hang, with a code the test rejects. Made
// after the shell, it goes before it: a later test's main loop must not fire
// it at a shell that is gone.
class Deadline {
public:
    Deadline(shell::Shell& s, int seconds)
        : source_(g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds,
                                             [](gpointer data) -> gboolean {
                                                 static_cast<shell::Shell*>(data)->request_exit(99);
                                                 return G_SOURCE_CONTINUE;
                                             },
                                             &s, nullptr)) {}
    ~Deadline() { g_source_remove(source_); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    guint source_;
};

// Calls `step` every 20 ms on the main loop until it returns true.
void poll_until(std::function<bool()> step) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20,
                       [](gpointer data) {
                           return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
                       },
                       new std::function<bool()>(std::move(step)),
                       [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

TEST(ShellPage, CommandsAndEventsCrossTheBridge) {
    auto s = make_shell();
    ASSERT_TRUE(s);
    const shell::PageHandle handle = s->handle();
    const json tick = {{"n", 7}, {"text", "こんにちは \"</script>\" \u2028 '\\"}};
    // Members out of sorted order, and a byte that is no UTF-8.
    static const std::string written = std::string(R"({"z":1,"inner":{"y":2,"b":3},"text":"ok )") + "\xff" + R"("})";
    json report;
    std::vector<std::thread> workers;
    bool on_main_thread_every_time = true;
    const auto main_id = std::this_thread::get_id();

    s->set_command_handler([&](shell::Invocation call) {
        on_main_thread_every_time = on_main_thread_every_time && std::this_thread::get_id() == main_id;
        if (call.command == "ping") {
            // Answered from another thread; only the first answer counts.
            workers.emplace_back([responder = call.responder, value = call.args.value("value", 0)] {
                responder.resolve({{"pong", value + 1}});
                responder.reject("late second answer");
            });
        } else if (call.command == "fail") {
            EXPECT_EQ(call.args, json::object()) << "a call without arguments sends an empty object";
            call.responder.reject("失敗しました: boom");
        } else if (call.command == "drop") {
            // Dropped unanswered: the page must not wait for ever.
        } else if (call.command == "written") {
            call.responder.resolve_json_text(written);
        } else if (call.command == "ready") {
            call.responder.resolve(nullptr);
            // The written event goes first, from the same thread: it arrives first.
            workers.emplace_back([handle, tick] {
                handle.emit_json_text("written-tick", written);
                handle.emit("tick", tick);
            });
        } else if (call.command == "report") {
            report = call.args;
            call.responder.resolve(nullptr);
            // Give the page a moment to paint, then keep a picture of it.
            g_timeout_add_full(G_PRIORITY_DEFAULT, 300,
                               [](gpointer data) {
                                   auto* shell_ptr = static_cast<shell::Shell*>(data);
                                   const std::string command = std::string("import -window root '") +
                                                               PLX_SHELL_SCREENSHOT + "'";
                                   if (std::system(command.c_str()) != 0) ADD_FAILURE() << "screenshot failed";
                                   shell_ptr->request_exit(0);
                                   return G_SOURCE_REMOVE;
                               },
                               s.get(), nullptr);
        } else {
            return false;
        }
        return true;
    });
    std::filesystem::remove(PLX_SHELL_SCREENSHOT);
    const Deadline deadline(*s, 60);

    EXPECT_EQ(s->run(), 0) << "the page never reported back: " << report.dump();
    for (auto& worker : workers) worker.join();

    EXPECT_FALSE(report.contains("fatal")) << report.dump();
    EXPECT_TRUE(on_main_thread_every_time);
    EXPECT_EQ(report.value("bridge_frozen", false), true);
    EXPECT_EQ(report["pong"], (json{{"pong", 42}}));
    EXPECT_EQ(report["unknown"], "Command no_such_command not found");
    EXPECT_EQ(report["failure"], "失敗しました: boom");
    EXPECT_EQ(report["dropped"], "command ended without a reply");
    EXPECT_EQ(report["shell_unknown"], "Command plugin:nope|x not found");
    EXPECT_EQ(report["map_status"], 404);
    EXPECT_EQ(report["missing_status"], 404);
    EXPECT_EQ(report["location"], "plx://app/index.html");
    EXPECT_EQ(report["tick"], tick);
    const json keys = {{"z", "inner", "text"}, {"y", "b"}};
    EXPECT_EQ(report["written_keys"], keys);
    EXPECT_EQ(report["written_event_keys"], keys);
    EXPECT_EQ(report["written_text"], "ok \ufffd");
    EXPECT_EQ(report["removed_listener_calls"], 0);
    EXPECT_GT(std::filesystem::file_size(PLX_SHELL_SCREENSHOT), 1000u);
}

TEST(ShellPage, TheTestScriptRunsWithTheBridgeBeforeThePagesScripts) {
    shell::ShellConfig config;
    config.test_script = R"js(window.__PLX__.invoke("early", {
      invoke: typeof window.__PLX__.invoke,
      pageScripts: document.scripts.length,
    });)js";
    auto s = make_shell(std::move(config));
    ASSERT_TRUE(s);
    json early;
    s->set_command_handler([&](shell::Invocation call) {
        if (call.command != "early") return false;
        early = call.args;
        call.responder.resolve(nullptr);
        s->request_exit(0);
        return true;
    });
    const Deadline deadline(*s, 30);
    EXPECT_EQ(s->run(), 0) << "the test script never called";
    EXPECT_EQ(early, (json{{"invoke", "function"}, {"pageScripts", 0}}));
}

TEST(ShellWindow, GeometryEventsAndCloseRequests) {
    auto s = make_shell();
    ASSERT_TRUE(s);
    shell::Window& window = s->main_window();
    EXPECT_EQ(window.label(), "main");

    std::vector<shell::WindowEvent> events;
    int close_requests = 0;
    std::vector<int> exit_requests;
    std::vector<shell::Monitor> monitors;
    window.add_event_callback([&](shell::Window&, const shell::WindowEvent& e) { events.push_back(e); });
    // The first close is refused, the second let through.
    window.set_close_request_handler([&](shell::Window&) { return ++close_requests > 1; });
    s->set_exit_request_handler([&](int code) {
        exit_requests.push_back(code);
        return false;
    });
    s->set_setup_callback([&](shell::Shell& sh) {
        sh.main_window().set_title("Plenicast v0.8.19 (ベータ版)");
        sh.main_window().set_size({800, 600});
        sh.main_window().set_position({100, 50});
    });

    int stage = 0;
    auto moved_to = [&](shell::PhysicalPosition p) {
        for (const auto& e : events) {
            if (e.kind == shell::WindowEventKind::moved && e.position == p) return true;
        }
        return false;
    };
    poll_until([&] {
        switch (stage) {
            case 0:  // the geometry from the setup callback is in place
                if (window.outer_position() != shell::PhysicalPosition{100, 50} ||
                    window.inner_size() != shell::PhysicalSize{800, 600}) {
                    return false;
                }
                monitors = window.monitors();
                EXPECT_EQ(window.title(), "Plenicast v0.8.19 (ベータ版)");
                window.set_position({300, 200});
                stage = 1;
                return false;
            case 1:  // a move arrives as an event with the new place
                if (!moved_to({300, 200})) return false;
                window.set_always_on_top(true);
                window.close();
                stage = 2;
                return false;
            default:  // the refused close left the window up; now close for real
                // The close request arrives from an idle callback of its own,
                // which a loaded machine may run after this poll.
                if (close_requests == 0) return false;
                EXPECT_EQ(close_requests, 1);
                EXPECT_NE(window.native(), nullptr);
                window.close();
                return true;
        }
    });
    const Deadline deadline(*s, 30);

    EXPECT_EQ(s->run(), 0);
    EXPECT_EQ(stage, 2) << "stopped before the window reached its places";
    EXPECT_EQ(close_requests, 2);
    EXPECT_EQ(exit_requests, std::vector<int>{0}) << "destroying the window raises one exit request";
    EXPECT_TRUE(window.is_always_on_top());
    EXPECT_EQ(window.native(), nullptr) << "the destroyed window lets go of GTK";
    EXPECT_FALSE(window.outer_position().has_value());
    EXPECT_TRUE(moved_to({300, 200}));
    const auto close_events = std::count_if(events.begin(), events.end(), [](const auto& e) {
        return e.kind == shell::WindowEventKind::close_requested;
    });
    EXPECT_EQ(close_events, 2);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].position, (shell::PhysicalPosition{0, 0}));
    EXPECT_EQ(monitors[0].size, (shell::PhysicalSize{1280, 1024}));
    EXPECT_EQ(monitors[0].scale_factor, 1);
}

TEST(ShellWindow, ExitRequestsCanBeHeldBack) {
    auto s = make_shell();
    ASSERT_TRUE(s);
    std::vector<int> seen;
    // The first request is held back (as the app does while it shuts down),
    // the second one ends the loop with its code.
    s->set_exit_request_handler([&](int code) {
        seen.push_back(code);
        return seen.size() == 1;
    });
    const shell::PageHandle handle = s->handle();
    std::thread worker([handle] {
        handle.request_exit(5);
        handle.request_exit(6);
    });
    const Deadline deadline(*s, 30);
    EXPECT_EQ(s->run(), 6);
    worker.join();
    EXPECT_EQ(seen, (std::vector<int>{5, 6}));
}

}  // namespace

namespace {

// A window created hidden stays hidden (and off the taskbar when asked) until
// it is shown; bringing it back from the minimized state shows it focused.
TEST(ShellWindow, AHiddenWindowComesUpOnlyWhenShown) {
    shell::ShellConfig config;
    config.visible = false;
    auto s = make_shell(std::move(config));
    ASSERT_TRUE(s);
    shell::Window& window = s->main_window();
    s->set_setup_callback([](shell::Shell& sh) { sh.main_window().set_skip_taskbar(true); });
    int stage = 0;
    int polls = 0;
    poll_until([&] {
        switch (stage) {
            case 0:  // a while after the loop started, still nothing on screen
                if (++polls < 10) return false;
                EXPECT_FALSE(window.is_visible());
                EXPECT_TRUE(window.skips_taskbar());
                window.unminimize();
                window.show();
                window.focus();
                stage = 1;
                return false;
            default:
                if (!window.is_visible()) return false;
                window.close();
                return true;
        }
    });
    const Deadline deadline(*s, 30);
    EXPECT_EQ(s->run(), 0);
    EXPECT_EQ(stage, 1);
}

}  // namespace
