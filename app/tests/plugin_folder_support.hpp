#pragma once
// Plugins folders for the tests of the updates: manifests, packages with their
// caches, and folder operations that fail where a test says (the tests run as
// root, where file modes refuse nothing).

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <plx/fixtures/scratch.hpp>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "plx/app/updates/folder_ops.hpp"

namespace plx::app::testing {

namespace fs = std::filesystem;

inline std::string manifest_json(std::string_view id, std::string_view name,
                                 std::string_view version = "", std::string_view channel = "") {
  std::string text = fmt::format(R"({{"id":"{}","name":"{}","path":"lib.so")", id, name);
  if (!version.empty()) text += fmt::format(R"(,"version":"{}")", version);
  if (!channel.empty()) text += fmt::format(R"(,"channel":"{}")", channel);
  return text + "}";
}

// P/DIR/plugin.json and a library file beside it.
inline void make_folder_plugin(const fs::path& plugins, std::string_view dir,
                               std::string_view manifest) {
  fixtures::write_file(plugins / dir / "plugin.json", manifest);
  fixtures::write_file(plugins / dir / "lib.so", "library");
}

// P/STEM.zip and the loader's extraction P/.cache/STEM.
inline void make_extracted_package(const fs::path& plugins, std::string_view stem,
                                   std::string_view manifest) {
  fixtures::write_file(plugins / (std::string(stem) + ".zip"), "package");
  fixtures::write_file(plugins / ".cache" / stem / "plugin.json", manifest);
  fixtures::write_file(plugins / ".cache" / stem / "lib.so", "library");
}

// The system's operations, except those on the paths named here, which fail
// with EBUSY as a library in use would make them.
class FailingOps final : public FolderOps {
 public:
  std::set<fs::path> remove_fails;  // remove_tree of root/relative, remove_file
  std::set<fs::path> rename_fails;  // by source
  std::set<fs::path> write_fails;
  std::set<fs::path> copy_fails;  // by destination
  std::set<fs::path> create_fails;
  std::set<fs::path> flush_fails;  // flush_file and flush_folder
  // The copies, flushes and renames asked, in order: "copy TO", "flush PATH",
  // "rename FROM TO", "flush folder PATH".
  std::vector<std::string> journal;
  // Run before each rename and after each copy that succeeded.
  std::function<void(const fs::path&, const fs::path&)> before_rename;
  std::function<void(const fs::path&, const fs::path&)> after_copy;

  std::error_code remove_tree(const fs::path& root, const fs::path& relative) override {
    if (remove_fails.contains(root / relative)) return busy();
    return FolderOps::remove_tree(root, relative);
  }
  std::error_code remove_file(const fs::path& path) override {
    if (remove_fails.contains(path)) return busy();
    return FolderOps::remove_file(path);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    journal.push_back("rename " + from.string() + " " + to.string());
    if (before_rename) before_rename(from, to);
    if (rename_fails.contains(from)) return busy();
    return FolderOps::rename(from, to);
  }
  std::error_code write_file(const fs::path& path, std::string_view text) override {
    if (write_fails.contains(path)) return busy();
    return FolderOps::write_file(path, text);
  }
  std::error_code copy_file(const fs::path& from, const fs::path& to) override {
    journal.push_back("copy " + to.string());
    if (copy_fails.contains(to)) return busy();
    auto error = FolderOps::copy_file(from, to);
    if (!error && after_copy) after_copy(from, to);
    return error;
  }
  std::error_code create_directories(const fs::path& path) override {
    if (create_fails.contains(path)) return busy();
    return FolderOps::create_directories(path);
  }
  std::error_code flush_file(const fs::path& path) override {
    journal.push_back("flush " + path.string());
    if (flush_fails.contains(path)) return busy();
    return FolderOps::flush_file(path);
  }
  std::error_code flush_folder(const fs::path& path) override {
    journal.push_back("flush folder " + path.string());
    if (flush_fails.contains(path)) return busy();
    return FolderOps::flush_folder(path);
  }

 private:
  static std::error_code busy() { return std::make_error_code(std::errc::device_or_resource_busy); }
};

// Every path below `root`, relative, with "/" after folders.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.insert(rel);
  }
  return out;
}

}  // namespace plx::app::testing
