// Black-box tests of the Plenicast program.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include <nlohmann/json.hpp>

#include <plx/platform/sqlite/sqlite.hpp>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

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
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("run");
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");

  const auto files = listing(folder_);
  for (const char* gone : {"x.old", "sub", "sub/y.old"}) EXPECT_EQ(files.count(gone), 0u) << gone;
  for (const char* kept : {"x.OLD", "old", "empty", "keep/z.txt", "logs", "settings", "plugins"})
    EXPECT_EQ(files.count(kept), 1u) << kept;
}

TEST_F(ProgramTest, SecondInstanceOfTheSameFolderWarnsAndExitsZero) {
  auto first = start("first", true);
  ASSERT_TRUE(wait_for_output("first", "AppState received")) << output("first");

  // Without a display the warning goes to standard error.
  auto second = start("second", false);
  EXPECT_TRUE(exited_with(second->wait(kArrivalWait), 0)) << output("second");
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
  const auto status = program.wait(kArrivalWait);
  const std::string text = read_file(scratch_ / "nobody.log");
  EXPECT_TRUE(exited_with(status, 1)) << text;
  EXPECT_THAT(text, HasSubstr("書き込み制限のあるフォルダー"));
  EXPECT_THAT(text, HasSubstr("フォルダー: " + folder_.string()));
  EXPECT_EQ(listing(folder_), before);
}

TEST_F(ProgramTest, FaultOnTheActorThreadLeavesAFourLineCrashReport) {
  auto program = start("crash", true, {"PLX_TEST_CRASH=actor_thread"});
  const auto status = program->wait(kArrivalWait);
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

// The calls the slow fixture reports on standard error ("fixture-call <entry> pid= tid= lib=").
struct FixtureCall {
  std::string entry;
  long pid = 0;
  long tid = 0;
  std::string lib;
};

std::vector<FixtureCall> fixture_calls(const std::string& text) {
  std::vector<FixtureCall> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("fixture-call ");
    if (at == std::string::npos) continue;
    const auto pid = line.find(" pid="), tid = line.find(" tid="), lib = line.find(" lib=");
    if (pid == std::string::npos || tid == std::string::npos || lib == std::string::npos) continue;
    calls.push_back({line.substr(at + 13, pid - at - 13), std::stol(line.substr(pid + 5)),
                     std::stol(line.substr(tid + 5)), line.substr(lib + 5)});
  }
  return calls;
}

TEST_F(ProgramTest, TheRunIsRecordedInLogsDbUpToItsLastRecord) {
  std::ofstream(folder_ / "panic.log") << "{broken";
  auto program = start("run", true);
  ASSERT_TRUE(wait_for_output("run", "AppState received")) << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("run");
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  EXPECT_THAT(output("run"), HasSubstr("plx-logger initialized with log level: info\n"));

  EXPECT_THAT(log_rows(folder_, "platform || ' ' || build_profile || ' ' || plx_version || ' ' || context",
                       "message = 'plx started'"),
              ElementsAre("linux beta 0.8.19 {\"log_db_path\":\"" + (folder_ / "logs" / "logs.db").string() +
                          "\",\"version\":\"0.8.19\"}"));
  EXPECT_THAT(log_rows(folder_, "module_path", "message LIKE 'panic.log のデシリアライズに失敗しました%'"),
              ElementsAre("plx::panic"));
  EXPECT_FALSE(fs::exists(folder_ / "panic.log"));
  // Only info and above, and the exit thread's last record made it in.
  EXPECT_THAT(log_rows(folder_, "COUNT(*)", "level NOT IN ('info', 'warn', 'error')"), ElementsAre("0"));
  EXPECT_THAT(log_rows(folder_, "level", "message = 'Shutdown wait over; ending the process'"), ::testing::SizeIs(1));
}

TEST_F(ProgramTest, APanicIsStoredAndThePanicLogOfTheLastRunImported) {
  const std::string earlier =
      R"({"id":"5f7b2a86-3c1d-4e8a-9b0f-1a2b3c4d5e6f","level":"error","timestamp":1700000000000,)"
      R"("message":"panic: earlier run","source":{"file":"src/x.cpp","line":3,"column":1,"module_path":"plx::panic"},)"
      R"("stacktrace":[],"context":{"panic":true},"system_info":{"plx_version":"0.8.18","platform":"linux",)"
      R"("arch":"x86_64","build_profile":"beta"}})";
  std::ofstream(folder_ / "panic.log") << earlier;
  auto program = start("panic", true, {"PLX_TEST_CRASH=actor_panic"});
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 101)) << output("panic");
  EXPECT_THAT(output("panic"), HasSubstr("thread 'main' panicked at"));

  EXPECT_FALSE(fs::exists(folder_ / "panic.log")) << read_file(folder_ / "panic.log");
  EXPECT_THAT(log_rows(folder_, "id || ' ' || timestamp || ' ' || plx_version", "message = 'panic: earlier run'"),
              ElementsAre("5f7b2a86-3c1d-4e8a-9b0f-1a2b3c4d5e6f 1700000000000 0.8.18"));
  EXPECT_THAT(log_rows(folder_, "level || ' ' || context",
                       "message = '前回のクラッシュ情報を panic.log から SQLite へ復旧しました'"),
              ElementsAre("warn {\"panic_log_path\":\"" + (folder_ / "panic.log").string() + "\"}"));
  // The setup's panic, the cause, is recorded before the main thread learns
  // that no state comes; the main thread's panic follows it into the store.
  EXPECT_THAT(log_rows(folder_, "message", "module_path = 'plx::panic' AND timestamp > 1700000000000"),
              ElementsAre("panic: Test panic on the actor thread", "panic: Failed to receive AppState"));
  EXPECT_THAT(log_rows(folder_, "level || ' | ' || file || ' | ' || context || ' | ' || (stacktrace IS NOT NULL)",
                       "message = 'panic: Failed to receive AppState' AND module_path = 'plx::panic'"),
              ElementsAre(::testing::MatchesRegex("error \\| .*main\\.cpp \\| \\{\"panic\":true\\} \\| 1")));
}

// When the record that starts with `message` was made, from the time stamp
// that the program's standard error puts before it.
std::optional<std::chrono::system_clock::time_point> record_time(const std::string& text, const std::string& message) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": " + message) == std::string::npos) continue;
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
      return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
  }
  return std::nullopt;
}

// What ended the exit thread's wait, as its last record says: the actor system's stop, recorded
// before the wait is over; or the wait's limit, while a shutdown call still held the actor thread,
// which would have stopped the system once the calls had returned.
void expect_ended_by(const std::string& text, bool stopped) {
  const std::size_t stopping = text.find("Stopping the actor system");
  const std::size_t over = text.find("Shutdown wait over; ending the process");
  ASSERT_NE(over, std::string::npos) << text;
  const std::string record = text.substr(over, text.find('\n', over) - over);
  EXPECT_NE(record.find(stopped ? "actor_system_stopped=true" : "actor_system_stopped=false"), std::string::npos)
      << record;
  if (stopped) {
    EXPECT_LT(stopping, over) << text;
  } else {
    EXPECT_EQ(stopping, std::string::npos) << "the process waited for the shutdown calls\n" << text;
  }
}

struct ShutdownCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> plugins;  // folder, fixture
  // The graceful shutdown's outcome record; empty: the actor thread is held beyond every limit,
  // and no outcome is recorded.
  const char* outcome;
  Clock::duration at_least;
  // Whether the actor system stopped, ending the exit thread's wait before its limit; otherwise
  // the limit ends the process while a shutdown call still holds the actor thread.
  bool stopped;

  friend std::ostream& operator<<(std::ostream& out, const ShutdownCase& c) { return out << c.name; }
};

class ProgramShutdownTest : public ProgramTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ProgramShutdownTest, ClosingTheWindowShutsThePluginsDownAndExitsZeroInTime) {
  const ShutdownCase& c = GetParam();
  for (const auto& [folder, fixture] : c.plugins) add_plugin(folder, fixture);
  auto program = start("run", true);
  const std::string loaded = "Loaded DLL plugins count=" + std::to_string(c.plugins.size());
  ASSERT_TRUE(wait_for_output("run", loaded)) << output("run");
  ASSERT_TRUE(wait_for_output("run", "AppState received")) << output("run");
  for (const auto& plugin : c.plugins)
    ASSERT_TRUE(wait_for_output("run", "Registering physical plugin physical_plugin_id=" + plugin.first))
        << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("run");
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  const std::string text = output("run");
  // The limits run from the exit request on the program's own clock: how
  // soon a loaded machine delivers the close, and the last flush of the
  // records after it, are not the shutdown's to keep.
  const auto requested = record_time(text, "Exit requested; notifying the actor system");
  const auto over = record_time(text, "Shutdown wait over; ending the process");
  // The exit thread's last record is written before the process ends.
  ASSERT_TRUE(requested && over) << text;
  EXPECT_GE(*over - *requested, c.at_least) << text;
  expect_ended_by(text, c.stopped);
  EXPECT_THAT(text, HasSubstr("Shutdown signal received, shutting down plugins gracefully"));
  EXPECT_THAT(text, HasSubstr("Shutting down all physical plugins count=" + std::to_string(c.plugins.size())));
  for (const char* outcome : {"All plugins shut down gracefully", "Plugin graceful shutdown timed out"})
    EXPECT_EQ(text.find(outcome) != std::string::npos, std::string_view(c.outcome) == outcome) << outcome;
}

// Each library's shutdown call runs on the actor thread for as long as it takes, one after the
// other; the plugins as a whole get 10 s, which cannot fire while a call holds the thread; the
// exit thread ends the process 15 s after the exit request, whatever the libraries do.
INSTANTIATE_TEST_SUITE_P(
    PluginBehaviours, ProgramShutdownTest,
    ::testing::Values(
        ShutdownCase{"prompt",
                     {{"echo2", "plx_fixture_echo_v2"}, {"echo3", "plx_fixture_echo_v3"}},
                     "All plugins shut down gracefully",
                     0s,
                     true},
        // 10 s each: the second call still holds the actor thread when the exit thread ends it all.
        ShutdownCase{"beyond_every_limit",
                     {{"hanging2", "plx_fixture_hanging_v2"}, {"hanging3", "plx_fixture_hanging_v3"}},
                     "",
                     14500ms,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two libraries that take 6 s each in their shutdown call: together past the plugins' 10 s,
// within the exit thread's 15 s.
TEST_F(ProgramTest, EveryPluginCallIsMadeOnTheActorThreadAndSlowShutdownsFollowEachOther) {
  add_plugin("slow2", "plx_fixture_slow_v2");
  add_plugin("slow3", "plx_fixture_slow_v3");
  auto program = start("run", true);
  for (const char* id : {"slow2", "slow3"})
    ASSERT_TRUE(wait_for_output("run", std::string("Registering physical plugin physical_plugin_id=") + id))
        << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("run");
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  // On the program's own clock, as the shutdown cases above measure it.
  const auto requested = record_time(output("run"), "Exit requested; notifying the actor system");
  const auto over = record_time(output("run"), "Shutdown wait over; ending the process");
  ASSERT_TRUE(requested && over) << output("run");
  EXPECT_GE(*over - *requested, 11500ms);
  expect_ended_by(output("run"), true);

  const auto calls = fixture_calls(output("run"));
  ASSERT_FALSE(calls.empty()) << output("run");
  std::vector<std::string> shutdowns;  // "<lib> <entry>", in the order the calls wrote them
  for (const auto& call : calls) {
    // One thread for every call into either library, and not the main thread.
    EXPECT_EQ(call.tid, calls.front().tid) << call.entry << " " << call.lib;
    EXPECT_NE(call.tid, call.pid) << call.entry;
    if (call.entry.starts_with("shutdown")) shutdowns.push_back(call.lib + " " + call.entry);
  }
  // Each shutdown returns before the next one begins.
  ASSERT_EQ(shutdowns.size(), 4u) << output("run");
  for (std::size_t i = 0; i < 4; i += 2) {
    const std::string lib = shutdowns[i].substr(0, shutdowns[i].find(' '));
    EXPECT_EQ(shutdowns[i], lib + " shutdown");
    EXPECT_EQ(shutdowns[i + 1], lib + " shutdown returned");
  }
  EXPECT_NE(shutdowns[0].substr(0, shutdowns[0].find(' ')), shutdowns[2].substr(0, shutdowns[2].find(' ')));
  EXPECT_THAT(output("run"), HasSubstr("Shutdown wait over"));
}

std::string signal_name(int signal) {
  return signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "?";
}

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalTest, ASignalClosesTheWindowAndShutsDownGracefully) {
  add_plugin("echo2", "plx_fixture_echo_v2");
  auto program = start("run", true);
  ASSERT_TRUE(wait_for_output("run", "Registering physical plugin physical_plugin_id=echo2")) << output("run");
  // The signal may come before the window is up and then waits for it: the
  // limit is the window's start-up limit, which a sanitizer build with
  // software drawing needs seconds of when other tests run beside it.
  ASSERT_TRUE(send_close_signal(program->pid(), GetParam()));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  const std::string text = output("run");
  EXPECT_THAT(text, HasSubstr("Signal received; closing the main window signal=" + signal_name(GetParam())));
  EXPECT_THAT(text, HasSubstr("All plugins shut down gracefully"));
  EXPECT_THAT(text, HasSubstr("Shutdown wait over"));
}

INSTANTIATE_TEST_SUITE_P(CloseSignals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return signal_name(info.param); });

TEST_F(ProgramTest, MoreSignalsDuringTheShutdownDoNotCutItShort) {
  add_plugin("slow2", "plx_fixture_slow_v2");
  auto program = start("run", true, {"PLX_FIXTURE_SHUTDOWN_MS=2000"});
  ASSERT_TRUE(wait_for_output("run", "Registering physical plugin physical_plugin_id=slow2")) << output("run");
  ASSERT_TRUE(send_close_signal(program->pid(), SIGTERM));
  // As above, the signal may wait for the window.
  ASSERT_TRUE(wait_for_output("run", "fixture-call shutdown pid=")) << output("run");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ASSERT_TRUE(send_close_signal(program->pid(), signal));

  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  const std::string text = output("run");
  EXPECT_THAT(text, HasSubstr("Signal received during the shutdown; it goes on signal=SIGINT"));
  EXPECT_THAT(text, HasSubstr("fixture-call shutdown returned"));
  EXPECT_THAT(text, HasSubstr("All plugins shut down gracefully"));
}

// The program as the release preset builds it, which scripts/run.sh starts.
class ShippedProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    fs::copy_file(PLX_APP_PROGRAM_WITHOUT_HOOKS, exe_, fs::copy_options::overwrite_existing);
  }
};

TEST_F(ShippedProgramTest, IgnoresTheTestHooksVariables) {
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><script>
window.__PLX__.invoke("frontend_trace", { level: "info", message: "probe page loaded" });
</script>)";
  const fs::path script = scratch_ / "probe.js";
  std::ofstream(script) << R"(window.__PLX__.invoke("frontend_trace", { level: "info", message: "probe script ran" });)";
  add_plugin("echo2", "plx_fixture_echo_v2");
  auto program = start("run", true,
                       {"PLX_TEST_PAGE_URL=file://" + page.string(), "PLX_TEST_PAGE_SCRIPT=" + script.string(),
                        "PLX_TEST_CRASH=actor_thread", "PLX_TEST_PLUGIN_SHUTDOWN=blocks_thread"});
  // The compiled-in page, not the named one, makes its start-up calls.
  const std::string start_up_call =
      "message = 'Page command received' AND context LIKE '%\"command\":\"get_connections\"%'";
  EXPECT_TRUE(wait_for_log_row(folder_, start_up_call)) << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("run");
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  EXPECT_THAT(log_rows(folder_, "COUNT(*)", "message LIKE 'probe %'"), ElementsAre("0"));
  EXPECT_THAT(log_rows(folder_, "COUNT(*)", "message = 'All plugins shut down gracefully'"), ElementsAre("1"));
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("crash_seh_")) << entry.path();
}

TEST_F(ProgramTest, PageCallsCommandsAndReceivesTheirEvent) {
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
plx.listen("comment-received", (rows) => report("probe event " + rows[0].kind + " " + rows[0].text[0].text + " " + rows[0].connection_id));
// As the page does once its listeners are in place: until then comment rows wait for it.
plx.invoke("get_pending_core_update");
plx.invoke("emit_system_notice", { connectionId: "c-1", text: "hello" }).then((v) => report("probe resolved " + JSON.stringify(v)));
plx.invoke("get_connection").catch((e) => report("probe rejected " + e));
plx.invoke("set_always_on_top", { enabled: "yes" }).catch((e) => report("probe rejected " + e));
</script>)";
  auto program = start("run", true, {"PLX_TEST_PAGE_URL=file://" + page.string()});
  EXPECT_TRUE(wait_for_output("run", "probe event system hello c-1")) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe resolved null")) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe rejected Command get_connection not found")) << output("run");
  EXPECT_TRUE(wait_for_output(
      "run", "probe rejected invalid args `enabled` for command `set_always_on_top`: invalid type: string"))
      << output("run");
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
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
  for (;;) {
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
                                     "physical_plugin_id=echo plugin_id=echo")) << output("run");
  EXPECT_TRUE(wait_for_output("run", R"(probe plugins [{"plugin_id":"echo","name":"Echo","role":[]}])"))
      << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe shown null")) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe unknown null")) << output("run");
  EXPECT_TRUE(wait_for_output("run", "Failed to forward UI notification: destination plugin not found "
                                     "message_type=ShowPluginWindow destination_plugin_id=nobody"))
      << output("run");
  // The echo plugin sends what it receives straight back, which the core
  // names as a message it does not handle: the notice reached the library.
  EXPECT_TRUE(wait_for_output("run", "Unhandled message type message_type=ShowPluginWindow physical_plugin_id=echo"))
      << output("run");

  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  const std::string text = output("run");
  EXPECT_THAT(text, HasSubstr("Shutting down all physical plugins count=1"));
  EXPECT_THAT(text, HasSubstr("All physical plugins shut down"));
  // Messages are logged by their type and ends, never as their text.
  EXPECT_THAT(text, Not(HasSubstr("\"payload\"")));
  EXPECT_THAT(text, Not(HasSubstr("\"src\"")));
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, ProgramPluginTest, ::testing::Values("v2", "v3"));

TEST_F(ProgramTest, TheWindowComesBackWhereItWasSavedWhenThatIsOnAMonitor) {
  struct Case {
    int saved_x;
    int expected_x;
    unsigned expected_width;
  };
  // The display is one 1600 x 1000 monitor; without a window manager the
  // window has no frame, so its outer rectangle is its content's.
  for (const auto& c : {Case{200, 200, 700}, Case{1600, -1, 1200}}) {
    SCOPED_TRACE(c.saved_x);
    fs::create_directories(folder_ / "settings");
    std::ofstream(folder_ / "settings" / "core.json")
        << R"({"theme": "light", "window_maximized": false, "window_x": )" << c.saved_x
        << R"(, "window_y": 150, "window_width": 700, "window_height": 500})";
    auto program = start("run", true);
    ASSERT_TRUE(wait_for_output("run", "Page command received command=get_settings")) << output("run");
    ASSERT_TRUE(close_window(xvfb_->display(), title));
    EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
    const auto saved = nlohmann::json::parse(read_file(folder_ / "settings" / "core.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << read_file(folder_ / "settings" / "core.json");
    EXPECT_EQ(saved.value("theme", ""), "light");
    EXPECT_EQ(saved.value("window_maximized", true), false);
    if (c.expected_x >= 0) {
      EXPECT_EQ(saved.value("window_x", -1), c.expected_x);
      EXPECT_EQ(saved.value("window_y", -1), 150);
      EXPECT_EQ(saved.value("window_height", 0u), 500u);
    } else {
      EXPECT_NE(saved.value("window_x", -1), c.saved_x);
    }
    EXPECT_EQ(saved.value("window_width", 0u), c.expected_width);
  }
}

TEST_F(ProgramTest, KilledInTheMiddleOfSettingsSavesTheSettingsFilesStayWhole) {
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
async function probe() {
  const colors = {};
  for (let i = 0; i < 300; ++i) colors["site " + i] = { bgColor: "#1f2937", textColor: "#ffffff" };
  const users = {};
  for (let i = 0; i < 300; ++i) users["user " + i] = { nickname: "ニック" + i, is_plx_ng: i % 2 === 0 };
  for (let round = 1; ; ++round) {
    await Promise.all([
      plx.invoke("update_settings", { target: "core", data: { theme: "light", round, site_colors: colors } }),
      plx.invoke("update_settings", { target: "user_settings", data: { tube: users, round: { round } } }),
      plx.invoke("save_pinned_tabs", { tabs: ["comments", String(round)] }),
    ]);
    if (round === 10) report("probe saving");
  }
}
probe().catch((e) => report("probe failed " + e));
</script>)";
  for (const auto delay : {0ms, 37ms, 111ms}) {
    SCOPED_TRACE(delay.count());
    auto program = start("run", true, {"PLX_TEST_PAGE_URL=file://" + page.string()});
    ASSERT_TRUE(wait_for_output("run", "probe saving")) << output("run");
    std::this_thread::sleep_for(delay);
    program->kill_now();
    const fs::path settings = folder_ / "settings";
    const auto core_json = nlohmann::json::parse(read_file(settings / "core.json"), nullptr, false);
    ASSERT_TRUE(core_json.is_object()) << read_file(settings / "core.json");
    EXPECT_EQ(core_json.at("site_colors").size(), 300u);
    EXPECT_EQ(core_json.at("pinned_tabs").at(0), "comments");
    const auto user_settings = nlohmann::json::parse(read_file(settings / "user_settings.json"), nullptr, false);
    ASSERT_TRUE(user_settings.is_object()) << read_file(settings / "user_settings.json");
    EXPECT_EQ(user_settings.at("tube").size(), 300u);
    for (const auto& entry : fs::directory_iterator(settings))
      EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("corrupt"))) << "a whole file read as damaged";
  }
}

TEST_F(ProgramTest, TheCompiledInPageShowsItsFrameAndMakesItsStartUpCalls) {
  auto program = start("run", true);
  for (const char* command : {"get_connections", "get_sites", "get_browsers", "get_pending_core_update",
                              "check_for_updates"}) {
    EXPECT_TRUE(wait_for_output("run", std::string("Page command received command=") + command))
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
  const auto end = Clock::now() + kArrivalWait;
  while (reads() < 2 && Clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_GE(reads(), 2u) << output("run");

  // A picture of the window for people to look at.
  if (access("/usr/bin/import", X_OK) == 0) {
    std::this_thread::sleep_for(1s);  // the first frame is painted
    const fs::path shot = fs::path(PLX_APP_TEST_OUTPUT_DIR) / "plenicast_page.png";
    Child import({"/usr/bin/import", "-window", "root", shot.string()}, {"DISPLAY=" + xvfb_->display()},
                 scratch_ / "import.log");
    EXPECT_TRUE(exited_with(import.wait(kArrivalWait), 0)) << read_file(scratch_ / "import.log");
    EXPECT_GT(fs::file_size(shot), 0u);
  }

  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
}

TEST_F(ProgramTest, StartUpTakesTheOlderVersionsDataOverOnce) {
  const fs::path settings = folder_ / "settings";
  fs::create_directories(settings);
  std::ofstream(settings / "options.txt") << "TwitchBackColor=#FF1F2937\r\n";
  std::ofstream(settings / "connections.txt") << "Name=Main\tSiteName=Twitch\tUrl=https://www.twitch.tv/someone\n";
  std::ofstream(folder_ / "list.txt") << "1";

  for (const char* run : {"first", "second"}) {
    auto program = start(run, true);
    ASSERT_TRUE(close_window(xvfb_->display(), title)) << output(run);
    EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output(run);
  }

  EXPECT_THAT(output("first"), HasSubstr("旧版設定の移行が完了しました"));
  EXPECT_THAT(output("second"), Not(HasSubstr("旧.NET版(v0.6.34)の設定ファイルを検知しました")));
  EXPECT_FALSE(fs::exists(folder_ / "list.txt"));
  EXPECT_THAT(read_file(settings / "core.json"), HasSubstr("\"bgColor\": \"#1F2937\""));
  const std::string connections = read_file(settings / "connections.json");
  EXPECT_THAT(connections, HasSubstr("\"url\": \"https://www.twitch.tv/someone\""));
  EXPECT_EQ(connections.find("https://www.twitch.tv/someone"), connections.rfind("https://www.twitch.tv/someone"));
  EXPECT_THAT(read_file(settings / ".legacy_migrated"), HasSubstr("+00:00"));
  EXPECT_TRUE(fs::exists(settings / ".user_key_migrated"));
}

// Two saved connections are restored at start and shown by the page's
// connection panel; the picture is saved for people to look at.
TEST_F(ProgramTest, TheConnectionPanelShowsTheRestoredConnections) {
  add_plugin("site", "plx_fixture_site_v2");
  fs::create_directories(folder_ / "settings");
  std::ofstream(folder_ / "settings" / "connections.json") << R"({
  "schema_version": "1.1",
  "connections": [
    {
      "connection_id": "0b6f3c1e-7d2a-4e5b-9c8d-1a2b3c4d5e6f",
      "site_id": "fixture_site",
      "url": "https://fixture.example/live/1",
      "browser_id": null,
      "advanced_settings": null,
      "input_state": {"url": "https://fixture.example/live/1"},
      "comment_state": null,
      "name": "Fixture stream A"
    },
    {
      "connection_id": "5e1d2c3b-4a59-4867-8f9e-0d1c2b3a4f5e",
      "site_id": "fixture_site",
      "url": "https://fixture.example/live/2",
      "browser_id": null,
      "advanced_settings": null,
      "input_state": {"url": "https://fixture.example/live/2"},
      "comment_state": null,
      "name": "Fixture stream B"
    }
  ]
})";
  auto program = start("run", true);
  // The page logs the number of connections after each load of them; the
  // site is registered once the plugin has greeted.
  ASSERT_TRUE(wait_for_output("run", R"(connectionCount":2)")) << output("run");
  ASSERT_TRUE(wait_for_output("run", "Activated pending connections after add-site")) << output("run");

  std::this_thread::sleep_for(1s);  // the cards are painted
  screenshot(xvfb_->display(), scratch_, "plenicast_connection_panel.png");

  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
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
  EXPECT_TRUE(wait_for_output("run", std::string("probe title ") + title)) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe maximized false")) << output("run");
  EXPECT_TRUE(wait_for_output("run", "probe drag null")) << output("run");
  // The page's close button ends the program as the system's close does.
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");
  EXPECT_THAT(output("run"), Not(HasSubstr("probe failed")));
}

// Language of the page, where its settings tab sits in the tab bar under the
// 32px title bar and right of the 320px connection panel (window at 0,0, no
// window manager), and the picture's name.
struct SettingsTabCase {
  const char* language;
  int tab_x;
  const char* shot;
};

class ProgramSettingsTabTest : public ProgramTest, public ::testing::WithParamInterface<SettingsTabCase> {};

TEST_P(ProgramSettingsTabTest, TheSettingsTabOpensUnderTheCustomTitleBar) {
  const SettingsTabCase& c = GetParam();
  fs::create_directories(folder_ / "settings");
  std::ofstream(folder_ / "settings" / "core.json") << R"({"language": ")" << c.language << R"("})";
  auto program = start("run", true);
  ASSERT_TRUE(wait_for_output("run", "Page command received command=get_sites")) << output("run");
  // A click before the page has drawn its tab bar is lost, so the tab is clicked until it asks for
  // its forms; a click on the open tab changes nothing.
  const auto opened = [&] { return output("run").find("Page command received command=get_settings_schema") != std::string::npos; };
  for (const auto end = Clock::now() + kArrivalWait; !opened() && Clock::now() < end;) {
    ASSERT_TRUE(click_at(xvfb_->display(), c.tab_x, 47));
    for (const auto again = Clock::now() + 2s; !opened() && Clock::now() < again;) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(opened()) << output("run");
  std::this_thread::sleep_for(2s);  // the forms are drawn
  screenshot(xvfb_->display(), scratch_, c.shot);
  ASSERT_TRUE(close_window(xvfb_->display(), title));
  EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("run");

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
    EXPECT_THAT(line, HasSubstr("frontend_source_file=/assets/index.js frontend_source_line="));
  }
  EXPECT_GT(records, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramSettingsTabTest,
                         ::testing::Values(SettingsTabCase{"ja", 628, "plenicast_settings_ja.png"},
                                           SettingsTabCase{"en", 624, "plenicast_settings_en.png"}),
                         [](const auto& info) { return std::string(info.param.language); });

}  // namespace
