#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plx::platform::os {

// Proves that `folder` is writable by creating and deleting
// ".plx_write_test" in it. A failure to delete is ignored; a failure to
// create is returned with its reason. An existing link of that name is not
// followed (its target is never truncated).
std::expected<void, std::string> write_test(const std::filesystem::path& folder);

// Deletes every file whose extension is exactly "old" below `folder` (update
// leftovers) and removes the sub-folders that became empty through it.
// Returns whether anything was deleted. Links are never followed: a link to a
// folder is not walked, and a link named "*.old" is removed as a link. The
// walk never leaves `folder`. Failures are ignored and the walk goes on.
bool remove_old_files(const std::filesystem::path& folder);

}  // namespace plx::platform::os
