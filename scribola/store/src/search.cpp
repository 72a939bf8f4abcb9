/*
 * Lists the session files of a folder and searches their comments. Both the name list and the
 * search start from session_file_entries, which fixes the order. The search hands the entries to
 * threads through a shared counter, search_one opens each file and reads one page of matches, and
 * the hits are gathered in list order. A folder that cannot be opened fails the search; a file
 * that cannot be read is only logged and left out.
 */
#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include <plx/logging/log.hpp>

#include "plx/scribola/store/session_db.hpp"
#include "plx/scribola/store/text.hpp"
#include "plx/scribola/store/viewer.hpp"
#include "session_files.hpp"

namespace plx::scribola {

namespace fs = std::filesystem;

// Only a folder that cannot be opened is an error; if reading it fails partway, the entries found
// so far are returned.
std::expected<std::vector<SessionFileEntry>, std::string> session_file_entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::unexpected(error.message());
  std::vector<SessionFileEntry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string raw = it->path().filename().string();
    if (!raw.ends_with(kSessionExtension)) continue;
    // The path keeps the name's raw bytes, which opening the file needs, while the name for
    // display is made valid UTF-8 and may differ.
    entries.push_back(SessionFileEntry{it->path(), valid_utf8(raw)});
  }
  // Names begin with the local start time: descending byte order puts the
  // newest session first (a name that is a prefix of another after it).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SessionFileEntry& a, const SessionFileEntry& b) { return a.name > b.name; });
  return entries;
}

std::expected<std::vector<std::string>, std::string> session_file_names(const fs::path& folder) {
  auto entries = session_file_entries(folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::string> names;
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

namespace {

// An empty optional means no match, an error that the file could not be opened or read.
StoreResult<std::optional<SessionSearchResult>> search_one(const SessionFileEntry& entry, const fs::path& folder,
                                                           std::string_view query, std::int64_t limit,
                                                           std::chrono::milliseconds read_limit) {
  auto db = open_session_readonly(entry.path, read_limit);
  if (!db) return std::unexpected(std::move(db.error()));
  auto page = comment_page(*db, CommentFilter{std::string(query), std::nullopt, std::nullopt}, 0, limit);
  if (!page) return std::unexpected(std::move(page.error()));
  // Files without a match end here, before their label and start time are read.
  if (page->total == 0) return std::optional<SessionSearchResult>{};
  auto label = get_session_info(*db, kLabelKey);
  if (!label) return std::unexpected(std::move(label.error()));
  auto started = get_session_info(*db, kStartedAtKey);
  if (!started) return std::unexpected(std::move(started.error()));
  // A stored start time that is no whole number leaves started_at_ms empty and does not fail the
  // file.
  return SessionSearchResult{
      .path = valid_utf8((folder / entry.path.filename()).string()),
      .name = entry.name,
      .label = std::move(*label),
      .started_at_ms = *started ? parse_session_integer(**started) : std::nullopt,
      .match_count = page->total,
      .matches = std::move(page->rows),
  };
}

}  // namespace

std::expected<std::vector<SessionSearchResult>, std::string> search_all_sessions(const fs::path& folder,
                                                                                 std::string_view query,
                                                                                 std::int64_t per_session_limit,
                                                                                 unsigned workers,
                                                                                 std::chrono::milliseconds read_limit) {
  auto entries = session_file_entries(folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Sized before any thread starts, so each worker writes only its own element and no lock is
  // needed.
  std::vector<std::optional<SessionSearchResult>> found(entries->size());

  // Each file has its own read-only connection; the slots keep the name order
  // whichever worker finishes first.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment gives each index to one worker only, and a worker ends when its index
    // is past the last file.
    for (std::size_t i = next++; i < entries->size(); i = next++) {
      const auto& entry = (*entries)[i];
      auto result = search_one(entry, folder, query, per_session_limit, read_limit);
      if (!result) {
        PLX_WARN("plx::scribola", "横断検索: セッションの読み取りに失敗（スキップ）",
                 log::field("error", result.error().message), log::field("session", entry.name));
        continue;
      }
      found[i] = std::move(*result);
    }
  };
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  // Never more threads than files: 8 workers and 3 files give 3. With one file or none the calling
  // thread does the work.
  const std::size_t threads = std::min<std::size_t>(workers, entries->size());
  if (threads <= 1) {
    work();
  } else {
    // The threads are joined as the pool is destroyed at the end of this block, so every slot is
    // final before it is read below.
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  }

  std::vector<SessionSearchResult> results;
  for (auto& slot : found) {
    if (slot) results.push_back(std::move(*slot));
  }
  return results;
}

}  // namespace plx::scribola
