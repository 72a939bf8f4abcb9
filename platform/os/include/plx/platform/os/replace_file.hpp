#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace plx::platform::os {

// Replaces the file's content in one step: the text goes to a temporary file
// in the same folder (".<name>.tmp-XXXXXX"), is flushed to disk and renamed
// over `path`; then the folder is flushed. A crash leaves the old file or the
// new one, never a mix. The folder is not created. The error names the path
// and the failing step.
// The files hold the user's settings and credentials: a new file is made
// 0600; a replaced one keeps its mode, except the 0644 that earlier builds
// gave every file, which becomes 0600 at its first replace.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text);

// Writes one piece of the new content into the temporary file.
using ReplaceWriter = std::function<std::expected<void, std::string>(std::string_view piece)>;

// The same replace for content too large to hold at once: `produce` writes
// it piece by piece through the writer it is given. When `produce` (or a
// write) fails, the temporary file is removed, the old file stays as it was
// and that error is returned.
std::expected<void, std::string> replace_file_streamed(
    const std::filesystem::path& path,
    const std::function<std::expected<void, std::string>(const ReplaceWriter& write)>& produce);

// Whether a file name is one of replace_file's temporary files (left behind
// only when a crash cut a write short).
bool is_replace_temporary(std::string_view file_name);

}  // namespace plx::platform::os
