#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace plx::platform::os {

struct FileReadError {
  enum class Kind { missing, unreadable };
  Kind kind;
  std::string text;  // names the path and the cause
};

// The most read_file reads: far above any file the program keeps (settings,
// connections, manifests), far below the memory of the machine.
inline constexpr std::size_t kReadFileLimit = std::size_t{256} * 1024 * 1024;

// The whole content of a plain file, the one way the program reads the files
// it keeps. Only a name that is not there (ENOENT) is missing; anything else
// that does not read whole as a plain file (a loop of links, a folder on the
// way that cannot be searched or is no folder, a folder, a device, no access,
// an I/O error, more than kReadFileLimit bytes) is unreadable. Never throws
// on what it finds on disk.
std::expected<std::string, FileReadError> read_file(const std::filesystem::path& path);

}  // namespace plx::platform::os
