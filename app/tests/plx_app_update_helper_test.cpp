// The update helper as the host starts it: it waits for the host's end
// through the pidfd it is handed, however long that takes, then replaces the
// executable, starts it with no descriptor of its own starter and removes the
// package and the unpacked folder, taking paths with quotes, blanks, "$( )"
// and "[ ]" literally; without a process to wait on it changes nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <plx/fixtures/arrival_wait.hpp>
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

// Starts the helper as the host does: `descriptor` becomes its descriptor 3
// (none when -1), the paths follow, standard error goes to `errors` when
// given. Like a careless caller, it also leaves an inheritable descriptor open.
pid_t start_helper(int descriptor, const fs::path& cwd, const std::vector<std::string>& paths,
                   const fs::path& errors = {}) {
  std::vector<std::string> args = {PLX_UPDATE_HELPER, "3"};
  args.insert(args.end(), paths.begin(), paths.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (descriptor < 0)
      ::close(3);
    else if (descriptor == 3)
      ::fcntl(3, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
    else
      ::dup2(descriptor, 3);
    if (!errors.empty()) {
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(fd, 2);
    }
    if (::open(cwd.c_str(), O_RDONLY | O_DIRECTORY) < 0) ::_exit(125);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// An installed build, a run's package and its unpacked folder holding the
// stand-in as the new build, below a folder whose name a shell would take apart.
struct UpdateFiles {
  UpdateFiles() {
    fs::create_directories(install);
    fs::create_directories(unpacked / "build");
    fs::create_directories(cwd);
    plx::fixtures::write_file(executable, "old build");
    plx::fixtures::write_file(package, "package");
    plx::fixtures::write_file(outside / "keep", "not ours");
    fs::copy_file(PLX_UPDATE_STANDIN, new_executable);
    fs::create_directory_symlink(outside, unpacked / "link");
  }
  std::vector<std::string> arguments() const {
    return {new_executable.string(), executable.string(), package.string(), unpacked.string()};
  }

  plx::fixtures::ScratchDir scratch;
  const fs::path root = scratch.path() / "it's a \"dir\" $(touch pwned) [x]";
  const fs::path install = root / "install 'folder'";
  const fs::path run = root / "run $(id) [1]";
  const fs::path executable = install / "Plenicast";
  const fs::path package = run / "plx-core-0.9.0-beta.zip";
  const fs::path unpacked = run / "plx-update-extracted-1";
  const fs::path new_executable = unpacked / "build" / "Plenicast";
  const fs::path outside = root / "outside";
  const fs::path cwd = root / "working [folder]";
  const fs::path report = install / "standin-report.txt";
};

int wait_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

TEST(UpdateHelper, WaitsForTheHostThenReplacesStartsAndCleansUp) {
  UpdateFiles files;
  const fs::path& root = files.root;
  StandInHost host;
  ASSERT_GT(host.pid, 0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, host.pid, 0));
  ASSERT_GE(pidfd, 0);
  const pid_t helper = start_helper(pidfd, files.cwd, files.arguments());
  ::close(pidfd);

  // While the host runs, nothing changes, however long its shutdown takes.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(plx::fixtures::read_file(files.executable) == "old build") << "replaced";
  EXPECT_TRUE(fs::exists(files.package));
  host.end();

  const int status = wait_status(helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The stand-in's report is whole once its last line, the marker, is there.
  for (const auto end = std::chrono::steady_clock::now() + plx::fixtures::kArrivalWait;
       !plx::fixtures::read_file(files.report).ends_with("marker=the new build ran\n") &&
       std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  // The new build holds no descriptor beyond 0-2: neither the pidfd nor what
  // the helper's starter left open.
  EXPECT_EQ(plx::fixtures::read_file(files.report),
            "arg=" + files.executable.string() + "\ncwd=" + files.cwd.string() +
                "\ndescriptors=\nmarker=the new build ran\n");
  EXPECT_EQ(plx::fixtures::read_file(files.executable),
            plx::fixtures::read_file(PLX_UPDATE_STANDIN));
  struct stat st {};
  ASSERT_EQ(::lstat(files.executable.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(files.package)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(files.unpacked)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(files.run)));
  EXPECT_EQ(plx::fixtures::read_file(files.outside / "keep"), "not ours");
  // Only the files named: nothing else appeared, nothing was run by a shell.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    left.push_back(fs::relative(entry.path(), root).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"install 'folder'", "install 'folder'/Plenicast",
                                            "install 'folder'/standin-report.txt", "outside",
                                            "outside/keep", "working [folder]"}));
}

TEST(UpdateHelper, WithoutADescriptorToWaitOnItChangesNothing) {
  const struct {
    const char* name;
    bool open_a_file;  // else descriptor 3 is closed
    int error;
  } cases[] = {
      {"no descriptor", false, EBADF},
      {"a file, readable at once, not a process", true, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFiles files;
    const int descriptor = c.open_a_file ? ::open(files.package.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const fs::path errors = files.scratch.path() / "errors.txt";
    const int status = wait_status(start_helper(descriptor, files.cwd, files.arguments(), errors));
    if (descriptor >= 0) ::close(descriptor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(plx::fixtures::read_file(errors),
              std::string("plx-update-helper: cannot wait for the host through descriptor 3: ") +
                  std::strerror(c.error) + "\n");
    EXPECT_TRUE(plx::fixtures::read_file(files.executable) == "old build") << "replaced";
    EXPECT_EQ(plx::fixtures::read_file(files.package), "package");
    EXPECT_TRUE(fs::exists(files.new_executable));
    EXPECT_FALSE(fs::exists(files.report));
  }
}

TEST(UpdateHelper, RefusesRelativePaths) {
  const pid_t helper =
      start_helper(0, fs::current_path(), {"new", "/abs/exe", "/abs/pkg", "/abs/dir"});
  const int status = wait_status(helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
