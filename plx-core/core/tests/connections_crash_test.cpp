// A process killed with SIGKILL while it saves connections.json over and over
// leaves the file whole: the old text or the new one, never a mixture.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      for (int i = 0;; ++i) {
        if (!save_connections(i % 2 == 0 ? large : small, file, SecretSealer{})) _exit(2);
        if (write(ready[1], "s", 1) != 1) _exit(3);
      }
    }
    close(ready[1]);
    // Each run lets the child finish a different number of saves, then kills it
    // in the middle of the next one.
    const int saves = 1 + run % 5;
    char byte = 0;
    for (int i = 0; i < saves; ++i) ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed on its own, status " << status;
    const std::string now = text_of(file);
    EXPECT_TRUE(now == small_text || now == large_text) << "run " << run << ": " << now.size() << " bytes";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plx::core
