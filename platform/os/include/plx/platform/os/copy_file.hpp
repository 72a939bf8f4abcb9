#pragma once

#include <filesystem>
#include <system_error>

namespace plx::platform::os {

// A copy of the plain file `from` as the new file `to`, with the permissions of `from`, as
// std::filesystem::copy_file with copy_options::none makes it (an existing `to` fails with
// file_exists), but through descriptors closed on exec, which the standard library's are not.
std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace plx::platform::os
