#pragma once
// The session list: one summary per session file of the logs folder, and the
// file operations behind rename and delete.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

struct SessionConnection {
  std::string connection_id;
  std::string name;
  std::optional<std::string> site_name;
  std::optional<std::string> broadcaster_name;

  friend bool operator==(const SessionConnection&, const SessionConnection&) = default;
};

struct SessionSummary {
  std::string name;
  std::string path;
  std::optional<std::int64_t> started_at_ms;
  std::optional<std::int64_t> ended_at_ms;
  std::optional<std::string> label;
  std::int64_t comment_count = 0;
  std::vector<SessionConnection> connections;
};

inline constexpr std::string_view kDeleteRecordingText = "録画中のセッションは削除できません";

// "replay_<32 hex digits with hyphens>" gives "replay"; anything else whole.
std::string site_name_from_site_id(std::string_view site_id);

// The summary fields of one file ("name" and "path" left empty), or the
// store's message when the file cannot be opened, its keys read or its
// comments counted within the read limit, or its schema is not the
// recorder's (check_session_schema). Its reads stop at the read limit.
std::expected<SessionSummary, std::string> read_session_summary(
    const std::filesystem::path& path, std::chrono::milliseconds read_limit = kSessionReadLimit);

// The summary of the folder's entry `name`, or nothing when the name does not
// end in ".plxsession"; an unreadable file gives the unreadable summary.
std::optional<SessionSummary> session_summary_for_entry(const std::filesystem::path& folder, std::string_view name);

// Every summary of the folder, newest name first; "ディレクトリ読み取り失敗: "
// and the system's text when the folder cannot be read.
std::expected<std::vector<SessionSummary>, std::string> list_session_summaries(
    const std::filesystem::path& folder, std::chrono::milliseconds read_limit = kSessionReadLimit);

// Writes the label into a file that is not being recorded. A missing file is
// an error ("DB オープン失敗: …") and nothing is created, as is a file whose
// schema is not the recorder's (nothing written); a label that does not read
// back is kLabelNotTakenText, with the file unchanged. The file's reads, the
// read-back and what its triggers run stop at the read limit.
std::expected<void, std::string> relabel_session_file(const std::filesystem::path& path, std::string_view label,
                                                      std::chrono::milliseconds read_limit = kSessionReadLimit);

// Removes the session file and then its "-wal" and "-shm" side files (stale
// by then: the caller refuses the file being recorded first). A file that
// cannot be removed gives "削除失敗: " and the system's text.
std::expected<void, std::string> remove_session_file(const std::filesystem::path& path);

std::string to_json_text(const SessionSummary& summary);
std::string to_json_text(const std::vector<SessionSummary>& summaries);

}  // namespace plx::scribola
