#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plx::platform::os {

struct FileReadError {
  enum class Kind { missing, unreadable };
  Kind kind;
  std::string text;  // names the path and the cause
};

// The whole content of a plain file, the one way the program reads the files
// it keeps. Only a name that is not there (ENOENT) is missing; anything else
// that does not read whole as a plain file (a loop of links, a folder on the
// way that cannot be searched or is no folder, a folder, a device, no access,
// an I/O error) is unreadable. Never throws on what it finds on disk.
std::expected<std::string, FileReadError> read_file(const std::filesystem::path& path);

}  // namespace plx::platform::os
