// Session exports: the five formats against golden files, and how the export
// file is written.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/scribola/store/export.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::execute;
using testing::make_session;
using testing::TempFolder;
using ::testing::StartsWith;

const fs::path kGolden = PLX_STORE_GOLDEN_DIR;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // The fixture session of the golden files.
  fs::path fixture_session() {
    const fs::path file = logs / "2025-01-02_03-00-00_night.plxsession";
    auto db = open_session_db(file);
    EXPECT_TRUE(db);
    auto done = db->exec(
        "INSERT INTO session_info VALUES ('label', '夜の部'), ('started_at', '1735786800000');"
        "INSERT INTO comments (message_id, offset_ms, connection_id, service, sender_id, sender_name, body, kind, "
        "platform_ts) VALUES "
        "('m1', 0, 'c1', 'abc', 'u1', 'Al,ice', 'hello, \"world\"', 'Chat', 1700000000),"
        "('m2', 3599999, 'c1', 'yt', 'u2', '', 'a' || char(13, 10, 13, 10) || 'b', 'Chat', 1700000001),"
        "('m3', 3723004, 'c2', '', 'u3', 'Bob', '<b&', 'System(Notice)', 1700000002),"
        "('m4', 3723004, 'c2', 'yt', 'u4', '', '  ' || char(10) || ' ', 'Chat', 1700000003),"
        "('m5', 3800000, 'c2', 'yt', 'u5', '', '', 'Chat', 1700000004),"
        "('m6', 3900000, 'c1', 'yt', 'u6', 'Cy', '{x}', 'Chat', 1700000005)");
    EXPECT_TRUE(done) << done.error().message;
    return file;
  }

  TempFolder logs;
};

const char* const kFormats[] = {"csv", "json", "srt", "ass", "html"};

TEST_F(ExportTest, EveryFormatMatchesItsGoldenFile) {
  const fs::path session = fixture_session();
  for (const std::string format : kFormats) {
    auto written = export_session_file(session, format);
    ASSERT_TRUE(written) << format << ": " << written.error();
    EXPECT_EQ(*written, (logs / ("2025-01-02_03-00-00_night." + format)).string());
    EXPECT_EQ(read_bytes(*written), read_bytes(kGolden / ("session." + format))) << format;
  }
}

TEST_F(ExportTest, AnEmptySessionGivesTheBareForms) {
  const fs::path session = logs / ".plxsession";
  make_session(session);
  for (const std::string format : kFormats) {
    auto written = export_session_file(session, format);
    ASSERT_TRUE(written) << format << ": " << written.error();
    EXPECT_EQ(*written, (logs / (".plxsession." + format)).string()) << "the name alone has no extension";
    EXPECT_EQ(read_bytes(*written), read_bytes(kGolden / ("empty." + format))) << format;
  }
}

TEST_F(ExportTest, AnEmptyLabelIsAnEmptyTitle) {
  const fs::path session = logs / "s.plxsession";
  make_session(session);
  execute(session, "INSERT INTO session_info VALUES ('label', '')");
  auto db = open_session_readonly(session);
  ASSERT_TRUE(db);
  EXPECT_THAT(export_text(*db, ExportFormat::ass).value(), ::testing::HasSubstr("\nTitle: \n"));
  EXPECT_THAT(export_text(*db, ExportFormat::html).value(), ::testing::HasSubstr("<title></title>"));
}

TEST_F(ExportTest, FormatsAreChosenByTheExactText) {
  const struct {
    const char* text;
    ExportFormat format;
  } cases[] = {{"json", ExportFormat::json}, {"srt", ExportFormat::srt}, {"ass", ExportFormat::ass},
               {"html", ExportFormat::html}, {"csv", ExportFormat::csv}, {"JSON", ExportFormat::csv},
               {"json ", ExportFormat::csv}, {"", ExportFormat::csv}};
  for (const auto& c : cases) EXPECT_EQ(export_format_from_text(c.text), c.format) << '"' << c.text << '"';
}

TEST_F(ExportTest, ASecondExportReplacesTheFirst) {
  const fs::path session = fixture_session();
  ASSERT_TRUE(export_session_file(session, "csv"));
  execute(session, "DELETE FROM comments WHERE message_id <> 'm1'");
  ASSERT_TRUE(export_session_file(session, "csv"));
  EXPECT_EQ(read_bytes(logs / "2025-01-02_03-00-00_night.csv"),
            "\xEF\xBB\xBFoffset_ms,connection_id,service,sender_id,sender_name,body,kind,platform_ts\n"
            "0,c1,abc,u1,\"Al,ice\",\"hello, \"\"world\"\"\",Chat,1700000000\n");
  EXPECT_THAT(folder_names(logs.path()), ::testing::Contains("2025-01-02_03-00-00_night.csv").Times(1));
}

TEST_F(ExportTest, AFailedExportLeavesTheEarlierExportUntouched) {
  const fs::path session = fixture_session();
  ASSERT_TRUE(export_session_file(session, "json"));
  const std::string earlier = read_bytes(logs / "2025-01-02_03-00-00_night.json");
  const auto names_before = folder_names(logs.path());

  // A row the store cannot read fails the export half-way through.
  execute(session, "INSERT INTO comments (message_id, offset_ms, platform_ts) VALUES ('bad', 9999999, 'x')");
  auto failed = export_session_file(session, "json");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Invalid column type Text at index: 7, name: platform_ts");
  EXPECT_EQ(read_bytes(logs / "2025-01-02_03-00-00_night.json"), earlier);
  EXPECT_EQ(folder_names(logs.path()), names_before) << "no temporary file is left";
}

TEST_F(ExportTest, AWriteTheSystemRefusesLeavesTheEarlierExportUntouched) {
  const fs::path session = logs / "big.plxsession";
  make_session(session);
  execute(session,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
          "INSERT INTO comments (message_id, offset_ms, platform_ts, body) SELECT 'm' || i, i, 0, "
          "'a comment long enough to fill the file' FROM n");
  std::ofstream(logs / "big.csv") << "earlier export";

  // Files may grow to 64 KiB: the export needs more.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = export_session_file(session, "csv");
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("内容書き込み失敗: "));
  EXPECT_THAT(failed.error(), ::testing::HasSubstr("File too large"));
  EXPECT_EQ(read_bytes(logs / "big.csv"), "earlier export");
  EXPECT_EQ(folder_names(logs.path()), (std::vector<std::string>{"big.csv", "big.plxsession", "big.plxsession-shm",
                                                                 "big.plxsession-wal"}));
}

TEST_F(ExportTest, AMissingSessionFileIsAnOpenFailureAndWritesNothing) {
  auto failed = export_session_file(logs / "gone.plxsession", "csv");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "DB オープン失敗: unable to open database file");
  EXPECT_TRUE(fs::is_empty(logs.path()));
}

TEST(ExportPieces, Times) {
  const struct {
    std::int64_t ms;
    const char* srt;
    const char* ass;
  } cases[] = {
      {0, "00:00:00,000", "0:00:00.00"},
      {65000, "00:01:05,000", "0:01:05.00"},
      {3723004, "01:02:03,004", "1:02:03.00"},
      {3599999, "00:59:59,999", "0:59:59.99"},
      {360000000, "100:00:00,000", "100:00:00.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(srt_time(c.ms), c.srt);
    EXPECT_EQ(ass_time(c.ms), c.ass);
  }
  const struct {
    std::int64_t ms;
    const char* html;
  } html_cases[] = {{-5, "0:00"}, {5000, "0:05"}, {65000, "1:05"}, {3599999, "59:59"}, {3600000, "1:00:00"},
                    {3723004, "1:02:03"}};
  for (const auto& c : html_cases) EXPECT_EQ(html_time(c.ms), c.html) << c.ms;
}

TEST(ExportPieces, EscapesAndHue) {
  EXPECT_EQ(csv_quote(""), "");
  EXPECT_EQ(csv_quote("  "), "  ");
  EXPECT_EQ(csv_quote("a\rb"), "\"a\rb\"");
  EXPECT_EQ(escape_html("<b&\"'>"), "&lt;b&amp;&quot;'&gt;");
  EXPECT_EQ(escape_ass("a\r\n{b}"), "a\\N｛b｝");
  EXPECT_EQ(ass_name_field("a,b{c}"), "a，b｛c｝");
  EXPECT_EQ(clean_srt_text("\n\n a\r\n\n\n\nb \n"), "a\nb");
  EXPECT_EQ(service_hue("abc"), 234u);
  EXPECT_EQ(service_hue(""), 0u);
}

}  // namespace
}  // namespace plx::scribola
