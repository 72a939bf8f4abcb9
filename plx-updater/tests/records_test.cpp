/*
 * Checks the four readers that turn a registry's JSON bodies into records, each with a table of
 * cases. A case is built by reads() or fails(), and expect_cases() runs the table through one
 * reader. A body that reads must give the expected JSON when written back, which shows the values,
 * the defaults and the field order at once. A body that fails must give the exact error text, with
 * its line and column, so a change in how far the reader has got when it reports also shows up.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "plx/updater/records.hpp"

namespace plx::updater {
namespace {

// A response body and what must come of it: the record written back compact, in field
// order (as the host hands it on), or the reader's whole error text.
struct Case {
  // Shown with a failed check through SCOPED_TRACE, so it should tell the cases of one table
  // apart.
  std::string name;
  std::string body;
  std::string written{};
  // Empty means that the body must be read; expect_cases() picks its branch by this field alone.
  std::string error{};
};

// Fills the fields by position, as fails() does, so both depend on the declaration order in Case.
Case reads(std::string name, std::string body, std::string written) {
  return {std::move(name), std::move(body), std::move(written), {}};
}
Case fails(std::string name, std::string body, std::string error) {
  return {std::move(name), std::move(body), {}, std::move(error)};
}

// A template because each reader returns another record type; what they share is a result with
// has_value() and an error with a `text`. A failed ASSERT returns from this function, so the
// remaining cases of that table are not run, while a failed EXPECT lets them go on.
template <class Read>
void expect_cases(Read read, std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = read(c.body);
    if (c.error.empty()) {
      // Must stop here on failure, since the record is dereferenced next; the reader's error is
      // printed to show why the body was refused.
      ASSERT_TRUE(record.has_value()) << record.error().text;
      auto text = common::to_json_text(*record);
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, c.written);
    } else {
      // The message is built only if the check fails, and then a record does exist to be written
      // out.
      ASSERT_FALSE(record.has_value()) << "read: " << *common::to_json_text(*record);
      // Compares the whole text, so a right message with a wrong column fails too.
      EXPECT_EQ(record.error().text, c.error);
    }
  }
}

// An absent or null fileSize is left out when written, whereas 0 is a value and stays. The other
// five keys must be present and hold strings. The number cases mark the borders of u64:
// 18446744073709551615 is read, while one more no longer fits an integer and is reported as a
// floating point number. 5.0 and 5e2 are refused as well, although their values are whole.
TEST(PlxUpdateInfoReader, FileSizeIsTheOnlyFieldThatMayBeAbsent) {
  // Compact and in field order, so it serves both as a body and as the expected output. It is 100
  // characters long: with " {}" appended, the second value starts at column 102, where the
  // trailing characters are reported.
  const std::string all =
      R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":10,"sha256":"AB","uploadedAt":"t"})";
  // Columns count from 1, and their place depends on the error. A wrong number, string or null is
  // reported at its last character: fileSize starts at column 67 here, so -1 gives 68 and 1.5
  // gives 69. A missing field is reported at the closing brace of its object, 15 for
  // {"sha256":"AB"}. A repeated key is reported at the colon after it: the second "version" ends
  // at column 28, so the error says 29. An unknown key's value is skipped but still has to be
  // well-formed.
  const Case cases[] = {
      reads("all six keys, written in field order", all, all),
      reads("keys in any order, whitespace around everything",
            " \t\r\n{ \"uploadedAt\" : \"t\", \"sha256\":\"AB\",\"fileSize\":10,\"fileName\":\"p.zip\","
            "\"channel\":\"beta\",\"version\":\"0.9.0\" } \n\r\t ",
            all),
      reads("without fileSize: left out when written",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","sha256":"AB","uploadedAt":"t"})",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","sha256":"AB","uploadedAt":"t"})"),
      reads("null fileSize is absent",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":null,"sha256":"AB","uploadedAt":"t"})",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","sha256":"AB","uploadedAt":"t"})"),
      reads("fileSize 0 is kept",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":0,"sha256":"AB","uploadedAt":"t"})",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":0,"sha256":"AB","uploadedAt":"t"})"),
      reads("the largest count",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":18446744073709551615,"sha256":"AB","uploadedAt":"t"})",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":18446744073709551615,"sha256":"AB","uploadedAt":"t"})"),
      reads("unknown keys of every kind are passed over",
            R"({"x":{"version":1},"version":"0.9.0","y":[1,[2]],"channel":"beta","z":null,"fileName":"p.zip",)"
            R"("sha256":"AB","w":-1.5e3,"uploadedAt":"t","v":true})",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","sha256":"AB","uploadedAt":"t"})"),
      fails("fileSize one above the largest count",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":18446744073709551616,"sha256":"AB","uploadedAt":"t"})",
            "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 86"),
      fails("negative fileSize",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":-1,"sha256":"AB","uploadedAt":"t"})",
            "invalid value: integer `-1`, expected u64 at line 1 column 68"),
      fails("fractional fileSize",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":1.5,"sha256":"AB","uploadedAt":"t"})",
            "invalid type: floating point `1.5`, expected u64 at line 1 column 69"),
      fails("fileSize with a decimal point",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":5.0,"sha256":"AB","uploadedAt":"t"})",
            "invalid type: floating point `5.0`, expected u64 at line 1 column 69"),
      fails("fileSize with an exponent",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":5e2,"sha256":"AB","uploadedAt":"t"})",
            "invalid type: floating point `500.0`, expected u64 at line 1 column 69"),
      fails("fileSize as text",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":"10","sha256":"AB","uploadedAt":"t"})",
            R"(invalid type: string "10", expected u64 at line 1 column 70)"),
      fails("uploadedAt as a number",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","sha256":"AB","uploadedAt":1700000000})",
            "invalid type: integer `1700000000`, expected a string at line 1 column 92"),
      fails("null version",
            R"({"version":null,"channel":"beta","fileName":"p.zip","sha256":"AB","uploadedAt":"t"})",
            "invalid type: null, expected a string at line 1 column 15"),
      fails("missing sha256",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","uploadedAt":"t"})",
            "missing field `sha256` at line 1 column 72"),
      fails("the first missing key in field order is named",
            R"({"sha256":"AB"})", "missing field `version` at line 1 column 15"),
      fails("a key differing in case is another key",
            R"({"version":"0.9.0","channel":"beta","FileName":"p.zip","sha256":"AB","uploadedAt":"t"})",
            "missing field `fileName` at line 1 column 86"),
      fails("a repeated key, even with the same value",
            R"({"version":"0.9.0","version":"0.9.0","channel":"beta","fileName":"p.zip","sha256":"AB","uploadedAt":"t"})",
            "duplicate field `version` at line 1 column 29"),
      fails("a repeated optional key",
            R"({"version":"0.9.0","channel":"beta","fileName":"p.zip","fileSize":null,"fileSize":null,"sha256":"AB","uploadedAt":"t"})",
            "duplicate field `fileSize` at line 1 column 82"),
      fails("a string instead of the object", R"("0.9.0")",
            R"(invalid type: string "0.9.0", expected struct PlxUpdateInfo at line 1 column 7)"),
      fails("null instead of the object", "null",
            "invalid type: null, expected struct PlxUpdateInfo at line 1 column 4"),
      fails("a second value after the body", all + " {}", "trailing characters at line 1 column 102"),
      fails("an unknown key whose value is not well-formed",
            "{\"version\":\"0.9.0\",\"x\":[1,}", "expected value at line 1 column 27"),
  };
  expect_cases(read_plx_update_info, cases);
}

// Unlike the update record, this one writes its absent optional fields as null, and so does a
// blocked version without a reason. An empty blocked_versions list is fine, but the key itself may
// be neither missing nor null.
TEST(CoreConstraintInfoReader, ChannelAndBlockedVersionsAreRequired) {
  // Faults inside a list item are reported at the item: the blocked version without its version
  // fails at column 52, its own closing brace, not at the end of the body. An object where a
  // string belongs is reported at its opening brace, column 33 for min_version, because it is
  // refused before its content is read.
  const Case cases[] = {
      reads("only channel and an empty list", R"({"channel":"beta","blocked_versions":[]})",
            R"({"channel":"beta","latest":null,"latest_sha256":null,"latest_file_size":null,"min_version":null,)"
            R"("blocked_versions":[]})"),
      reads("every field; a blocked version without reason",
            R"({"channel":"beta","latest":"0.9.0","latest_sha256":"ab","latest_file_size":7,"min_version":"0.8.0",)"
            R"("blocked_versions":[{"version":"0.8.3","reason":"crash"},{"version":"0.8.4"}]})",
            R"({"channel":"beta","latest":"0.9.0","latest_sha256":"ab","latest_file_size":7,"min_version":"0.8.0",)"
            R"("blocked_versions":[{"version":"0.8.3","reason":"crash"},{"version":"0.8.4","reason":null}]})"),
      reads("null optional fields are absent",
            R"({"channel":"beta","latest":null,"latest_sha256":null,"latest_file_size":null,"min_version":null,)"
            R"("blocked_versions":[{"version":"0.8.3","reason":null}]})",
            R"({"channel":"beta","latest":null,"latest_sha256":null,"latest_file_size":null,"min_version":null,)"
            R"("blocked_versions":[{"version":"0.8.3","reason":null}]})"),
      fails("without blocked_versions", R"({"channel":"beta"})",
            "missing field `blocked_versions` at line 1 column 18"),
      fails("null blocked_versions", R"({"channel":"beta","blocked_versions":null})",
            "invalid type: null, expected a sequence at line 1 column 41"),
      fails("without channel", R"({"blocked_versions":[]})", "missing field `channel` at line 1 column 23"),
      fails("a blocked version without its version", R"({"channel":"beta","blocked_versions":[{"reason":"r"}]})",
            "missing field `version` at line 1 column 52"),
      fails("a blocked version given as text", R"({"channel":"beta","blocked_versions":["0.8.3"]})",
            R"(invalid type: string "0.8.3", expected struct CoreBlockedVersion at line 1 column 45)"),
      fails("min_version as an object of channels",
            R"({"channel":"beta","min_version":{"beta":"0.8.0"},"blocked_versions":[]})",
            "invalid type: map, expected a string at line 1 column 33"),
  };
  expect_cases(read_core_constraint_info, cases);
}

// Two kinds of leniency are kept apart here. min_version is optional, so null counts as absent.
// download_count and blocked_versions have defaults, 0 and an empty list, which stand in for a
// missing key only; null there is an error. A bad item yields an error for the whole list, never a
// shorter list.
TEST(PluginListReader, DefaultsApplyOnlyToMissingKeysAndOneBadItemFailsTheList) {
  // Holds just the four required keys. It is also used without brackets, as the object given in
  // place of a list.
  const std::string minimal = R"({"id":"p","name":"P","description":"d","channels":{}})";
  // The same item written back: the three channels appear as null although the body named none,
  // and the defaults are spelled out.
  const std::string minimal_written =
      R"({"id":"p","name":"P","description":"d","channels":{"stable":null,"beta":null,"alpha":null},)"
      R"("download_count":0,"min_version":null,"blocked_versions":[]})";
  // An empty min_version object differs from an absent one: it is written with three null
  // channels, the absent one as plain null. For the second of two items the column goes on
  // counting through the body: "[" and the first item take 54 characters, the comma one and the
  // faulty item 35, so the missing description is reported at 90. The largest u64 is used for
  // download_count to show that it survives reading and writing without rounding.
  const Case cases[] = {
      reads("an empty list", " [ ] ", "[]"),
      reads("only the required keys: defaults, absent minimum, channels written as null",
            "[" + minimal + "]", "[" + minimal_written + "]"),
      reads("every field",
            R"([{"id":"p","name":"P","description":"d","channels":{"stable":"1.0.0","beta":"1.1.0","alpha":"1.2.0"},)"
            R"("download_count":18446744073709551615,"min_version":{"stable":"0.9.0"},)"
            R"("blocked_versions":[{"version":"1.0.1","channel":"beta","reason":"r"},{"version":"1.0.2","channel":"stable"}]}])",
            R"([{"id":"p","name":"P","description":"d","channels":{"stable":"1.0.0","beta":"1.1.0","alpha":"1.2.0"},)"
            R"("download_count":18446744073709551615,"min_version":{"stable":"0.9.0","beta":null,"alpha":null},)"
            R"("blocked_versions":[{"version":"1.0.1","channel":"beta","reason":"r"},)"
            R"({"version":"1.0.2","channel":"stable","reason":null}]}])"),
      reads("null minimum is absent, an empty minimum is present",
            R"([{"id":"a","name":"A","description":"d","channels":{"beta":null},"min_version":null},)"
            R"({"id":"b","name":"B","description":"d","channels":{},"min_version":{}}])",
            R"([{"id":"a","name":"A","description":"d","channels":{"stable":null,"beta":null,"alpha":null},)"
            R"("download_count":0,"min_version":null,"blocked_versions":[]},)"
            R"({"id":"b","name":"B","description":"d","channels":{"stable":null,"beta":null,"alpha":null},)"
            R"("download_count":0,"min_version":{"stable":null,"beta":null,"alpha":null},"blocked_versions":[]}])"),
      fails("one item without description",
            "[" + minimal + R"(,{"id":"q","name":"Q","channels":{}}])",
            "missing field `description` at line 1 column 90"),
      fails("missing channels", R"([{"id":"p","name":"P","description":"d"}])",
            "missing field `channels` at line 1 column 40"),
      fails("null channels", R"([{"id":"p","name":"P","description":"d","channels":null}])",
            "invalid type: null, expected struct PluginChannels at line 1 column 55"),
      fails("null download_count is no default",
            R"([{"id":"p","name":"P","description":"d","channels":{},"download_count":null}])",
            "invalid type: null, expected u64 at line 1 column 75"),
      fails("negative download_count",
            R"([{"id":"p","name":"P","description":"d","channels":{},"download_count":-3}])",
            "invalid value: integer `-3`, expected u64 at line 1 column 73"),
      fails("null blocked_versions is no default",
            R"([{"id":"p","name":"P","description":"d","channels":{},"blocked_versions":null}])",
            "invalid type: null, expected a sequence at line 1 column 77"),
      fails("a blocked version without its channel",
            R"([{"id":"p","name":"P","description":"d","channels":{},"blocked_versions":[{"version":"1.0.0"}]}])",
            "missing field `channel` at line 1 column 93"),
      fails("a channel given as a number", R"([{"id":"p","name":"P","description":"d","channels":{"stable":1}}])",
            "invalid type: integer `1`, expected a string at line 1 column 62"),
      fails("min_version given as text",
            R"([{"id":"p","name":"P","description":"d","channels":{},"min_version":"1.0.0"}])",
            R"(invalid type: string "1.0.0", expected struct PluginMinVersion at line 1 column 75)"),
      fails("a repeated channel", R"([{"id":"p","name":"P","description":"d","channels":{"beta":"1","beta":"1"}}])",
            "duplicate field `beta` at line 1 column 70"),
      fails("an object instead of the list", minimal,
            "invalid type: map, expected a sequence at line 1 column 1"),
      fails("a second list after the body", "[] []", "trailing characters at line 1 column 4"),
  };
  expect_cases(read_plugin_list, cases);
}

// A missing description is written as null, the same as one given as null. The two flags of a
// package follow the rule for defaults instead: when missing, isPublic becomes true and isDeleted
// false, but null is refused, and so is 0 in place of false.
TEST(PluginDetailReader, DescriptionMayBeLeftOutAndPackagesDefaultToPublic) {
  // The case with both flags given uses the opposite of each default, so a reader that ignored the
  // keys would fail it. Key names must match in case: "filename" is passed over as an unknown key,
  // and the error is then about the missing `fileName`, at the closing brace of that package.
  const Case cases[] = {
      reads("without description; a package without its flags is public and not deleted",
            R"({"id":"p","name":"P","versions":[{"version":"1.0.0","channel":"stable","fileName":"p.zip","sha256":"ab"}]})",
            R"({"id":"p","name":"P","description":null,"versions":[{"version":"1.0.0","channel":"stable",)"
            R"("fileName":"p.zip","sha256":"ab","isPublic":true,"isDeleted":false}]})"),
      reads("flags given",
            R"({"id":"p","name":"P","description":"d","versions":[{"version":"1.0.0","channel":"beta",)"
            R"("fileName":"p.zip","sha256":"ab","isPublic":false,"isDeleted":true}]})",
            R"({"id":"p","name":"P","description":"d","versions":[{"version":"1.0.0","channel":"beta",)"
            R"("fileName":"p.zip","sha256":"ab","isPublic":false,"isDeleted":true}]})"),
      reads("no packages", R"({"id":"p","name":"P","description":null,"versions":[]})",
            R"({"id":"p","name":"P","description":null,"versions":[]})"),
      fails("without versions", R"({"id":"p","name":"P"})", "missing field `versions` at line 1 column 21"),
      fails("null isPublic",
            R"({"id":"p","name":"P","versions":[{"version":"1","channel":"c","fileName":"f","sha256":"s","isPublic":null}]})",
            "invalid type: null, expected a boolean at line 1 column 105"),
      fails("isDeleted as a number",
            R"({"id":"p","name":"P","versions":[{"version":"1","channel":"c","fileName":"f","sha256":"s","isDeleted":0}]})",
            "invalid type: integer `0`, expected a boolean at line 1 column 103"),
      fails("a package without sha256",
            R"({"id":"p","name":"P","versions":[{"version":"1","channel":"c","fileName":"f"}]})",
            "missing field `sha256` at line 1 column 77"),
      fails("a package key differing in case",
            R"({"id":"p","name":"P","versions":[{"version":"1","channel":"c","filename":"f","sha256":"s"}]})",
            "missing field `fileName` at line 1 column 90"),
  };
  expect_cases(read_plugin_detail, cases);
}

}  // namespace
}  // namespace plx::updater
