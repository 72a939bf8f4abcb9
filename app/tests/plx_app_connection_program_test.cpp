// Black-box run of the Plenicast program: a page adds a connection, sets its
// site by the stream URL, connects through the fixture site plugin and
// receives the plugin's comments; the compiled-in page then shows the saved
// connection.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plx/fixtures/fixture_probe.hpp"
#include "x_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* title = "Plenicast v0.8.19 (ベータ版)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = fopen(output.c_str(), "w");
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

bool exited_zero(pid_t pid, Clock::duration limit) {
  for (const auto end = Clock::now() + limit; Clock::now() < end;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

class ConnectionProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = fork();
    if (xvfb_ == 0) {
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
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;

    folder_ = make_temp_dir("plx_app_connection_");
    scratch_ = make_temp_dir("plx_app_connection_scratch_");
    fs::create_directory(scratch_ / "runtime");
    fs::permissions(scratch_ / "runtime", fs::perms(0700));
    fs::copy_file(PLX_APP_PROGRAM, folder_ / "Plenicast");
    const fs::path plugin = folder_ / "plugins" / "site";
    fs::create_directories(plugin);
    fs::copy_file(plx::fixtures::fixture_path("plx_fixture_site_v2"), plugin / "plugin.so");
    std::ofstream(plugin / "plugin.json") << R"({"path":"plugin.so","id":"site"})";
  }
  void TearDown() override {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::remove_all(scratch_, ec);
  }

  pid_t start(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (scratch_ / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (scratch_ / "runtime").string(), "GDK_BACKEND=x11",
                                    "DISPLAY=" + display_};
    for (auto& e : extra) env.push_back(std::move(e));
    return spawn({(folder_ / "Plenicast").string()}, env, scratch_ / (name + ".log"));
  }
  std::string output(const std::string& name) const { return read_file(scratch_ / (name + ".log")); }
  // The program writes its records to standard error as it goes; nothing
  // else tells the test that a line is there.
  bool wait_for_output(const std::string& name, const std::string& text, Clock::duration limit) const {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms))
      if (output(name).find(text) != std::string::npos) return true;
    return false;
  }

  pid_t xvfb_ = -1;
  std::string display_;
  fs::path folder_;
  fs::path scratch_;
};

TEST_F(ConnectionProgramTest, APageConnectsThroughThePluginAndItsCommentsArrive) {
  const fs::path page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
plx.listen("comment-received", (rows) => { for (const r of rows) report("probe row " + r.kind + " " + r.text[0].text); });
plx.listen("connected", () => report("probe connected"));
async function probe() {
  for (let i = 0; i < 100; ++i) {
    if ((await plx.invoke("get_sites", {})).length > 0) break;
    await new Promise((done) => setTimeout(done, 100));
  }
  report("probe added " + JSON.stringify(await plx.invoke("add_connection", {})));
  const id = (await plx.invoke("get_connections", {}))[0].connection_id;
  const url = "https://fixture.example/live/9";
  await plx.invoke("update_connection_settings", { connectionId: id, url });
  const site = await plx.invoke("detect_url", { url });
  report("probe site " + site);
  await plx.invoke("set_connection_site", { connectionId: id, siteId: site });
  report("probe connect " + JSON.stringify(await plx.invoke("connect", { connectionId: id })));
  report("probe sent " + await plx.invoke("send_comment", { connectionId: id, text: "hi", extra: null }));
}
probe().catch((e) => report("probe failed " + e));
</script>)";
  const pid_t program = start("probe", {"PLX_TEST_PAGE_URL=file://" + page.string()});
  for (const char* line : {"probe added \"\"", "probe site fixture_site", "probe connect null", "probe connected",
                           "probe row system 接続しました", "probe row chat hello from the fixture",
                           "probe row chat second comment", "probe sent Comment sent"})
    EXPECT_TRUE(wait_for_output("probe", line, 30s)) << line << '\n' << output("probe");
  EXPECT_EQ(output("probe").find("probe failed"), std::string::npos) << output("probe");
  ASSERT_TRUE(close_window(display_, title, 10s));
  EXPECT_TRUE(exited_zero(program, 15s)) << output("probe");

  // The connection was saved with its site and URL: at the next start the
  // compiled-in page's panel shows it, and its connect button (the card's
  // first, under the 32px title bar, window at 0,0) brings the comments.
  const pid_t shown = start("shown");
  ASSERT_TRUE(wait_for_output("shown", "Activated pending connections after add-site", 30s)) << output("shown");
  ASSERT_TRUE(wait_for_output("shown", R"(connectionCount":1)", 30s)) << output("shown");
  std::this_thread::sleep_for(1s);  // the card is painted
  ASSERT_TRUE(click_at(display_, 61, 262));
  EXPECT_TRUE(wait_for_output("shown", "Connection established", 10s)) << output("shown");
  if (access("/usr/bin/import", X_OK) == 0) {
    std::this_thread::sleep_for(1s);  // the rows are painted
    const fs::path shot = fs::path(PLX_APP_TEST_OUTPUT_DIR) / "plenicast_connection_comments.png";
    const pid_t import = spawn({"/usr/bin/import", "-window", "root", shot.string()}, {"DISPLAY=" + display_},
                               scratch_ / "import.log");
    EXPECT_TRUE(exited_zero(import, 20s)) << read_file(scratch_ / "import.log");
  }
  ASSERT_TRUE(close_window(display_, title, 10s));
  EXPECT_TRUE(exited_zero(shown, 15s)) << output("shown");
}

}  // namespace
