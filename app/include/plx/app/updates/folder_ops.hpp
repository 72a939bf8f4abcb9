#pragma once

// The file operations that change the plugins folder, behind one interface so
// that tests can make any of them fail (they run as root, where file modes
// refuse nothing). Every operation reports the system's error; none throws.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace plx::app {

class FolderOps {
 public:
  virtual ~FolderOps() = default;

  // Removes `root`/`relative` with all its content. No symbolic link is
  // followed, neither on the way down from `root` nor inside the tree (a link
  // is removed as a name), so nothing outside `root` is ever touched.
  // `relative` must not climb ("..") nor be absolute. A missing entry is no
  // error. A failure leaves what could not be removed in place.
  virtual std::error_code remove_tree(const std::filesystem::path& root,
                                      const std::filesystem::path& relative);
  // Deletes one file (or link); a missing one is an error.
  virtual std::error_code remove_file(const std::filesystem::path& path);
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  // Creates or truncates the file and writes `text` to it.
  virtual std::error_code write_file(const std::filesystem::path& path, std::string_view text);
  // Copies the content into a new file `to`; fails when `to` exists.
  virtual std::error_code copy_file(const std::filesystem::path& from,
                                    const std::filesystem::path& to);
  virtual std::error_code create_directories(const std::filesystem::path& path);
  // Flushes a written file's content to disk (a link is not followed).
  virtual std::error_code flush_file(const std::filesystem::path& path);
  // Flushes the folder's entries to disk, so a rename in it survives a power loss.
  virtual std::error_code flush_folder(const std::filesystem::path& path);
};

// The operations as the system does them.
FolderOps& system_folder_ops();

}  // namespace plx::app
