#pragma once
// The one check of a session path sent by the page, used by every command
// that takes one (replay start, rename, delete, export, the viewer commands).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plx::scribola {

inline constexpr std::string_view kNotLinkedText = "PLX に未接続です";
inline constexpr std::string_view kNotSessionFileText = "セッションファイルではありません";

// Accepts a path whose last component ends in ".plxsession" (exact case), that
// holds no ".." component and no NUL, whose folder is the logs folder (both
// compared as canonical paths) and which, when it exists, is a plain file and
// not a link. Returns the path to use: the canonical folder joined with the
// file name. With no logs folder known the answer is "PLX に未接続です";
// every other refusal is "セッションファイルではありません". A missing file
// passes, so the command reports its own error for it.
std::expected<std::filesystem::path, std::string> check_session_path(
    std::string_view path, const std::optional<std::filesystem::path>& logs_dir);

}  // namespace plx::scribola
