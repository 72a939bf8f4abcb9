/*
 * Turns a path given as text into the canonical path of a session file directly inside the logs
 * folder, or an error text. Checks on the text come first, then the file system is asked.
 */
#include "plx/scribola/store/session_path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> refused() { return std::unexpected(std::string(kNotSessionFileText)); }

}  // namespace

std::expected<fs::path, std::string> check_session_path(std::string_view text,
                                                        const std::optional<fs::path>& logs_dir) {
  if (!logs_dir) return std::unexpected(std::string(kNotLinkedText));
  // c_str() ends at the first zero byte, so with one inside, lstat would look at a different name.
  if (text.empty() || text.find('\0') != std::string_view::npos) return refused();
  const fs::path path(text);
  for (const auto& component : path) {
    if (component == "..") return refused();
  }
  const std::string name = path.filename().string();
  if (!name.ends_with(kSessionExtension)) return refused();

  // A link is refused even when it points at a session file: the commands
  // act on what lies at the name.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return refused();
  } else if (errno != ENOENT) {
    // Only a missing file passes. A missing folder gives ENOENT too, but canonical() below then
    // fails.
    return refused();
  }

  std::error_code error;
  // A bare "a.plxsession" has an empty parent, so it is looked up in ".".
  const fs::path folder = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
  if (error) return refused();
  const fs::path logs = fs::canonical(*logs_dir, error);
  if (error || folder != logs) return refused();
  return folder / name;
}

}  // namespace plx::scribola
