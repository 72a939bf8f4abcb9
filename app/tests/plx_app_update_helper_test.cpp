// The update helper as the host starts it: it waits for the host's end
// through the pidfd it is handed, however long that takes, then replaces the
// executable, starts it and removes the package and the unpacked folder,
// taking paths with quotes, blanks, "$( )" and "[ ]" literally.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <plx/fixtures/scratch.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process that runs until the test closes its pipe.
struct StandInHost {
  StandInHost() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[1]);
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    keep_running = fds[1];
  }
  void end() {
    ::close(keep_running);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  int keep_running = -1;
};

pid_t start_helper(int pidfd, const fs::path& cwd, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {PLX_UPDATE_HELPER, "3"};
  args.insert(args.end(), paths.begin(), paths.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pidfd, 3);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(UpdateHelper, WaitsForTheHostThenReplacesStartsAndCleansUp) {
  plx::fixtures::ScratchDir scratch;
  const fs::path root = scratch.path() / "it's a \"dir\" $(touch pwned) [x]";
  const fs::path install = root / "install 'folder'";
  const fs::path run = root / "run $(id) [1]";
  const fs::path executable = install / "Plenicast";
  const fs::path package = run / "plx-core-0.9.0-beta.zip";
  const fs::path unpacked = run / "plx-update-extracted-1";
  const fs::path outside = root / "outside";
  fs::create_directories(install);
  fs::create_directories(unpacked / "build");
  plx::fixtures::write_file(executable, "old build");
  plx::fixtures::write_file(package, "package");
  plx::fixtures::write_file(outside / "keep", "not ours");
  fs::copy_file(PLX_UPDATE_STANDIN, unpacked / "build" / "Plenicast");
  fs::create_directory_symlink(outside, unpacked / "link");
  const fs::path cwd = root / "working [folder]";
  fs::create_directories(cwd);

  StandInHost host;
  ASSERT_GT(host.pid, 0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, host.pid, 0));
  ASSERT_GE(pidfd, 0);
  const pid_t helper = start_helper(pidfd, cwd,
                                    {(unpacked / "build" / "Plenicast").string(),
                                     executable.string(), package.string(), unpacked.string()});
  ::close(pidfd);

  // While the host runs, nothing changes, however long its shutdown takes.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(plx::fixtures::read_file(executable), "old build");
  EXPECT_TRUE(fs::exists(package));
  host.end();

  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const fs::path report = install / "standin-report.txt";
  for (int i = 0; i < 200 && !fs::exists(report); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(100ms);  // the stand-in writes and ends
  EXPECT_EQ(plx::fixtures::read_file(report), "arg=" + executable.string() + "\ncwd=" +
                                                  cwd.string() + "\nmarker=the new build ran\n");
  EXPECT_EQ(plx::fixtures::read_file(executable), plx::fixtures::read_file(PLX_UPDATE_STANDIN));
  struct stat st {};
  ASSERT_EQ(::lstat(executable.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(package)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(unpacked)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(plx::fixtures::read_file(outside / "keep"), "not ours");
  // Only the files named: nothing else appeared, nothing was run by a shell.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    left.push_back(fs::relative(entry.path(), root).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"install 'folder'", "install 'folder'/Plenicast",
                                            "install 'folder'/standin-report.txt", "outside",
                                            "outside/keep", "working [folder]"}));
}

TEST(UpdateHelper, RefusesRelativePaths) {
  const pid_t helper =
      start_helper(0, fs::current_path(), {"new", "/abs/exe", "/abs/pkg", "/abs/dir"});
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
