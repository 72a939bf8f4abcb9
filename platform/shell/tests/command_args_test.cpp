// The page's arguments as both programs read them: what each accessor binds,
// and the rejection text the page sees, byte for byte.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plx/platform/shell/command_args.hpp"

namespace {

using nlohmann::json;
using plx::platform::shell::CommandArgs;

// A small record for the record accessors: one required field and one optional field with a
// limited range, enough to provoke a missing field, a wrong type and an out-of-range number.
struct Source {
  std::string file;
  std::optional<std::uint32_t> line;

  // This name shows up in the rejection text, as in "expected struct Source".
  static constexpr std::string_view json_name = "Source";
  // The order matters as well as the names: a record may also arrive as an array, where ["a.ts",
  // 3] binds "a.ts" to file and 3 to line.
  static constexpr auto json_fields = std::tuple{
      plx::common::field("file", &Source::file),
      plx::common::optional_field("line", &Source::line),
  };
};

// An absent line is written as null instead of being left out, so expected values have to spell
// out {"line", null} too.
json to_json(const Source& s) { return {{"file", s.file}, {"line", s.line ? json(*s.line) : json()}}; }

// One accessor's answer as JSON; a missing optional is null.
using Bound = std::expected<json, std::string>;
using Reader = std::function<Bound(const CommandArgs&, std::string_view key)>;

// Brings an accessor's result into the common Bound form, with the error text passed on unchanged.
template <class T>
Bound bound(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(read.error());
  return json(*read);
}
// Partial ordering prefers this overload when the value is an optional. Two layers are unwrapped:
// a failed read stays an error, while a successful read that found nothing becomes null.
template <class T>
Bound bound(std::expected<std::optional<T>, std::string> read) {
  if (!read) return std::unexpected(read.error());
  return *read ? json(**read) : json();
}

// Each reader wraps one accessor in the same signature, so a single table can hold accessors with
// different return types.
const Reader text = [](const CommandArgs& a, std::string_view k) { return bound(a.text(k)); };
const Reader optional_text = [](const CommandArgs& a, std::string_view k) { return bound(a.optional_text(k)); };
const Reader integer = [](const CommandArgs& a, std::string_view k) { return bound(a.integer(k)); };
const Reader boolean = [](const CommandArgs& a, std::string_view k) { return bound(a.boolean(k)); };
const Reader texts = [](const CommandArgs& a, std::string_view k) { return bound(a.texts(k)); };
const Reader value = [](const CommandArgs& a, std::string_view k) { return bound(a.value(k)); };
const Reader optional_value = [](const CommandArgs& a, std::string_view k) { return bound(a.optional_value(k)); };
// Source has no conversion that nlohmann recognizes, since the to_json above returns its result
// instead of filling a json argument. The record readers therefore unwrap by hand instead of going
// through bound().
const Reader record = [](const CommandArgs& a, std::string_view k) -> Bound {
  auto read = a.record<Source>(k);
  if (!read) return std::unexpected(read.error());
  return to_json(*read);
};
const Reader optional_record = [](const CommandArgs& a, std::string_view k) -> Bound {
  auto read = a.optional_record<Source>(k);
  if (!read) return std::unexpected(read.error());
  return *read ? to_json(**read) : json();
};
const Reader records = [](const CommandArgs& a, std::string_view k) -> Bound {
  auto read = a.records<Source>(k);
  if (!read) return std::unexpected(read.error());
  // Starts as an array so that an empty list would compare as [] and not as null.
  json out = json::array();
  for (const auto& s : *read) out.push_back(to_json(s));
  return out;
};

// The fixed frame around each reason. The command name `run` must match the one the table test
// passes to CommandArgs.
std::string invalid(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `run`: " + std::string(reason);
}
// The key appears twice in the result: for path it is "invalid args `path` for command `run`:
// command run missing required key path".
std::string missing(std::string_view key) { return invalid(key, "command run missing required key " + std::string(key)); }

// One table row: `read` is applied to `body` under `key`, and `expected` holds either the bound
// value or the exact rejection text. `what` only labels a failure.
struct Case {
  const char* what;
  Reader read;
  json body;
  std::string key;
  Bound expected;
};

std::vector<Case> cases() {
  const json source = {{"file", "a.ts"}, {"line", 3}};
  // What a record sent without a line looks like after to_json.
  const json bare_source = {{"file", "a.ts"}, {"line", nullptr}};
  // nlohmann turns a braced list into an object when every element is a pair starting with a
  // string, and into an array otherwise: {{"line", 1}} is an object, {"a.ts", 3} an array. Null
  // and missing are kept apart: `text` rejects each with its own reason, `optional_text` gives
  // null for both, and `value` accepts null but rejects a missing key. The integer rows sit on
  // both sides of the signed limit: INT64_MAX binds, 18446744073709551615 does not fit.
  return {
      {"text", text, {{"path", "a/b.sqlite"}}, "path", json("a/b.sqlite")},
      {"text of another type", text, {{"path", 7}}, "path",
       std::unexpected(invalid("path", "invalid type: integer `7`, expected a string"))},
      {"text null", text, {{"query", nullptr}}, "query",
       std::unexpected(invalid("query", "invalid type: null, expected a string"))},
      {"text missing", text, {{"label", "x"}}, "path", std::unexpected(missing("path"))},
      {"optional text", optional_text, {{"service", "s"}}, "service", json("s")},
      {"optional text null", optional_text, {{"service", nullptr}}, "service", json()},
      {"optional text missing", optional_text, json::object(), "service", json()},
      {"optional text of another type", optional_text, {{"senderId", 5}}, "senderId",
       std::unexpected(invalid("senderId", "invalid type: integer `5`, expected a string"))},
      {"integer", integer, {{"offset", -3}}, "offset", json(-3)},
      {"integer at the signed limit", integer, {{"limit", INT64_MAX}}, "limit", json(INT64_MAX)},
      {"integer beyond the signed range", integer, {{"limit", 18446744073709551615u}}, "limit",
       std::unexpected(invalid("limit", "invalid value: integer `18446744073709551615`, expected i64"))},
      {"integer with a fraction", integer, {{"bucketMs", 1000.5}}, "bucketMs",
       std::unexpected(invalid("bucketMs", "invalid type: floating point `1000.5`, expected i64"))},
      {"integer as text", integer, {{"limit", "10"}}, "limit",
       std::unexpected(invalid("limit", "invalid type: string \"10\", expected i64"))},
      {"integer missing", integer, {{"limit", 10}}, "offset", std::unexpected(missing("offset"))},
      {"boolean", boolean, {{"enabled", true}}, "enabled", json(true)},
      {"boolean as text", boolean, {{"enabled", "yes"}}, "enabled",
       std::unexpected(invalid("enabled", "invalid type: string \"yes\", expected a boolean"))},
      {"boolean null", boolean, {{"enabled", nullptr}}, "enabled",
       std::unexpected(invalid("enabled", "invalid type: null, expected a boolean"))},
      {"texts", texts, {{"words", {"a", "b"}}}, "words", json({"a", "b"})},
      {"texts holding another type", texts, {{"words", {"a", 1}}}, "words",
       std::unexpected(invalid("words", "invalid type: integer `1`, expected a string"))},
      {"texts as one text", texts, {{"tabs", "a"}}, "tabs",
       std::unexpected(invalid("tabs", "invalid type: string \"a\", expected a sequence"))},
      {"value of any type", value, {{"data", {{"a", 1}}}}, "data", json({{"a", 1}})},
      {"value null is a value", value, {{"data", nullptr}}, "data", json()},
      {"value missing", value, json::object(), "data", std::unexpected(missing("data"))},
      {"optional value", optional_value, {{"extra", {1, 2}}}, "extra", json({1, 2})},
      {"optional value missing", optional_value, json::object(), "extra", json()},
      {"record", record, {{"source", source}}, "source", source},
      {"record as an array", record, {{"source", {"a.ts", 3}}}, "source", source},
      {"record without a required field", record, {{"source", {{"line", 1}}}}, "source",
       std::unexpected(invalid("source", "missing field `file`"))},
      {"record of another type", record, {{"source", "x"}}, "source",
       std::unexpected(invalid("source", "invalid type: string \"x\", expected struct Source"))},
      {"record with a field out of range", record, {{"source", {{"file", "a.ts"}, {"line", -1}}}}, "source",
       std::unexpected(invalid("source", "invalid value: integer `-1`, expected u32"))},
      {"optional record", optional_record, {{"source", {{"file", "a.ts"}}}}, "source", bare_source},
      {"optional record null", optional_record, {{"source", nullptr}}, "source", json()},
      {"records", records, {{"sources", {source, {"a.ts", 3}}}}, "sources", json({source, source})},
      {"records with a long array", records, {{"sources", {{"a.ts", 3, "x"}}}}, "sources",
       std::unexpected(invalid("sources", "invalid length 3, expected fewer elements in array"))},
      // A body that is no object holds no key at all.
      {"body an array", text, json::array({"path"}), "path", std::unexpected(missing("path"))},
      {"body null", integer, json(), "offset", std::unexpected(missing("offset"))},
      {"body null, optional", optional_text, json(), "query", json()},
  };
}

// Runs the whole table; EXPECT lets the remaining rows run after a mismatch, and the label and
// body in the message identify the row.
TEST(CommandArgs, EachAccessorBindsItsTypeOrGivesThePagesRejectionText) {
  for (const auto& c : cases()) {
    const CommandArgs args("run", c.body);
    // std::expected compares the state as well as the content, so a rejection never equals a bound
    // string with the same text. Numbers inside json compare by value, so a line read as unsigned
    // 3 matches the signed literal 3.
    EXPECT_EQ(c.read(args, c.key), c.expected) << c.what << ": " << c.body;
  }
}

// Uses a command name other than `run`, which shows that the rejection text takes its name from
// the constructor.
TEST(CommandArgs, OwnsItsBodyAndNamesItsCommand) {
  auto make = [] {
    // This local is gone once the lambda returns. If CommandArgs merely referred to it, the reads
    // below would touch a destroyed object.
    json body = {{"path", "kept"}};
    return CommandArgs("rename_session", std::move(body));
  };
  const CommandArgs args = make();
  EXPECT_EQ(args.command(), "rename_session");
  EXPECT_EQ(args.text("path"), "kept");
  // The same frame is available for a reason the caller supplies, so a check made after binding
  // can reject in the same form as the accessors.
  EXPECT_EQ(args.invalid("label", "too long"), "invalid args `label` for command `rename_session`: too long");
}

}  // namespace
