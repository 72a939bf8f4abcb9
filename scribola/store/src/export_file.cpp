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
                                                            std::chrono::milliseconds read_limit) {
  const ExportFormat format = export_format_from_text(format_text);
  auto db = open_session_readonly(session_path, read_limit);
  if (!db) return std::unexpected("DB オープン失敗: " + db.error().message);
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
        return {};
      });
  if (!replaced) {
    if (content_error) return std::unexpected(std::move(*content_error));
    return std::unexpected("ファイル作成失敗: " + replaced.error());
  }
  return valid_utf8(target.string());
}

}  // namespace plx::scribola
