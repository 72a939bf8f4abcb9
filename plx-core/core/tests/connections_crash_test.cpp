// A process killed with SIGKILL while it saves connections.json over and over
// leaves the file whole: the old text or the new one, never a mixture.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "plx/core/connection_persistence.hpp"

namespace plx::core {
namespace {

namespace fs = std::filesystem;

ConnectionsStorage storage_of(int count, const std::string& name) {
  ConnectionsStorage s;
  for (int i = 0; i < count; ++i) {
    s.connections.push_back(PersistedConnection{.connection_id = common::Uuid::new_v4(),
                                                .site_id = "tube",
                                                .url = "https://tube.example/" + std::to_string(i),
                                                .input_state = nlohmann::json{{"url", "https://tube.example/" + std::to_string(i)}},
                                                .name = name + std::to_string(i)});
  }
  return s;
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A forked saver. However the run ends it is killed and reaped: one left
// behind by a failed check would save for ever and hold the test's output open.
struct Saver {
  pid_t pid;
  ~Saver() {
    if (pid > 0) (void)end();
  }
  // Kills and reaps it; its wait status, or -1 when it could not be reaped.
  int end() {
    kill(pid, SIGKILL);
    int status = 0;
    return waitpid(std::exchange(pid, -1), &status, 0) < 0 ? -1 : status;
  }
};

std::string ending_text(int status) {
  if (status == -1) return "could not be reaped";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

TEST(ConnectionsFileCrash, AKilledSaverLeavesTheOldOrTheNewText) {
  const fs::path dir = fs::temp_directory_path() / ("plx-crash-" + common::Uuid::new_v4().to_string());
  const fs::path file = dir / "connections.json";
  const auto small = storage_of(1, "small ");
  const auto large = storage_of(400, "large ");
  const std::string small_text = connections_text(small);
  const std::string large_text = connections_text(large);
  ASSERT_TRUE(save_connections(small, file, SecretSealer{}));

  for (int run = 0; run < 60; ++run) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0) << std::strerror(errno);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
      close(ready[0]);
      for (int i = 0;; ++i) {
        if (auto saved = save_connections(i % 2 == 0 ? large : small, file, SecretSealer{}); !saved) {
          const std::string why = "the saver's save failed: " + saved.error() + "\n";
          (void)!write(STDERR_FILENO, why.data(), why.size());
          _exit(2);
        }
        if (write(ready[1], "s", 1) != 1) _exit(3);
      }
    }
    Saver saver{child};
    close(ready[1]);
    // Each run lets the child finish a different number of saves, then kills it
    // in the middle of the next one.
    const int saves = 1 + run % 5;
    char byte = 0;
    for (int i = 0; i < saves; ++i) {
      const ssize_t got = read(ready[0], &byte, 1);
      if (got == 1) continue;
      const std::string why = got == 0 ? std::string("its pipe ended") : std::strerror(errno);
      close(ready[0]);
      FAIL() << "run " << run << ": after " << i << " saves " << why << "; the saver " << ending_text(saver.end());
    }
    const int status = saver.end();
    close(ready[0]);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "run " << run << ": the saver " << ending_text(status);
    const std::string now = text_of(file);
    EXPECT_TRUE(now == small_text || now == large_text) << "run " << run << ": " << now.size() << " bytes";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plx::core
