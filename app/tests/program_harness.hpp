// What the black-box tests of the Plenicast program share: the real
// executable, copied into a temporary folder of its own, with its window on an
// Xvfb display, and readers of what it wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <plx/platform/sqlite/sqlite.hpp>

#include "plx/fixtures/arrival_wait.hpp"
#include "plx/fixtures/fixture_probe.hpp"
#include "x_window.hpp"

namespace program_harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// What the program must do (a record, a line, a report, its exit) may take
// long on a loaded machine, where its page loads and paints slowly: every wait
// for something to arrive lasts this long, and ends as soon as it comes.
using plx::fixtures::kArrivalWait;

inline constexpr const char* title = "Plenicast v0.8.19 (ベータ版)";

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.insert(fs::relative(entry.path(), folder).generic_string());
  return out;
}

inline fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The sanitizer options of this test run (suppression files among them), for
// a child built with the same sanitizer.
inline void add_sanitizer_options(std::vector<std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

// Whether a sanitizer reported in a child's output: every report ends with a
// "SUMMARY: <name>Sanitizer: …" line.
inline bool has_sanitizer_report(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("SUMMARY: ") && line.substr(9, line.find(' ', 9) - 9).ends_with("Sanitizer:")) return true;
  return false;
}

// One started process with its output in a file. A sanitizer report in that
// output fails the test, whatever the test expects of the exit status.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& output) : output_(output) {
    add_sanitizer_options(env);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      // Started as by a user: nothing of the test's (its servers' sockets) but 0-2.
      close_range(3, ~0U, 0);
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
    const std::string text = read_file(output_);
    if (has_sanitizer_report(text)) ADD_FAILURE() << "sanitizer report in " << output_ << ":\n" << text;
  }

  pid_t pid() const { return pid_; }
  // Ends the process at once, as a power cut or kill -9 would.
  void kill_now() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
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
  fs::path output_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A close signal for the program, sent to its main thread. The program
// handles the signal on whichever thread receives it, but ThreadSanitizer
// holds a signal that lands on a thread parked in an uninstrumented wait (a
// GLib worker's futex) until that thread runs instrumented code again, which
// may be never; the main thread's loop always does.
inline bool send_close_signal(pid_t program, int signal) {
  return syscall(SYS_tgkill, program, program, signal) == 0;
}

// The Xvfb server shared by the tests; it picks a free display itself. It
// must not reset when its last client leaves: between two runs of the program
// nobody is connected, and a connection made while it resets is refused.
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
            "-noreset", static_cast<char*>(nullptr));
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

inline ::testing::AssertionResult exited_with(const std::optional<int>& status, int code) {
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

  // Waits for `text` in the run's output. A `limit` can only lengthen the
  // arrival wait: what must come is never given less.
  bool wait_for_output(const std::string& name, const std::string& text, Clock::duration limit = kArrivalWait) const {
    const auto end = Clock::now() + std::max<Clock::duration>(limit, kArrivalWait);
    while (Clock::now() < end) {
      if (output(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  inline static Xvfb* xvfb_ = nullptr;
  fs::path folder_;
  fs::path exe_;
  fs::path scratch_;
};


// Rows of logs.db beside the program: one text per row, from `columns`
// joined in SQL, oldest first.
inline std::vector<std::string> log_rows(const fs::path& folder, const std::string& columns, const std::string& where = "1") {
  std::vector<std::string> rows;
  auto db = plx::platform::sqlite::Database::open(folder / "logs" / "logs.db",
                                                  plx::platform::sqlite::OpenMode::read_only);
  EXPECT_TRUE(db.has_value());
  if (!db) return rows;
  auto st = db->prepare("SELECT " + columns + " FROM logs WHERE " + where + " ORDER BY timestamp, rowid");
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  if (!st) return rows;
  while (st->step().value_or(false)) rows.push_back(std::string(st->column_text(0)));
  return rows;
}

// Waits for a row of logs.db that matches `where` (the shipped program writes
// its records there only). As with the output, a `limit` only lengthens the
// arrival wait.
inline bool wait_for_log_row(const fs::path& folder, const std::string& where, Clock::duration limit = kArrivalWait) {
  const auto end = Clock::now() + std::max<Clock::duration>(limit, kArrivalWait);
  while (Clock::now() < end) {
    if (fs::exists(folder / "logs" / "logs.db")) {
      auto db = plx::platform::sqlite::Database::open(folder / "logs" / "logs.db",
                                                      plx::platform::sqlite::OpenMode::read_only,
                                                      std::chrono::milliseconds{200});
      if (db) {
        auto st = db->prepare("SELECT COUNT(*) FROM logs WHERE " + where);
        if (st && st->step().value_or(false) && st->column_int64(0) > 0) return true;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A picture of the whole screen for people to look at, under the build folder.
inline void screenshot(const std::string& display, const fs::path& scratch, const std::string& name) {
  if (access("/usr/bin/import", X_OK) != 0) return;
  const fs::path shot = fs::path(PLX_APP_TEST_OUTPUT_DIR) / name;
  Child import({"/usr/bin/import", "-window", "root", shot.string()}, {"DISPLAY=" + display}, scratch / "import.log");
  EXPECT_TRUE(exited_with(import.wait(kArrivalWait), 0)) << read_file(scratch / "import.log");
  EXPECT_GT(fs::file_size(shot), 0u);
}

}  // namespace program_harness
