// The page's layout sections of core.json and its NG word list, on real
// files: what reads as nothing, what each save keeps, and what it refuses.
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "plx/app/commands/commands.hpp"
#include "plx/app/settings/settings_files.hpp"
#include "settings_folder.hpp"
#include "written_keys.hpp"

namespace plx::app {
namespace {

namespace ct = plx::core::testing;
using nlohmann::json;
using testing::SettingsFolder;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// "name" stands twice in the order, and "text" has width 0 and is hidden. The tests compare this
// whole value with what comes back, so a save that dropped duplicates, took 0 as unset or skipped
// false entries would show.
const json columns = {{"order", {"name", "text", "name"}}, {"widths", {{"name", 120}, {"text", 0}}},
                      {"visibility", {{"name", true}, {"text", false}}}};

// gtest constructs a new fixture object for each test, so the folder and the host are not carried
// over from one test to the next.
class Sections : public ::testing::Test {
 protected:
  // The body runs after all members are built, so folder.dir() and the executor are usable here.
  // An empty AppState is enough, because these commands work on the settings folder alone.
  Sections() {
    host = std::make_shared<const CommandHost>(CommandHost{AppState{}, folder.dir(), nullptr, context.get_executor()});
  }
  // The sections commands are synchronous: they answer before dispatch returns.
  CommandResult call(const std::string& name, json args = json::object()) {
    // The callback captures this local by reference, so call() suits only commands that answer
    // within dispatch_command. If no answer comes, the optional stays empty and the caller gets
    // the error "no answer".
    std::optional<CommandResult> answer;
    dispatch_command(host, CommandCall{name, std::move(args), [&](CommandResult r) { answer = std::move(r); }, nullptr});
    return answer ? std::move(*answer) : std::unexpected(std::string("no answer"));
  }
  // Renders an expected file as exact text, so comparisons cover layout as well as content. The
  // result is dereferenced unchecked: pass only values that settings_file_text can render.
  static std::string bytes(const json& value) { return *settings_file_text(value); }
  // What was logged as a problem (the dispatcher logs every call at info).
  std::vector<ct::LoggedEvent> problems() {
    std::vector<ct::LoggedEvent> out;
    for (auto& e : log.all()) {
      if (e.level >= plx::log::Level::warn) out.push_back(std::move(e));
    }
    return out;
  }

  // A reference to the recorder that ct::logs() hands out, not one owned by the fixture. The table
  // tests clear it before each case so that a count belongs to that case alone.
  ct::LogRecorder& log = ct::logs();
  SettingsFolder folder;
  boost::asio::io_context context;
  std::shared_ptr<const CommandHost> host;
};

TEST_F(Sections, NoCoreJsonReadsAsNothingAndTheFirstSaveMakesIt) {
  // An unset section answers null, while unset NG words answer an empty array, so the page gets a
  // list in that case.
  for (const char* get : {"get_column_settings", "get_metadata_column_settings", "get_pinned_tabs"})
    EXPECT_EQ(call(get), CommandResult(nullptr)) << get;
  EXPECT_EQ(call("get_ng_words"), CommandResult(json::array()));
  EXPECT_THAT(problems(), IsEmpty());

  ASSERT_EQ(call("save_column_settings", {{"settings", columns}}), CommandResult(nullptr));
  EXPECT_EQ(folder.read("core.json"), bytes({{"columns", columns}}));
  EXPECT_EQ(call("get_column_settings"), CommandResult(columns));
  // The two column layouts live under separate keys, "columns" and "metadata_columns", so saving
  // one must leave the other unset.
  EXPECT_EQ(call("get_metadata_column_settings"), CommandResult(nullptr));
}

TEST_F(Sections, ColumnSettingsReachThePageInTheirDeclaredMemberOrder) {
  ASSERT_EQ(call("save_column_settings", {{"settings", columns}}), CommandResult(nullptr));
  ASSERT_EQ(call("save_metadata_column_settings", {{"settings", columns}}), CommandResult(nullptr));
  for (const char* get : {"get_column_settings", "get_metadata_column_settings"}) {
    auto answer = call(get);
    ASSERT_TRUE(answer.has_value()) << get;
    // Comparing json values can't show member order, because nlohmann::json sorts object keys: it
    // would give order, visibility, widths. The check therefore reads the keys from the answer's
    // written text.
    EXPECT_EQ(testing::written_keys(answer->text()), (std::vector<std::string>{"order", "widths", "visibility"}))
        << get << " gave " << answer->text();
  }
}

TEST_F(Sections, EachSaveReplacesItsOwnKeyAndKeepsEveryOther) {
  // The seed holds two keys that no command here owns, plus an old tab list. The list must be
  // replaced, not merged: "old" is gone afterwards, while the theme and the negative window_x
  // survive both saves.
  folder.write("core.json", bytes({{"theme", "light"}, {"window_x", -1200}, {"pinned_tabs", {"old"}}}));
  ASSERT_EQ(call("save_pinned_tabs", {{"tabs", {"comments", "users", "", "users"}}}), CommandResult(nullptr));
  ASSERT_EQ(call("save_metadata_column_settings", {{"settings", columns}}), CommandResult(nullptr));
  EXPECT_EQ(folder.read("core.json"), bytes({{"theme", "light"},
                                             {"window_x", -1200},
                                             {"pinned_tabs", {"comments", "users", "", "users"}},
                                             {"metadata_columns", columns}}));
  EXPECT_EQ(call("get_pinned_tabs"), CommandResult(json{"comments", "users", "", "users"}));
  EXPECT_EQ(call("get_metadata_column_settings"), CommandResult(columns));
}

TEST_F(Sections, ASectionThatDoesNotReadIsLoggedAndReadsAsNothing) {
  struct Case {
    json file;
    const char* get;
    const char* logged;  // empty: nothing logged
  };
  // In order: a section without "visibility", a fractional width, explicit nulls, and a tab that
  // is a number. A key that is present but null is logged, unlike an absent key. A file whose root
  // is an array has no sections at all and is passed over silently.
  const std::vector<Case> cases = {
      {{{"columns", {{"order", json::array()}, {"widths", json::object()}}}}, "get_column_settings",
       "Failed to parse column settings section of core.json; falling back to defaults"},
      {{{"columns", {{"order", json::array()}, {"widths", {{"a", 120.5}}}, {"visibility", json::object()}}}},
       "get_column_settings", "Failed to parse column settings section of core.json; falling back to defaults"},
      {{{"metadata_columns", nullptr}}, "get_metadata_column_settings",
       "Failed to parse column settings section of core.json; falling back to defaults"},
      {{{"pinned_tabs", nullptr}}, "get_pinned_tabs",
       "Failed to parse 'pinned_tabs' section of core.json; falling back to defaults"},
      {{{"pinned_tabs", {1}}}, "get_pinned_tabs",
       "Failed to parse 'pinned_tabs' section of core.json; falling back to defaults"},
      {json::array(), "get_column_settings", ""},
      {json::array(), "get_pinned_tabs", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.dump());
    folder.write("core.json", bytes(c.file));
    log.clear();
    // The answer is the same null as for an unset section, so only the log tells the two apart.
    EXPECT_EQ(call(c.get), CommandResult(nullptr));
    if (*c.logged == '\0') {
      EXPECT_THAT(problems(), IsEmpty());
    } else {
      EXPECT_THAT(log.with_message(c.logged), SizeIs(1));
    }
  }
}

TEST_F(Sections, AWidthThatIsNoWholeNumberIsRefusedAndNothingIsWritten) {
  // Each width breaks a different rule: a fraction, a negative, 4294967296 (one more than the
  // largest unsigned 32-bit value) and a number in quotes. Zero is allowed, as the shared columns
  // value shows.
  for (const json& width : {json(120.5), json(-1), json(4294967296), json("120")}) {
    json settings = columns;
    settings["widths"]["name"] = width;
    auto answer = call("save_column_settings", {{"settings", settings}});
    ASSERT_FALSE(answer.has_value()) << width;
    EXPECT_THAT(answer.error(), ::testing::StartsWith("invalid args `settings` for command `save_column_settings`"));
  }
  // The arguments are refused before any file is touched, so the folder must still be empty after
  // all four attempts.
  EXPECT_TRUE(folder.names().empty());
}

TEST_F(Sections, ACoreJsonThatCannotBeUsedIsLeftAsItIsAndTheSaveFails) {
  struct Case {
    std::string bytes;
    const char* logged;
  };
  // The first three fail as text: cut off, led by a byte order mark, or not UTF-8, which counts as
  // a read failure and not a parse failure. The last two are valid JSON but not objects, so there
  // is no place for a key.
  const std::vector<Case> cases = {
      {"{\"theme\": \"light\", ", "Failed to parse core.json (corrupted?); falling back to defaults"},
      {"\xEF\xBB\xBF{}", "Failed to parse core.json (corrupted?); falling back to defaults"},
      {"{\"theme\": \"\xFF\"}", "Failed to read core.json; falling back to defaults"},  // not UTF-8
      {"[1, 2]", ""},
      {"\"text\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    folder.write("core.json", c.bytes);
    log.clear();
    EXPECT_EQ(call("get_pinned_tabs"), CommandResult(nullptr));
    // A save changes one key and keeps the rest, so it needs the old content first. Going on from
    // an unreadable file would wipe the user's other settings, hence the refusal and the byte
    // comparison below.
    auto answer = call("save_pinned_tabs", {{"tabs", {"users"}}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error(), ::testing::StartsWith("core.json could not be read; settings not saved"));
    EXPECT_EQ(folder.read("core.json"), c.bytes);
    // An empty text here means only that the log is not checked, whereas in the other tables it
    // demands that no problem was logged.
    if (*c.logged != '\0') {
      EXPECT_THAT(log.with_message(c.logged), SizeIs(2));  // the get and the save
    }
  }
}

TEST_F(Sections, NgWordsOfTheWrongShapeReadAsNone) {
  struct Case {
    std::string bytes;
    const char* logged;  // empty: nothing logged
  };
  // A missing "words" key or an array root is silent; a wrong type under "words", null included,
  // is logged. The unquoted word is not JSON at all, and \xC3 opens a two-byte UTF-8 sequence that
  // the closing quote breaks off.
  const std::vector<Case> cases = {
      {"{}", ""},
      {"[1]", ""},
      {"{\"words\": \"abc\"}", "Failed to parse 'words' in ng-words.json; falling back to empty list"},
      {"{\"words\": [1]}", "Failed to parse 'words' in ng-words.json; falling back to empty list"},
      {"{\"words\": null}", "Failed to parse 'words' in ng-words.json; falling back to empty list"},
      {"words", "Failed to parse ng-words.json (corrupted?); falling back to empty list"},
      {"{\"words\": [\"\xC3\"]}", "Failed to read ng-words.json; falling back to empty list"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    folder.write("ng-words.json", c.bytes);
    log.clear();
    EXPECT_EQ(call("get_ng_words"), CommandResult(json::array()));
    if (*c.logged == '\0') {
      EXPECT_THAT(problems(), IsEmpty());
    } else {
      EXPECT_THAT(log.with_message(c.logged), SizeIs(1));
    }
  }
}

TEST_F(Sections, NgWordsAreSavedAsSentAndOnlyUnderWords) {
  // Unlike core.json, this file is rewritten whole: "note" must be gone after the save.
  folder.write("ng-words.json", R"({"words": ["a"], "note": "x"})");
  const json words = {"spam", "", "spam", "荒らし"};
  ASSERT_EQ(call("save_ng_words", {{"words", words}}), CommandResult(nullptr));
  EXPECT_EQ(folder.read("ng-words.json"), bytes({{"words", words}}));
  EXPECT_EQ(call("get_ng_words"), CommandResult(words));
  ASSERT_EQ(call("save_ng_words", {{"words", json::array()}}), CommandResult(nullptr));
  // Spelled out by hand, not through bytes(), so it pins the layout itself: two-space indent, an
  // empty array on one line and no newline at the end.
  EXPECT_EQ(folder.read("ng-words.json"), "{\n  \"words\": []\n}");
}

TEST_F(Sections, AFailedWriteAnswersItsErrorText) {
  // With the folder gone, core.json reads as absent, which is no error, so the saves get past
  // reading and fail at the write.
  std::filesystem::remove_all(folder.dir());
  struct Case {
    const char* command;
    json args;
    const char* text;
  };
  // The texts end in a colon and a space because the cause that follows is not compared.
  const std::vector<Case> cases = {
      {"save_ng_words", {{"words", {"a"}}}, "Failed to write ng-words.json; NG words not saved: "},
      {"save_pinned_tabs", {{"tabs", {"a"}}}, "Failed to write core.json; settings not saved: "},
      {"save_column_settings", {{"settings", columns}}, "Failed to write core.json; settings not saved: "},
  };
  for (const auto& c : cases) {
    log.clear();
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_THAT(answer.error(), ::testing::StartsWith(c.text));
    EXPECT_THAT(problems(), SizeIs(1)) << c.command;
  }
}

}  // namespace
}  // namespace plx::app
