#pragma once
// The session files of a folder as the list and the search see them.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace plx::scribola {

struct SessionFileEntry {
  std::filesystem::path path;  // the folder joined with the name as it is on disk
  std::string name;            // the name as text (ill-formed bytes replaced)
};

// Entries whose name ends in ".plxsession" (exact case; the kind of entry is
// not looked at), newest name first. Entries the system fails to deliver are
// skipped; only a folder that cannot be read is an error (the system's text).
std::expected<std::vector<SessionFileEntry>, std::string> session_file_entries(const std::filesystem::path& folder);

}  // namespace plx::scribola
