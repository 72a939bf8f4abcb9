// Black-box tests of the Plenicast program: the real executable, copied into
// a temporary folder of its own, with its window on an Xvfb display.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/fixtures/fixture_probe.hpp"
#include "x_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* title = "Plenicast v0.8.19 (ベータ版)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.insert(fs::relative(entry.path(), folder).generic_string());
  return out;
}

fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// One started process with its output in a file.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& output) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> args, envp;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The wait status, or nothing when the process still runs after `limit`.
  std::optional<int> wait(Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (Clock::now() >= end) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The Xvfb server shared by the tests; it picks a free display itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

::testing::AssertionResult exited_with(const std::optional<int>& status, int code) {
  if (!status) return ::testing::AssertionFailure() << "still running";
  if (WIFSIGNALED(*status)) return ::testing::AssertionFailure() << "killed by signal " << WTERMSIG(*status);
  if (WEXITSTATUS(*status) != code) return ::testing::AssertionFailure() << "exit code " << WEXITSTATUS(*status);
  return ::testing::AssertionSuccess();
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    // The program folder is readable by everyone so that an unprivileged user
    // can run the program from it; what the program writes goes elsewhere.
    folder_ = make_temp_dir("plx_app_program_");
    fs::permissions(folder_, fs::perms(0755));
    exe_ = folder_ / "Plenicast";
    fs::copy_file(PLX_APP_PROGRAM, exe_);
    scratch_ = make_temp_dir("plx_app_scratch_");
    fs::create_directory(scratch_ / "runtime");
    fs::permissions(scratch_ / "runtime", fs::perms(0700));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::remove_all(scratch_, ec);
  }

  // The environment of one run: its own lock folder, home and caches.
  std::vector<std::string> environment(bool with_display, std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (scratch_ / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (scratch_ / "runtime").string(), "GDK_BACKEND=x11"};
    if (with_display) env.push_back("DISPLAY=" + xvfb_->display());
    for (auto& e : extra) env.push_back(std::move(e));
    return env;
  }

  std::unique_ptr<Child> start(const std::string& name, bool with_display, std::vector<std::string> extra = {}) {
    return std::make_unique<Child>(std::vector<std::string>{exe_.string()}, environment(with_display, std::move(extra)),
                                   scratch_ / (name + ".log"));
  }

  std::string output(const std::string& name) const { return read_file(scratch_ / (name + ".log")); }

  // plugins/<folder>/ beside the program: a copy of a fixture library and
  // the plugin.json that names it, with the folder's name as the plugin id.
  void add_plugin(const std::string& folder, const std::string& fixture) const {
    const fs::path dir = folder_ / "plugins" / folder;
    fs::create_directories(dir);
    fs::copy_file(plx::fixtures::fixture_path(fixture), dir / "plugin.so");
    std::ofstream(dir / "plugin.json") << R"({"path":"plugin.so","id":")" << folder << R"("})";
  }

  bool wait_for_output(const std::string& name, const std::string& text, Clock::duration limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (output(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static Xvfb* xvfb_;
  fs::path folder_;
  fs::path exe_;
  fs::path scratch_;
};

Xvfb* ProgramTest::xvfb_ = nullptr;

TEST_F(ProgramTest, StartUpRemovesUpdateLeftoversAndNothingElse) {
  std::ofstream(folder_ / "x.old") << "1";
  fs::create_directories(folder_ / "sub");
  std::ofstream(folder_ / "sub" / "y.old") << "1";
  std::ofstream(folder_ / "x.OLD") << "1";
  std::ofstream(folder_ / "old") << "1";
  fs::create_directories(folder_ / "empty");
  fs::create_directories(folder_ / "keep");
  std::ofstream(folder_ / "keep" / "z.txt") << "1";

  auto program = start("run", true);
  ASSERT_TRUE(close_window(xvfb_->display(), title, 30s)) << output("run");
  EXPECT_TRUE(exited_with(program->wait(10s), 0)) << output("run");

  const auto files = listing(folder_);
  for (const char* gone : {"x.old", "sub", "sub/y.old"}) EXPECT_EQ(files.count(gone), 0u) << gone;
  for (const char* kept : {"x.OLD", "old", "empty", "keep/z.txt", "logs", "settings", "plugins"})
    EXPECT_EQ(files.count(kept), 1u) << kept;
}

TEST_F(ProgramTest, SecondInstanceOfTheSameFolderWarnsAndExitsZero) {
  auto first = start("first", true);
  ASSERT_TRUE(wait_for_output("first", "AppState received", 30s)) << output("first");

  // Without a display the warning goes to standard error.
  auto second = start("second", false);
  EXPECT_TRUE(exited_with(second->wait(10s), 0)) << output("second");
  EXPECT_THAT(output("second"), HasSubstr("Plenicast は既に起動しています。"));
  EXPECT_THAT(output("second"), Not(HasSubstr("plx started")));
  EXPECT_FALSE(first->wait(0s).has_value()) << "the first instance must keep running";
}

TEST_F(ProgramTest, UnwritableFolderExitsOneAndCreatesNothing) {
  // Tests run as root, whom permission bits do not stop; the program runs as
  // the unprivileged user "nobody" instead, for whom the root-owned 0755
  // folder is read-only.
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const auto before = listing(folder_);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  Child program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", exe_.string()}, env,
                scratch_ / "nobody.log");
  const auto status = program.wait(20s);
  const std::string text = read_file(scratch_ / "nobody.log");
  EXPECT_TRUE(exited_with(status, 1)) << text;
  EXPECT_THAT(text, HasSubstr("書き込み制限のあるフォルダー"));
  EXPECT_THAT(text, HasSubstr("フォルダー: " + folder_.string()));
  EXPECT_EQ(listing(folder_), before);
}

TEST_F(ProgramTest, FaultOnTheActorThreadLeavesAFourLineCrashReport) {
  auto program = start("crash", true, {"PLX_TEST_CRASH=actor_thread"});
  const auto status = program->wait(30s);
  ASSERT_TRUE(status.has_value()) << output("crash");
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << output("crash");

  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().filename().string().starts_with("crash_seh_")) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0].filename().string(), ::testing::MatchesRegex("crash_seh_[0-9]+\\.txt"));
  EXPECT_THAT(read_file(reports[0]), ::testing::MatchesRegex("SEH unhandled exception\n"
                                                             "exception_code: 0x0000000b\n"
                                                             "working_set: [0-9]+ MB\n"
                                                             "thread_id: [0-9]+\n"));
}

struct ShutdownCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> plugins;  // folder, fixture
  std::vector<std::string> extra_env;
  const char* record;  // the graceful shutdown's outcome; empty: it never ends
  Clock::duration at_least;
  Clock::duration at_most;

  friend std::ostream& operator<<(std::ostream& out, const ShutdownCase& c) { return out << c.name; }
};

class ProgramShutdownTest : public ProgramTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ProgramShutdownTest, ClosingTheWindowShutsThePluginsDownAndExitsZeroInTime) {
  const ShutdownCase& c = GetParam();
  for (const auto& [folder, fixture] : c.plugins) add_plugin(folder, fixture);
  auto program = start("run", true, c.extra_env);
  const std::string loaded = "Loaded DLL plugins count=" + std::to_string(c.plugins.size());
  ASSERT_TRUE(wait_for_output("run", loaded, 30s)) << output("run");
  ASSERT_TRUE(wait_for_output("run", "AppState received", 30s)) << output("run");
  for (const auto& plugin : c.plugins)
    ASSERT_TRUE(wait_for_output("run", "Registering physical plugin physical_plugin_id=" + plugin.first, 10s))
        << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title, 30s)) << output("run");
  const auto closed = Clock::now();
  const auto status = program->wait(25s);
  const auto took = Clock::now() - closed;
  EXPECT_TRUE(exited_with(status, 0)) << output("run");
  EXPECT_GE(took, c.at_least);
  EXPECT_LE(took, c.at_most);
  const std::string text = output("run");
  EXPECT_THAT(text, HasSubstr("Shutdown signal received, shutting down plugins gracefully"));
  if (c.record[0] != '\0') {
    EXPECT_THAT(text, HasSubstr("Shutting down all physical plugins count=" + std::to_string(c.plugins.size())));
    EXPECT_THAT(text, HasSubstr(c.record));
  } else {
    EXPECT_THAT(text, Not(HasSubstr("All plugins shut down gracefully")));
  }
  // The exit thread's last record is written before the process ends.
  EXPECT_THAT(text, HasSubstr("Shutdown wait over"));
}

// Each host gives its library's shutdown call 5 s (and waits for a call still
// running once more when the actor system stops); the core gives all of them
// 10 s together; the exit thread gives the actor thread 15 s.
INSTANTIATE_TEST_SUITE_P(
    PluginBehaviours, ProgramShutdownTest,
    ::testing::Values(
        ShutdownCase{"prompt", {{"echo2", "plx_fixture_echo_v2"}, {"echo3", "plx_fixture_echo_v3"}}, {},
                     "All plugins shut down gracefully", 0s, 3s},
        ShutdownCase{"one_hangs",
                     {{"echo2", "plx_fixture_echo_v2"}, {"hanging3", "plx_fixture_hanging_v3"}},
                     {},
                     "All plugins shut down gracefully",
                     4s,
                     12s},
        ShutdownCase{"three_hang",
                     {{"hanging2", "plx_fixture_hanging_v2"},
                      {"hanging2b", "plx_fixture_hanging_v2"},
                      {"hanging3", "plx_fixture_hanging_v3"}},
                     {},
                     "Plugin graceful shutdown timed out",
                     9s,
                     16s},
        ShutdownCase{"blocks_thread", {{"echo2", "plx_fixture_echo_v2"}}, {"PLX_TEST_PLUGIN_SHUTDOWN=blocks_thread"},
                     "", 14s, 18s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, PageCallsCommandsAndReceivesTheirEvent) {
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
plx.listen("comment-received", (rows) => report("probe event " + rows[0].kind + " " + rows[0].text[0].text + " " + rows[0].connection_id));
plx.invoke("emit_system_notice", { connectionId: "c-1", text: "hello" }).then((v) => report("probe resolved " + JSON.stringify(v)));
plx.invoke("get_connection").catch((e) => report("probe rejected " + e));
plx.invoke("set_always_on_top", { enabled: "yes" }).catch((e) => report("probe rejected " + e));
</script>)";
  auto program = start("run", true, {"PLX_TEST_PAGE_URL=file://" + page.string()});
  EXPECT_TRUE(wait_for_output("run", "probe event system hello c-1", 30s)) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe resolved null", 5s)) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe rejected Command get_connection not found", 5s)) << output("run");
  EXPECT_TRUE(wait_for_output(
      "run", "probe rejected invalid args `enabled` for command `set_always_on_top`: invalid type: string", 5s))
      << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title, 10s));
  EXPECT_TRUE(exited_with(program->wait(10s), 0)) << output("run");
}

class ProgramPluginTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgramPluginTest, APluginLoadsGreetsAndIsServedToThePage) {
  add_plugin("echo", std::string("plx_fixture_echo_") + GetParam());
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
async function probe() {
  // The plugin greets the core on its own time: ask until it is listed.
  for (let i = 0; i < 100; ++i) {
    const list = await plx.invoke("get_plugins", {});
    if (list.length > 0) { report("probe plugins " + JSON.stringify(list)); break; }
    await new Promise((done) => setTimeout(done, 100));
  }
  report("probe shown " + JSON.stringify(await plx.invoke("send_show_plugin_window", { pluginId: "echo" })));
  report("probe unknown " + JSON.stringify(await plx.invoke("send_show_plugin_window", { pluginId: "nobody" })));
}
probe().catch((e) => report("probe failed " + e));
</script>)";
  auto program = start("run", true, {"PLX_TEST_PAGE_URL=file://" + page.string()});
  EXPECT_TRUE(wait_for_output("run", "Logical plugin registered (physical_plugin_id → plugin_id mapping created) "
                                     "physical_plugin_id=echo plugin_id=echo", 30s)) << output("run");
  EXPECT_TRUE(wait_for_output("run", R"(probe plugins [{"name":"Echo","plugin_id":"echo","role":[]}])", 30s))
      << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe shown null", 5s)) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe unknown null", 5s)) << output("run");
  EXPECT_TRUE(wait_for_output("run", "Failed to forward UI notification: destination plugin not found "
                                     "message_type=ShowPluginWindow destination_plugin_id=nobody", 5s))
      << output("run");
  // The echo plugin sends what it receives straight back, which the core
  // names as a message it does not handle: the notice reached the library.
  EXPECT_TRUE(wait_for_output("run", "Unhandled message type message_type=ShowPluginWindow physical_plugin_id=echo", 5s))
      << output("run");

  ASSERT_TRUE(close_window(xvfb_->display(), title, 10s));
  EXPECT_TRUE(exited_with(program->wait(10s), 0)) << output("run");
  const std::string text = output("run");
  EXPECT_THAT(text, HasSubstr("Shutting down all physical plugins count=1"));
  EXPECT_THAT(text, HasSubstr("All physical plugins shut down"));
  // Messages are logged by their type and ends, never as their text.
  EXPECT_THAT(text, Not(HasSubstr("\"payload\"")));
  EXPECT_THAT(text, Not(HasSubstr("\"src\"")));
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, ProgramPluginTest, ::testing::Values("v2", "v3"));

TEST_F(ProgramTest, TheCompiledInPageShowsItsFrameAndMakesItsStartUpCalls) {
  auto program = start("run", true);
  for (const char* command : {"get_connections", "get_sites", "get_browsers", "get_pending_core_update",
                              "check_for_updates"}) {
    EXPECT_TRUE(wait_for_output("run", std::string("Page command received command=") + command, 30s))
        << command << '\n' << output("run");
  }
  // Two settings reads: the core settings and the user settings.
  const std::string settings_read = "Page command received command=get_settings";
  auto reads = [&] {
    const std::string text = output("run");
    std::size_t count = 0;
    for (auto at = text.find(settings_read); at != std::string::npos; at = text.find(settings_read, at + 1)) ++count;
    return count;
  };
  const auto end = Clock::now() + 5s;
  while (reads() < 2 && Clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_GE(reads(), 2u) << output("run");

  // A picture of the window for people to look at.
  if (access("/usr/bin/import", X_OK) == 0) {
    std::this_thread::sleep_for(1s);  // the first frame is painted
    const fs::path shot = fs::path(PLX_APP_TEST_OUTPUT_DIR) / "plenicast_page.png";
    Child import({"/usr/bin/import", "-window", "root", shot.string()}, {"DISPLAY=" + xvfb_->display()},
                 scratch_ / "import.log");
    EXPECT_TRUE(exited_with(import.wait(20s), 0)) << read_file(scratch_ / "import.log");
    EXPECT_GT(fs::file_size(shot), 0u);
  }

  ASSERT_TRUE(close_window(xvfb_->display(), title, 10s));
  EXPECT_TRUE(exited_with(program->wait(10s), 0)) << output("run");
}

// A picture of the whole screen for people to look at, under the build folder.
void screenshot(const std::string& display, const fs::path& scratch, const std::string& name) {
  if (access("/usr/bin/import", X_OK) != 0) return;
  const fs::path shot = fs::path(PLX_APP_TEST_OUTPUT_DIR) / name;
  Child import({"/usr/bin/import", "-window", "root", shot.string()}, {"DISPLAY=" + display}, scratch / "import.log");
  EXPECT_TRUE(exited_with(import.wait(20s), 0)) << read_file(scratch / "import.log");
  EXPECT_GT(fs::file_size(shot), 0u);
}

TEST_F(ProgramTest, TheTitleBarDrivesTheWindowItStandsFor) {
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
async function probe() {
  report("probe title " + await plx.invoke("plugin:window|title"));
  report("probe maximized " + await plx.invoke("plugin:window|is_maximized"));
  report("probe drag " + await plx.invoke("plugin:window|start_dragging"));
  await plx.invoke("plugin:window|close");
}
probe().catch((e) => report("probe failed " + e));
</script>)";
  auto program = start("run", true, {"PLX_TEST_PAGE_URL=file://" + page.string()});
  EXPECT_TRUE(wait_for_output("run", std::string("probe title ") + title, 30s)) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe maximized false", 5s)) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe drag null", 5s)) << output("run");
  // The page's close button ends the program as the system's close does.
  EXPECT_TRUE(exited_with(program->wait(20s), 0)) << output("run");
  EXPECT_THAT(output("run"), Not(HasSubstr("probe failed")));
}

TEST_F(ProgramTest, TheSettingsTabOpensUnderTheCustomTitleBar) {
  auto program = start("run", true);
  ASSERT_TRUE(wait_for_output("run", "Page command received command=get_sites", 30s)) << output("run");
  std::this_thread::sleep_for(1s);  // the first frame is painted
  // The tab bar's "設定" under the 32px title bar (window at 0,0, no window manager).
  ASSERT_TRUE(click_at(xvfb_->display(), 475, 47));
  EXPECT_TRUE(wait_for_output("run", "Page command received command=get_settings_schema", 10s)) << output("run");
  std::this_thread::sleep_for(500ms);
  screenshot(xvfb_->display(), scratch_, "plenicast_settings_ja.png");
  ASSERT_TRUE(close_window(xvfb_->display(), title, 10s));
  EXPECT_TRUE(exited_with(program->wait(10s), 0)) << output("run");

  // Every record of the built page names the place in its script that made
  // it, but for the settings screen's two records that are sent without one.
  std::istringstream lines(output("run"));
  std::size_t records = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("plx::frontend:") == std::string::npos) continue;
    if (line.find("Failed to load sites for settings screen") != std::string::npos ||
        line.find("Failed to set always on top") != std::string::npos)
      continue;
    ++records;
    EXPECT_THAT(line, HasSubstr("file=/assets/index.js line="));
  }
  EXPECT_GT(records, 0u);
}

}  // namespace
