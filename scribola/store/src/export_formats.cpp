/*
 * Renders the comments of an open session as CSV, JSON, SRT, ASS or HTML text. write_export opens
 * one transaction, picks the writer for the format and flushes what is left at the end. The
 * writers share one pattern: each_row steps a query, a callback appends one row to the Output
 * buffer, and the buffer goes to the sink in pieces between rows, so a long session is not held in
 * memory unless the sink itself gathers it. Errors travel back as message texts and end the export
 * at once, possibly after the sink has taken earlier pieces.
 */
#include <ctime>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "plx/common/json/writer.hpp"
#include "plx/scribola/store/export.hpp"
#include "plx/scribola/store/saturating.hpp"
#include "plx/scribola/store/text.hpp"

namespace plx::scribola {

namespace sq = platform::sqlite;

namespace {

// How long a subtitle cue stays on screen, in milliseconds.
constexpr std::int64_t kCueMs = 4000;
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr std::string_view kDefaultTitle = "コメントログ";

using Status = std::expected<void, std::string>;

// Gathers the text and hands it to the sink in pieces of about 64 KiB.
class Output {
 public:
  explicit Output(ExportSink& sink) : sink_(sink) {}
  Output& operator<<(std::string_view text) {
    buffer_ += text;
    return *this;
  }
  // Called between rows, so a piece may exceed the limit by up to one row; a row is never split by
  // this check.
  Status maybe_flush() { return buffer_.size() >= kFlushBytes ? flush() : Status{}; }
  Status flush() {
    if (buffer_.empty()) return {};
    auto written = sink_.write(buffer_);
    // Cleared whether or not the write succeeded: a failed piece is not sent again, since the
    // error ends the export.
    buffer_.clear();
    if (!written) return std::unexpected("内容書き込み失敗: " + written.error());
    return {};
  }

 private:
  ExportSink& sink_;
  std::string buffer_;
};

std::unexpected<std::string> failure(const StoreError& error) { return std::unexpected(error.message); }

// A stored text as every format writes it: a file from elsewhere may hold
// bytes that are no UTF-8, which come out repaired (U+FFFD), as the
// recorder's other writers repair them. Only such a text is copied.
class StoredText {
 public:
  // The view points into the statement's current row unless a repair was needed, so the object
  // must not outlive the next step of the statement.
  StoredText(const sq::Statement& statement, int column) : text_(statement.column_text(column)) {
    if (!common::is_valid_utf8(text_)) {
      repaired_ = valid_utf8(text_);
      text_ = repaired_;
    }
  }
  // After a repair text_ points into this object's own repaired_; a copy would keep a view of the
  // other object's buffer.
  StoredText(const StoredText&) = delete;
  StoredText& operator=(const StoredText&) = delete;
  operator std::string_view() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string repaired_;
  std::string_view text_;
};

// Returning the object this way needs no copy or move, as the result is built directly in the
// caller's place.
StoredText text_at(const sq::Statement& statement, int column) { return StoredText(statement, column); }

// Saturates so that an offset near the top of the range cannot overflow, then clamps at zero. An
// offset of -1000 ends at 3000, one of -5000 at 0; the callers clamp the start likewise, so the
// end is never before it.
std::int64_t cue_end(std::int64_t offset_ms) { return std::max<std::int64_t>(saturating_add(offset_ms, kCueMs), 0); }

// Runs `sql` and calls `row` for every result row, flushing between rows.
template <typename Row>
Status each_row(SessionDb& db, std::string_view sql, Output& out, Row row) {
  // The statement lives only within this call, so what a callback keeps from a row must be copied
  // out, as appending to the Output does.
  auto statement = db.prepare(sql);
  if (!statement) return failure(statement.error());
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return failure(stepped.error());
    if (!*stepped) return {};
    if (auto done = row(*statement); !done) return done;
    if (auto flushed = out.maybe_flush(); !flushed) return flushed;
  }
}

constexpr std::string_view kCommentQuery =
    "SELECT offset_ms, connection_id, service, sender_id, sender_name, body, kind, platform_ts FROM comments "
    "ORDER BY offset_ms ASC";
// COALESCE turns NULL texts into empty ones, which the writers test for to leave out a name, a
// chip or a whole cue. The id settles the order of comments with equal offsets.
constexpr std::string_view kTextRowQuery =
    "SELECT offset_ms, COALESCE(service, ''), COALESCE(sender_name, ''), COALESCE(body, '') FROM comments "
    "ORDER BY offset_ms ASC, id ASC";

Status write_csv(SessionDb& db, Output& out) {
  out << "offset_ms,connection_id,service,sender_id,sender_name,body,kind,platform_ts\n";
  return each_row(db, kCommentQuery, out, [&](const sq::Statement& s) -> Status {
    // Both integers are read before anything is appended, so a value that is refused leaves no
    // half row in the buffer.
    auto offset = column_integer(s, 0);
    if (!offset) return failure(offset.error());
    auto platform_ts = column_integer(s, 7);
    if (!platform_ts) return failure(platform_ts.error());
    out << std::to_string(*offset);
    // Columns 1 to 6 are the texts between the two integers; their order must stay that of the
    // header line and of kCommentQuery.
    for (int column = 1; column <= 6; ++column) out << "," << csv_quote(text_at(s, column));
    out << "," << std::to_string(*platform_ts) << "\n";
    return {};
  });
}

Status write_json(SessionDb& db, Output& out) {
  // Matched to the columns of kCommentQuery by position, so the two lists must change together.
  static constexpr std::string_view keys[] = {"offset_ms", "connection_id", "service", "sender_id",
                                              "sender_name", "body", "kind", "platform_ts"};
  bool first = true;
  // Kept outside the callback so that its storage can be reused from row to row.
  std::string object;
  auto rows = each_row(db, kCommentQuery, out, [&](const sq::Statement& s) -> Status {
    auto offset = column_integer(s, 0);
    if (!offset) return failure(offset.error());
    auto platform_ts = column_integer(s, 7);
    if (!platform_ts) return failure(platform_ts.error());
    // The separator is written before an object, not after it, because the last row is not known
    // in advance. The first row opens the array, later ones begin with a comma.
    object = first ? "[\n  {\n" : ",\n  {\n";
    first = false;
    for (int column = 0; column < 8; ++column) {
      object += "    \"";
      object += keys[column];
      object += "\": ";
      if (column == 0) {
        object += std::to_string(*offset);
      } else if (column == 7) {
        object += std::to_string(*platform_ts);
      } else {
        common::json::append_escaped_string(object, text_at(s, column));
      }
      object += column < 7 ? ",\n" : "\n";
    }
    object += "  }";
    out << object;
    return {};
  });
  if (!rows) return rows;
  // Without rows the opening bracket was never written, so the whole array is written here.
  out << (first ? "[]" : "\n]");
  return {};
}

Status write_srt(SessionDb& db, Output& out) {
  std::int64_t number = 0;
  return each_row(db, kTextRowQuery, out, [&](const sq::Statement& s) -> Status {
    auto offset = column_integer(s, 0);
    if (!offset) return failure(offset.error());
    ++number;  // a dropped cue still uses its number
    const StoredText name = text_at(s, 2);
    const StoredText body = text_at(s, 3);
    // With the name "Bob" and an empty body the text is "Bob: ", trimmed to "Bob:", and the cue
    // stays. Only a text that is empty after cleaning drops the cue.
    const std::string text = name.empty() ? clean_srt_text(body) : clean_srt_text(fmt::format("{}: {}", name.view(), body.view()));
    if (text.empty()) return {};
    out << std::to_string(number) << "\n"
        << srt_time(std::max<std::int64_t>(*offset, 0)) << " --> " << srt_time(cue_end(*offset)) << "\n"
        << text << "\n\n";
    return {};
  });
}

StoreResult<std::string> title_of(SessionDb& db) {
  auto label = get_session_info(db, kLabelKey);
  if (!label) return std::unexpected(std::move(label.error()));
  // The default title stands in only for an absent label; an empty one is kept as it is.
  return *label ? valid_utf8(**label) : std::string(kDefaultTitle);
}

Status write_ass(SessionDb& db, Output& out) {
  auto title = title_of(db);
  if (!title) return failure(title.error());
  // The style name and the field order of the last Format line are what the Dialogue lines below
  // rely on: they name "Comment" and fill ten fields, with the text last.
  out << "[Script Info]\n"
      << "Title: " << escape_ass(*title) << "\n"
      << "ScriptType: v4.00+\n"
         "WrapStyle: 0\n"
         "ScaledBorderAndShadow: yes\n"
         "PlayResX: 1280\n"
         "PlayResY: 720\n"
         "\n"
         "[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
         "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
         "MarginR, MarginV, Encoding\n"
         "Style: Comment,Meiryo,36,&H00FFFFFF,&H000000FF,&H00000000,&H64000000,0,0,0,0,100,100,0,0,1,2,0,2,20,20,20,1\n"
         "\n"
         "[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  return each_row(db, kTextRowQuery, out, [&](const sq::Statement& s) -> Status {
    auto offset = column_integer(s, 0);
    if (!offset) return failure(offset.error());
    const StoredText sender = text_at(s, 2);
    const std::string name = escape_ass(sender);
    const std::string body = escape_ass(text_at(s, 3));
    // Tests the stored sender, so a comment with a sender but no body still gives a line, while
    // one with neither is skipped.
    const std::string text = sender.empty() ? body : name + ": " + body;
    if (text.empty()) return {};
    // The name goes in twice: as its own field, where commas must be replaced, and inside the
    // text, which may hold commas because it is the last field.
    out << "Dialogue: 0," << ass_time(std::max<std::int64_t>(*offset, 0)) << "," << ass_time(cue_end(*offset))
        << ",Comment," << ass_name_field(sender) << ",0,0,0,," << text << "\n";
    return {};
  });
}

// Start time in the machine's local time zone, or an empty string when it is absent, no integer or
// outside the range of time_t; the page is then written without it.
std::string local_start_line(const std::optional<std::string>& started_at) {
  if (!started_at) return {};
  const auto ms = parse_session_integer(*started_at);
  if (!ms) return {};
  // Rounds down instead of toward zero, for times before 1970: -1500 ms gives -1 from the division
  // and -1 more for the negative remainder, so -2 seconds.
  const std::int64_t seconds = *ms / 1000 - (*ms % 1000 < 0 ? 1 : 0);
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) return {};
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, n);
}

Status write_html(SessionDb& db, Output& out) {
  auto title = title_of(db);
  if (!title) return failure(title.error());
  auto started = get_session_info(db, kStartedAtKey);
  if (!started) return failure(started.error());
  // Counted by a query of its own because the number stands above the table, before any row is
  // read. The transaction of write_export makes it agree with the rows that follow.
  std::int64_t count = 0;
  {
    auto statement = db.prepare("SELECT COUNT(*) FROM comments");
    if (!statement) return failure(statement.error());
    auto stepped = statement->step();
    if (!stepped) return failure(stepped.error());
    count = statement->column_int64(0);
  }
  const std::string escaped_title = escape_html(*title);
  out << "<!DOCTYPE html>\n"
         "<html lang=\"ja\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << escaped_title << "</title>\n"
      << "<style>\n"
         "  body { font-family: \"Segoe UI\", \"Hiragino Sans\", Meiryo, sans-serif; margin: 0; background: #f5f5f5; "
         "color: #333; }\n"
         "  .wrap { max-width: 860px; margin: 0 auto; padding: 24px 16px; }\n"
         "  h1 { font-size: 20px; margin: 0 0 4px; }\n"
         "  .meta { color: #888; font-size: 13px; margin-bottom: 16px; }\n"
         "  table { width: 100%; border-collapse: collapse; background: #fff; border-radius: 8px; overflow: hidden; "
         "box-shadow: 0 1px 3px rgba(0,0,0,.08); }\n"
         "  td { padding: 6px 10px; border-bottom: 1px solid #f0f0f0; font-size: 14px; vertical-align: top; }\n"
         "  td.t { color: #999; font-variant-numeric: tabular-nums; white-space: nowrap; width: 1%; }\n"
         "  td.n { color: #666; white-space: nowrap; max-width: 180px; overflow: hidden; text-overflow: ellipsis; }\n"
         "  td.b { word-break: break-word; }\n"
         "  .chip { display: inline-block; border-radius: 999px; padding: 1px 8px; font-size: 11px; white-space: "
         "nowrap; }\n"
         "</style>\n"
         "</head>\n"
         "<body>\n"
         "<div class=\"wrap\">\n"
      << "<h1>" << escaped_title << "</h1>\n"
      << "<p class=\"meta\">" << escape_html(local_start_line(*started)) << " ・ " << std::to_string(count)
      << " コメント</p>\n"
      << "<table>\n";
  auto rows = each_row(db, kTextRowQuery, out, [&](const sq::Statement& s) -> Status {
    auto offset = column_integer(s, 0);
    if (!offset) return failure(offset.error());
    const StoredText service = text_at(s, 1);
    out << "<tr><td class=\"t\">" << html_time(*offset) << "</td><td>";
    if (!service.empty()) {
      // Only the number from service_hue enters the style attribute, never the service text
      // itself; the same hue serves a pale background and a dark text.
      const std::string hue = std::to_string(service_hue(service));
      out << "<span class=\"chip\" style=\"background:hsl(" << hue << " 70% 92%);color:hsl(" << hue << " 70% 30%)\">"
          << escape_html(service) << "</span>";
    }
    out << "</td><td class=\"n\">" << escape_html(text_at(s, 2)) << "</td><td class=\"b\">"
        << escape_html(text_at(s, 3)) << "</td></tr>\n";
    return {};
  });
  if (!rows) return rows;
  out << "</table>\n</div>\n</body>\n</html>\n";
  return {};
}

class StringSink final : public ExportSink {
 public:
  std::expected<void, std::string> write(std::string_view text) override {
    text_ += text;
    return {};
  }
  // Moves the text out and so may only be called on a sink that is given up.
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

// The match is exact and case-sensitive; any other text, "csv" and the empty one included, gives
// CSV.
ExportFormat export_format_from_text(std::string_view text) {
  if (text == "json") return ExportFormat::json;
  if (text == "srt") return ExportFormat::srt;
  if (text == "ass") return ExportFormat::ass;
  if (text == "html") return ExportFormat::html;
  return ExportFormat::csv;
}

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::csv: return "csv";
    case ExportFormat::json: return "json";
    case ExportFormat::srt: return "srt";
    case ExportFormat::ass: return "ass";
    case ExportFormat::html: return "html";
  }
  return "csv";
}

// Only tells whether a mark is wanted. write_export does not write it, so the caller must do so
// first, and the result of export_text has none.
bool export_has_bom(ExportFormat format) {
  return format == ExportFormat::csv || format == ExportFormat::srt || format == ExportFormat::ass;
}

std::filesystem::path export_path_for(const std::filesystem::path& session_path, ExportFormat format) {
  // A name that begins with its only "." (".plxsession") has no extension.
  std::filesystem::path path = session_path;
  // "a.plxsession" becomes "a.csv", but ".plxsession" becomes ".plxsession.csv". replace_extension
  // adds the dot itself.
  return path.replace_extension(export_extension(format));
}

std::expected<void, std::string> write_export(SessionDb& db, ExportFormat format, ExportSink& sink) {
  // One read transaction: the count, the label and the rows all come from the
  // same moment while the recorder goes on writing.
  auto snapshot = sq::Transaction::begin(db);
  if (!snapshot) return failure(snapshot.error());
  Output out(sink);
  Status written;
  switch (format) {
    case ExportFormat::csv: written = write_csv(db, out); break;
    case ExportFormat::json: written = write_json(db, out); break;
    case ExportFormat::srt: written = write_srt(db, out); break;
    case ExportFormat::ass: written = write_ass(db, out); break;
    case ExportFormat::html: written = write_html(db, out); break;
  }
  if (!written) return written;
  // Hands over the rest below the flush limit; without it a short export would reach the sink
  // empty.
  return out.flush();
}

std::expected<std::string, std::string> export_text(SessionDb& db, ExportFormat format) {
  StringSink sink;
  if (auto written = write_export(db, format, sink); !written) return std::unexpected(std::move(written.error()));
  return std::move(sink).take();
}

// Quotes only a field that holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b becomes "a""b".
std::string csv_quote(std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Works byte by byte, which leaves UTF-8 intact because bytes of multibyte characters never equal
// these ASCII ones. Single quotes pass unchanged, so the result suits element text and
// double-quoted attributes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A line break would end the Dialogue line, so it becomes the \N code; dropping the carriage
// return makes CRLF a single break. Braces would open an override block and are replaced by their
// full-width forms.
std::string escape_ass(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\r': break;
      case '\n': out += "\\N"; break;
      case '{': out += "\xEF\xBD\x9B"; break;  // U+FF5B
      case '}': out += "\xEF\xBD\x9D"; break;  // U+FF5D
      default: out += c;
    }
  }
  return out;
}

// A comma would end the Name field and shift the ones after it, so the full-width comma takes its
// place.
std::string ass_name_field(std::string_view text) {
  std::string out;
  for (const char c : escape_ass(text)) {
    if (c == ',') {
      out += "\xEF\xBC\x8C";  // U+FF0C
    } else {
      out += c;
    }
  }
  return out;
}

std::string clean_srt_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') continue;
    // An empty line ends a cue in SRT, so runs of line breaks shrink to one. Carriage returns are
    // skipped before this test, so "a\r\n\r\nb" also becomes "a\nb".
    if (c == '\n' && !out.empty() && out.back() == '\n') continue;
    out += c;
  }
  return std::string(trim_white_space(out));
}

// Expects a value of at least 0, which the caller ensures. 3723004 gives "01:02:03,004"; hours
// grow past two digits when needed.
std::string srt_time(std::int64_t ms) {
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// Hundredths are cut off, not rounded: 3723456 gives "1:02:03.45". As with srt_time, the caller
// clamps negatives first.
std::string ass_time(std::int64_t ms) {
  return fmt::format("{}:{:02}:{:02}.{:02}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 / 10);
}

std::string html_time(std::int64_t offset_ms) {
  const std::int64_t t = std::max<std::int64_t>(offset_ms, 0);
  // Minutes and seconds below one hour, hours from there on: 3599999 gives "59:59", 3600000 gives
  // "1:00:00", and a negative offset "0:00".
  if (offset_ms < 3600000) return fmt::format("{}:{:02}", t / 60000, t / 1000 % 60);
  return fmt::format("{}:{:02}:{:02}", t / 3600000, t / 60000 % 60, t / 1000 % 60);
}

std::uint32_t service_hue(std::string_view service) {
  std::uint32_t h = 0;
  // Unsigned arithmetic wraps on long names, and the cast gives the same result whether char is
  // signed or not, so a service keeps its colour across exports. "ab" gives 97 * 31 + 98 = 3105,
  // hence hue 225.
  for (const char c : service) h = h * 31 + static_cast<unsigned char>(c);
  return h % 360;
}

}  // namespace plx::scribola
