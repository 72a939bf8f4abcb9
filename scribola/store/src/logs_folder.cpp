/*
 * Answers search and list requests for a logs folder that may not be set: a search then fails with
 * kNotLinkedText, while a listing is just empty. A blank query is tested first, so it gives no
 * results even without a folder.
 */
#include "plx/scribola/store/logs_folder.hpp"

#include "plx/scribola/store/session_path.hpp"
#include "plx/scribola/store/text.hpp"

namespace plx::scribola {

std::expected<std::vector<SessionSearchResult>, std::string> search_logs_folder(
    std::string_view query, const std::optional<std::filesystem::path>& logs_dir) {
  const std::string_view trimmed = trim_white_space(query);
  if (trimmed.empty()) return std::vector<SessionSearchResult>{};
  if (!logs_dir) return std::unexpected(std::string(kNotLinkedText));
  return search_all_sessions(*logs_dir, trimmed, kSearchMatchesPerSession);
}

std::expected<std::vector<SessionSummary>, std::string> list_logs_folder(
    const std::optional<std::filesystem::path>& logs_dir) {
  if (!logs_dir) return std::vector<SessionSummary>{};
  return list_session_summaries(*logs_dir);
}

}  // namespace plx::scribola
