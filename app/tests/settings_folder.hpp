// A temporary program folder with its settings folder, and file helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace plx::app::testing {

// Gives a test its own temporary folder with an empty settings subfolder, which write, read and
// names work on. The constructor makes both, and the destructor removes the whole tree with
// whatever was put there.
class SettingsFolder {
 public:
  SettingsFolder() {
    // mkdtemp replaces the six X's in place, so afterwards the string holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "plx_settings_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directory(dir());
  }
  ~SettingsFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Two copies would share root_, and the first destroyed would delete the other's folder.
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;

  std::filesystem::path dir() const { return root_ / "settings"; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir() / name, std::ios::binary) << bytes;
  }
  // The file's bytes; nothing when it does not exist.
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(dir() / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names of the folder's entries, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir())) out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so sorting lets callers compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace plx::app::testing
