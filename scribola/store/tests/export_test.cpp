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

#include "plx/common/utf8.hpp"
#include "plx/scribola/store/export.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::execute;
using testing::make_runaway_session;
using testing::make_session;
using testing::TempFolder;
using ::testing::StartsWith;

const fs::path kGolden = PLX_STORE_GOLDEN_DIR;

// Opened in binary mode, so that the golden files are compared byte for byte, line ends included.
// A file that cannot be opened reads as empty text.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The directory iterator promises no order, and the tests compare these lists as a whole.
  std::sort(names.begin(), names.end());
  return names;
}

class ExportTest : public ::testing::Test {
 protected:
  // Sets the time zone to UTC before each test, so that a local time in an export does not depend
  // on the machine. tzset makes the C library take up the changed variable.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // The fixture session of the golden files.
  fs::path fixture_session() {
    // The export's name is built from this stem. The date in it agrees with started_at below:
    // 1735786800000 ms is 03:00:00 UTC on 2025-01-02.
    const fs::path file = logs / "2025-01-02_03-00-00_night.plxsession";
    auto db = open_session_db(file);
    EXPECT_TRUE(db);
    // Each row carries an edge case: m1 a comma and quotes, m2 no sender name and a blank line
    // inside its body, m3 markup characters, m4 a body of white space only, m5 an empty body and
    // m6 braces. m3 and m4 also share an offset, so their order in the golden files depends on
    // more than the time.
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
    // The format's name takes the place of the session's extension, in the same folder.
    EXPECT_EQ(*written, (logs / ("2025-01-02_03-00-00_night." + format)).string());
    EXPECT_EQ(read_bytes(*written), read_bytes(kGolden / ("session." + format))) << format;
  }
}

TEST_F(ExportTest, AnEmptySessionGivesTheBareForms) {
  // A name that only begins with a dot has no extension for std::filesystem, so the format is
  // appended to the whole name instead of replacing a part of it.
  const fs::path session = logs / ".plxsession";
  make_session(session);
  for (const std::string format : kFormats) {
    auto written = export_session_file(session, format);
    ASSERT_TRUE(written) << format << ": " << written.error();
    EXPECT_EQ(*written, (logs / (".plxsession." + format)).string()) << "the name alone has no extension";
    EXPECT_EQ(read_bytes(*written), read_bytes(kGolden / ("empty." + format))) << format;
  }
}

// An empty label that is stored counts as a label: the title line and the title element are there,
// with nothing in them.
TEST_F(ExportTest, AnEmptyLabelIsAnEmptyTitle) {
  const fs::path session = logs / "s.plxsession";
  make_session(session);
  execute(session, "INSERT INTO session_info VALUES ('label', '')");
  auto db = open_session_readonly(session);
  ASSERT_TRUE(db);
  EXPECT_THAT(export_text(*db, ExportFormat::ass).value(), ::testing::HasSubstr("\nTitle: \n"));
  EXPECT_THAT(export_text(*db, ExportFormat::html).value(), ::testing::HasSubstr("<title></title>"));
}

// Stored bytes that are no UTF-8 (a file from elsewhere) come out of every
// format as U+FFFD, so that every export is UTF-8 (JSON must be).
TEST_F(ExportTest, StoredTextThatIsNotUtf8IsWrittenRepaired) {
  const fs::path session = logs / "s.plxsession";
  make_session(session);
  // The casts store raw bytes as text. Most values are a letter and one stray byte; x'4ee381' is
  // "N" and the first two bytes of a three-byte character, and x'42eda080' is "B" and an encoded
  // surrogate.
  execute(session,
          "INSERT INTO session_info VALUES ('label', 'L' || CAST(x'fe' AS TEXT));"
          "INSERT INTO comments (message_id, offset_ms, connection_id, service, sender_id, sender_name, body, kind, "
          "platform_ts) VALUES ('m1', 0, CAST(x'63ff' AS TEXT), CAST(x'79c3' AS TEXT), CAST(x'75ff' AS TEXT), "
          "CAST(x'4ee381' AS TEXT), CAST(x'42eda080' AS TEXT), CAST(x'43ff' AS TEXT), 1)");
  // The cut-off character is expected as one U+FFFD for its two bytes, the surrogate as three, one
  // for each byte.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    ExportFormat format;
    std::vector<std::string> repaired;
  } cases[] = {
      {ExportFormat::csv, {"c" + fffd, "y" + fffd, "u" + fffd, "N" + fffd, "B" + fffd + fffd + fffd, "C" + fffd}},
      {ExportFormat::json, {"c" + fffd, "y" + fffd, "u" + fffd, "N" + fffd, "B" + fffd + fffd + fffd, "C" + fffd}},
      {ExportFormat::srt, {"N" + fffd + ": B" + fffd + fffd + fffd}},
      {ExportFormat::ass, {"Title: L" + fffd, "N" + fffd + ": B" + fffd + fffd + fffd}},
      {ExportFormat::html,
       {"<title>L" + fffd, ">y" + fffd + "</span>", ">N" + fffd + "<", ">B" + fffd + fffd + fffd + "<"}},
  };
  auto db = open_session_readonly(session);
  ASSERT_TRUE(db);
  for (const auto& c : cases) {
    auto text = export_text(*db, c.format);
    ASSERT_TRUE(text) << export_extension(c.format) << ": " << text.error();
    // Checks the whole text as well, since the substrings below would not show a stray byte
    // elsewhere.
    EXPECT_TRUE(common::is_valid_utf8(*text)) << export_extension(c.format) << ":\n" << *text;
    for (const auto& repaired : c.repaired) EXPECT_THAT(*text, ::testing::HasSubstr(repaired)) << export_extension(c.format);
  }
}

// The label and the service come from the file as they are: each format
// escapes them where they stand.
TEST_F(ExportTest, TheTitleAndTheServiceChipAreEscaped) {
  const fs::path session = logs / "s.plxsession";
  make_session(session, {"0, '<i>&\"x', 'u', 'n', 'b', 'Chat'"});
  execute(session, "INSERT INTO session_info VALUES ('label', '<a & \"b\">{c}' || char(13, 10) || 'd')");
  auto db = open_session_readonly(session);
  ASSERT_TRUE(db);
  const std::string html = export_text(*db, ExportFormat::html).value();
  const std::string title = "&lt;a &amp; &quot;b&quot;&gt;{c}\r\nd";
  EXPECT_THAT(html, ::testing::HasSubstr("<title>" + title + "</title>"));
  EXPECT_THAT(html, ::testing::HasSubstr("<h1>" + title + "</h1>"));
  // The match starts behind the hue, so this test does not depend on the colour chosen for the
  // service.
  EXPECT_THAT(html, ::testing::HasSubstr(" 70% 30%)\">&lt;i&gt;&amp;&quot;x</span>"));
  // ASS needs other escapes than HTML: markup characters stay, but braces would open an override
  // block, so they become full-width ones, and the line break becomes \N, as a raw one would end
  // the Title line early.
  EXPECT_THAT(export_text(*db, ExportFormat::ass).value(),
              ::testing::HasSubstr("\nTitle: <a & \"b\">｛c｝\\Nd\nScriptType: v4.00+\n"));
}

// The text is neither trimmed nor folded to one letter case: "JSON", "json " and the empty text
// all fall back to CSV.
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
  // Leaves one row of six, so the second export is shorter than the first and bytes left over from
  // the earlier one would show in the comparison below.
  execute(session, "DELETE FROM comments WHERE message_id <> 'm1'");
  ASSERT_TRUE(export_session_file(session, "csv"));
  // The text begins with the UTF-8 byte order mark. Only the fields with a comma or a quote are
  // quoted, and quotes inside them are doubled.
  EXPECT_EQ(read_bytes(logs / "2025-01-02_03-00-00_night.csv"),
            "\xEF\xBB\xBFoffset_ms,connection_id,service,sender_id,sender_name,body,kind,platform_ts\n"
            "0,c1,abc,u1,\"Al,ice\",\"hello, \"\"world\"\"\",Chat,1700000000\n");
  EXPECT_THAT(folder_names(logs.path()), ::testing::Contains("2025-01-02_03-00-00_night.csv").Times(1));
}

TEST_F(ExportTest, AFailedExportLeavesTheEarlierExportUntouched) {
  const fs::path session = fixture_session();
  ASSERT_TRUE(export_session_file(session, "json"));
  const std::string earlier = read_bytes(logs / "2025-01-02_03-00-00_night.json");
  // Listed after the first export, so the same list afterwards shows that the failed one added no
  // name.
  const auto names_before = folder_names(logs.path());

  // A row the store cannot read fails the export half-way through.
  execute(session, "INSERT INTO comments (message_id, offset_ms, platform_ts) VALUES ('bad', 9999999, 'x')");
  auto failed = export_session_file(session, "json");
  ASSERT_FALSE(failed);
  // SQLite keeps the text 'x' in the integer column, as it cannot be converted; the error comes
  // only when the export reads the value as a number. The index counts from 0.
  EXPECT_EQ(failed.error(), "Invalid column type Text at index: 7, name: platform_ts");
  EXPECT_EQ(read_bytes(logs / "2025-01-02_03-00-00_night.json"), earlier);
  EXPECT_EQ(folder_names(logs.path()), names_before) << "no temporary file is left";
}

TEST_F(ExportTest, AWriteTheSystemRefusesLeavesTheEarlierExportUntouched) {
  const fs::path session = logs / "big.plxsession";
  make_session(session);
  // 5000 bodies of 38 characters make 190,000 bytes, well above the limit of 65,536 set below.
  execute(session,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
          "INSERT INTO comments (message_id, offset_ms, platform_ts, body) SELECT 'm' || i, i, 0, "
          "'a comment long enough to fill the file' FROM n");
  std::ofstream(logs / "big.csv") << "earlier export";

  // Files may grow to 64 KiB: the export needs more.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with the "File too large" error this test looks for.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again without
  // privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = export_session_file(session, "csv");
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);

  // The checks wait until the limit and the signal handler are restored: a failed ASSERT returns
  // at once and would leave both changed for the tests that follow in this process.
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("内容書き込み失敗: "));
  EXPECT_THAT(failed.error(), ::testing::HasSubstr("File too large"));
  EXPECT_EQ(read_bytes(logs / "big.csv"), "earlier export");
  // The -shm and -wal files are SQLite's own beside a session in WAL mode. The exact list also
  // shows that no temporary file stayed behind.
  EXPECT_EQ(folder_names(logs.path()), (std::vector<std::string>{"big.csv", "big.plxsession", "big.plxsession-shm",
                                                                 "big.plxsession-wal"}));
}

// A comments or session_info that is a view over rows without end would
// stream into the export for ever: it is refused and nothing is written.
TEST_F(ExportTest, AViewInPlaceOfATableIsRefusedAndWritesNothing) {
  for (const std::string table : {"comments", "session_info"}) {
    // A new folder for each table, so that the list of names at the end covers one session only.
    TempFolder folder;
    const fs::path session = folder / "s.plxsession";
    make_runaway_session(session, table);
    // Each format must refuse both tables, so even an export that has no use for a label fails
    // when session_info is a view.
    for (const std::string format : kFormats) {
      auto failed = export_session_file(session, format);
      ASSERT_FALSE(failed) << table << " " << format;
      EXPECT_EQ(failed.error(), "DB オープン失敗: " + table + " is not the table the recorder writes");
    }
    EXPECT_EQ(folder_names(folder.path()),
              (std::vector<std::string>{"s.plxsession", "s.plxsession-shm", "s.plxsession-wal"}))
        << table << ": the session file and its side files only";
  }
}

TEST_F(ExportTest, AMissingSessionFileIsAnOpenFailureAndWritesNothing) {
  auto failed = export_session_file(logs / "gone.plxsession", "csv");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "DB オープン失敗: unable to open database file");
  // The folder stays empty, so opening the session did not create it, as SQLite can do for a
  // missing file, and no export was begun.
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
  // The page's times drop the fraction and show hours only from 3600000 ms on; a negative time
  // shows as 0:00.
  for (const auto& c : html_cases) EXPECT_EQ(html_time(c.ms), c.html) << c.ms;
}

TEST(ExportPieces, EscapesAndHue) {
  EXPECT_EQ(csv_quote(""), "");
  EXPECT_EQ(csv_quote("  "), "  ");
  // A lone carriage return is enough for quotes, while spaces alone are not.
  EXPECT_EQ(csv_quote("a\rb"), "\"a\rb\"");
  EXPECT_EQ(escape_html("<b&\"'>"), "&lt;b&amp;&quot;'&gt;");
  EXPECT_EQ(escape_ass("a\r\n{b}"), "a\\N｛b｝");
  // Commas separate the fields of an ASS event line, so one in a name becomes full-width, as the
  // braces do.
  EXPECT_EQ(ass_name_field("a,b{c}"), "a，b｛c｝");
  // An empty line ends an SRT cue, so empty lines are removed throughout, along with the white
  // space around the text.
  EXPECT_EQ(clean_srt_text("\n\n a\r\n\n\n\nb \n"), "a\nb");
  EXPECT_EQ(service_hue("abc"), 234u);
  EXPECT_EQ(service_hue(""), 0u);
}

// The cap on a read's temporary files follows the file's size: the sort of
// a sound recording far larger than the cap's fixed part spills into
// temporary files and is written whole.
TEST_F(ExportTest, ALargeSoundRecordingIsExportedWhole) {
  const fs::path session = logs / "large.plxsession";
  make_session(session);
  constexpr int kRows = 400000;
  // The offsets are scattered by a multiplier: rows 1 and 2 get 7919 and 15838, and row 127 wraps
  // round to 5710. Both numbers are prime and there are fewer rows than the modulus, so no offset
  // repeats, and the rows are not stored in time order.
  execute(session, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(kRows) +
                       ") INSERT INTO comments (message_id, connection_id, service, sender_id, sender_name, body, "
                       "kind, platform_ts, offset_ms) SELECT 'm' || i, 'c1', 'yt', 'u' || (i % 500), 'n' || (i % 500), "
                       "hex(randomblob(60)), 'Chat', 1700000000, (i * 7919) % 1000003 FROM n");
  // Makes sure the file is large enough for the test to mean something; the bodies alone are
  // 400,000 times 120 hex digits, or 48,000,000 bytes.
  ASSERT_GT(fs::file_size(session), std::uintmax_t{64} * 1024 * 1024);
  auto written = export_session_file(session, "csv");
  ASSERT_TRUE(written) << written.error();
  std::ifstream in(logs / "large.csv", std::ios::binary);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  // Counting lines counts rows here, because none of the generated values contains a line break.
  EXPECT_EQ(lines, kRows + 1) << "the header and every comment";
}

}  // namespace
}  // namespace plx::scribola
