#pragma once
// The two reads of the host's logs folder as the page commands answer them;
// the caller hands over its copy of the folder (none while no link has
// reported one).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plx/scribola/store/summary.hpp"
#include "plx/scribola/store/viewer.hpp"

namespace plx::scribola {

inline constexpr std::int64_t kSearchMatchesPerSession = 5;

// The query trimmed: blank gives [] at once (no folder needed); no folder
// gives "PLX に未接続です"; otherwise the search, 5 matches per file, or the
// listing error's text.
std::expected<std::vector<SessionSearchResult>, std::string> search_logs_folder(
    std::string_view query, const std::optional<std::filesystem::path>& logs_dir);

// [] while no folder is known; otherwise every summary, newest first, or
// "ディレクトリ読み取り失敗: …".
std::expected<std::vector<SessionSummary>, std::string> list_logs_folder(
    const std::optional<std::filesystem::path>& logs_dir);

}  // namespace plx::scribola
