#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plx::platform::os {

struct FileReadError {
  enum class Kind { missing, unreadable };
  Kind kind;
  std::string text;  // names the path and the cause
  int cause = 0;     // the system's error number
};

// The whole content of a plain file, the one way the program reads the files
// it keeps. A path whose metadata cannot be read is missing; anything else
// that does not read whole as a plain file (a folder, a device, no access, an
// I/O error) is unreadable. `cause` tells an absent name (ENOENT) from the
// other ways metadata cannot be read. Never throws on what it finds on disk.
std::expected<std::string, FileReadError> read_file(const std::filesystem::path& path);

}  // namespace plx::platform::os
