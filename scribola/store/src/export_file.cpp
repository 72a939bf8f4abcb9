#include <future>
#include <optional>

#include "plx/platform/os/replace_file.hpp"
#include "plx/scribola/store/export.hpp"
#include "plx/scribola/store/text.hpp"

namespace plx::scribola {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class ReplaceSink final : public ExportSink {
 public:
  explicit ReplaceSink(const platform::os::ReplaceWriter& write) : write_(write) {}
  std::expected<void, std::string> write(std::string_view text) override { return write_(text); }

 private:
  const platform::os::ReplaceWriter& write_;
};

}  // namespace

std::expected<std::string, std::string> export_session_file(const std::filesystem::path& session_path,
                                                            std::string_view format_text,
                                                            std::chrono::milliseconds read_limit,
                                                            std::chrono::milliseconds open_limit) {
  const ExportFormat format = export_format_from_text(format_text);
  // Both connections count their limits from here: the open of the second
  // has what is left of the first's, not an open limit of its own.
  const SessionOpenBounds bounds{std::chrono::steady_clock::now(), open_limit};
  auto db = open_session_readonly(session_path, read_limit, {}, bounds);
  if (!db) return std::unexpected("DB オープン失敗: " + db.error().message);
  // A damaged file is refused while the export reads it: SQLite's check of
  // every page runs beside the export on a connection of its own, stops the
  // export's reads when it finds a fault (a count or a sort over a page
  // graph would go on until the limit), and the export file replaces the
  // earlier one only once the check has passed. Beside and not before, so
  // that a sound export takes no longer.
  auto checker = open_session_readonly(session_path, read_limit, {}, bounds);
  if (!checker) return std::unexpected("DB オープン失敗: " + checker.error().message);
  const platform::sqlite::Stopper export_stopper = db->stopper();
  const platform::sqlite::Stopper check_stopper = checker->stopper();
  std::future<StoreResult<void>> pages = std::async(std::launch::async, [&checker, export_stopper] {
    auto checked = check_session_pages(*checker);
    if (!checked) export_stopper.stop();
    return checked;
  });
  // The check's refusal, if it found a fault. After the export failed, a
  // check still running is stopped, and that stop is no fault.
  std::optional<StoreResult<void>> checked;
  const auto refusal = [&](bool export_failed) -> std::optional<std::string> {
    if (export_failed) check_stopper.stop();
    if (!checked) checked = pages.get();
    if (*checked || (export_failed && checked->error().interrupted())) return std::nullopt;
    return "DB オープン失敗: " + checked->error().message;
  };
  const std::filesystem::path target = export_path_for(session_path, format);

  // The rows stream into a temporary file beside the target, renamed over it
  // only once all of them are written: a failure keeps an earlier export.
  std::optional<std::string> content_error;
  auto replaced = platform::os::replace_file_streamed(
      target, [&](const platform::os::ReplaceWriter& write) -> std::expected<void, std::string> {
        if (export_has_bom(format)) {
          if (auto written = write(kByteOrderMark); !written) {
            content_error = "BOM 書き込み失敗: " + written.error();
            return std::unexpected(*content_error);
          }
        }
        ReplaceSink sink(write);
        if (auto written = write_export(*db, format, sink); !written) {
          content_error = written.error();
          return written;
        }
        if (auto refused = refusal(false)) {
          content_error = std::move(refused);
          return std::unexpected(*content_error);
        }
        return {};
      });
  if (!replaced) {
    // What stopped the export's reads is the check's refusal, if it found a fault.
    if (auto refused = refusal(true)) return std::unexpected(std::move(*refused));
    if (content_error) return std::unexpected(std::move(*content_error));
    return std::unexpected("ファイル作成失敗: " + replaced.error());
  }
  return valid_utf8(target.string());
}

}  // namespace plx::scribola
