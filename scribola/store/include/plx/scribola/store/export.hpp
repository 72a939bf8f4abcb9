#pragma once
// Session exports: CSV, JSON, SRT, ASS and HTML files beside the session file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plx/scribola/store/session_db.hpp"

namespace plx::scribola {

enum class ExportFormat { csv, json, srt, ass, html };

// "json", "srt", "ass" and "html" exactly; every other text is CSV.
ExportFormat export_format_from_text(std::string_view text);
std::string_view export_extension(ExportFormat format);
bool export_has_bom(ExportFormat format);

// The export file of a session file: its extension replaced by the format's
// (".plxsession" alone counts as having none).
std::filesystem::path export_path_for(const std::filesystem::path& session_path, ExportFormat format);

// Receives the export text piece by piece; a failed write stops the export.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  virtual std::expected<void, std::string> write(std::string_view text) = 0;
};

// Streams the format's text (without the byte order mark) into the sink.
// Stored text that is not UTF-8 is written repaired (U+FFFD).
// Store failures come back as the store's message; sink failures as the
// sink's text prefixed "内容書き込み失敗: ".
std::expected<void, std::string> write_export(SessionDb& db, ExportFormat format, ExportSink& sink);

// The whole export text in memory (tests and small callers).
std::expected<std::string, std::string> export_text(SessionDb& db, ExportFormat format);

// Reads the session read-only (its schema checked as open_session_readonly
// does, so nothing is written for a file that fails), its reads stopped at
// the read limit and the opens of both its connections (the export's and
// its page check's) at the one open limit, both counted from the first
// open, and streams the export into a temporary file beside the target, renamed over
// it only when everything is written, so a failure leaves an earlier export
// untouched. Returns the export's path as text, or "DB オープン失敗: …", the
// store's message, "ファイル作成失敗: …", "BOM 書き込み失敗: …" or
// "内容書き込み失敗: …".
std::expected<std::string, std::string> export_session_file(
    const std::filesystem::path& session_path, std::string_view format,
    std::chrono::milliseconds read_limit = kExportReadLimit, std::chrono::milliseconds open_limit = kSessionReadLimit);

// Pieces of the formats.
std::string csv_quote(std::string_view field);
std::string escape_html(std::string_view text);
std::string escape_ass(std::string_view text);
// The Name field of a Dialogue line: escape_ass with "," as "，", since a
// comma there would shift every later field.
std::string ass_name_field(std::string_view text);
std::string clean_srt_text(std::string_view text);
std::string srt_time(std::int64_t ms);
std::string ass_time(std::int64_t ms);
std::string html_time(std::int64_t offset_ms);
std::uint32_t service_hue(std::string_view service);

}  // namespace plx::scribola
