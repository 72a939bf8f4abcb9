/*
 * Small helpers for code that does work once per folder and records it in a marker file. A marker
 * is tested with metadata_readable and written through write_marker, usually holding the text of
 * rfc3339_utc_now. The other helpers read a file as checked UTF-8 and cut such text into lines
 * that borrow from it.
 */
#include "plx/app/migration/migration_files.hpp"

#include <system_error>

#include <fmt/format.h>

#include <plx/common/utf8.hpp>
#include <plx/platform/os/read_file.hpp>
#include <plx/platform/os/replace_file.hpp>

namespace plx::app {
namespace fs = std::filesystem;

bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A path whose status cannot be obtained, for instance for lack of permission, gives the same
  // false as an absent one.
  return !ec && status.type() != fs::file_type::not_found;
}

std::expected<void, std::string> write_marker(const fs::path& marker, std::string_view content) {
  return platform::os::replace_file(marker, content);
}

std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  using namespace std::chrono;
  // floor rounds towards the past, so a time before 1970 still gets the right day and a clock that
  // is not negative.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<nanoseconds>(time - day)};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  const auto nanos = clock.subseconds().count();
  // The shortest of 3, 6 or 9 digits that loses nothing: 120'000'000 ns gives ".120", 1'500'000
  // gives ".001500", 1'500 gives ".000001500", and a whole second gets no fraction.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    text += fmt::format(".{:09}", nanos);
  }
  return text + "+00:00";
}

std::string rfc3339_utc_now() {
  return rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto text = platform::os::read_file(path);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The views point into `text`, whose storage must outlive them. A newline at the very end adds no
// empty last line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // A carriage return goes only as part of a line ending: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace plx::app
