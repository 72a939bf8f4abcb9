// The record framework, exercised through a few small records declared here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "plx/common/codec.hpp"

namespace pc = plx::common;
using nlohmann::json;

namespace {

// Both fields are required, so an object without one of them is an error, and so is an array of
// fewer than two elements.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;

  static constexpr std::string_view json_name = "Point";
  static constexpr auto json_fields = std::tuple{pc::field("x", &Point::x), pc::field("y", &Point::y)};
};

struct Sample {
  std::string name;
  std::optional<std::string> nick;  // left out when absent
  std::optional<std::string> note;  // written as null when absent
  std::uint32_t count = 0;          // 7 when missing
  Point origin;
  std::vector<Point> path;
  std::map<std::string, std::int64_t> scores;
  json extra;

  static constexpr std::string_view json_name = "Sample";
  // The tuple order is both the key order of written text and the element order of the array form,
  // so moving an entry changes the expected literals. The reading default of count is 7 while its
  // member initializer is 0, which tells a field filled by the codec from one that was merely
  // default-constructed.
  static constexpr auto json_fields = std::tuple{
      pc::field("name", &Sample::name),
      pc::optional_field("nick", &Sample::nick),
      pc::field("note", &Sample::note),
      pc::defaulted_field("count", &Sample::count, [] { return std::uint32_t{7}; }),
      pc::defaulted_field("origin", &Sample::origin),
      pc::defaulted_field("path", &Sample::path).omit_when_empty(),
      pc::defaulted_field("scores", &Sample::scores).omit_when_empty(),
      pc::defaulted_field("extra", &Sample::extra),
  };
};

// A unit variant, a struct variant and a newtype variant holding another union that
// shares the object.
struct Plain {};
struct Wipe {};
struct Ban {
  std::string user;
  std::uint64_t seconds = 0;
  static constexpr std::string_view json_name = "Ban";
  static constexpr auto json_fields = std::tuple{pc::field("user", &Ban::user), pc::field("seconds", &Ban::seconds)};
};
// The entries of json_variants match the alternatives by position: "ban" is Ban at index 0, "wipe"
// is Wipe at index 1. The second argument of struct_variant is the name that errors show, as in
// "struct variant Action::Ban".
struct Action : std::variant<Ban, Wipe> {
  using variant::variant;
  static constexpr std::string_view json_name = "Action";
  static constexpr std::string_view json_tag = "action";
  static constexpr std::array json_variants = {pc::struct_variant("ban", "Ban"), pc::unit_variant("wipe")};
};
// Point and Action read their members from the object that also carries the kind tag. A Ban inside
// a Kind has kind, action, user and seconds side by side, so the two tags need different names.
struct Kind : std::variant<Plain, Point, Action> {
  using variant::variant;
  static constexpr std::string_view json_name = "Kind";
  static constexpr std::string_view json_tag = "kind";
  static constexpr std::array json_variants = {pc::unit_variant("plain"), pc::newtype_variant("point"),
                                               pc::newtype_variant("moderation")};
};

// On reading, rest receives the members that input_type does not claim. On writing, its keys are
// merged into the record's own object, so an array there is an error.
struct Input {
  std::string input_type;
  json rest;
  static constexpr std::string_view json_name = "Input";
  static constexpr auto json_fields = std::tuple{pc::field("input_type", &Input::input_type),
                                                 pc::flattened(&Input::rest)};
};

// A record nested in itself through a list, for depth checks.
struct Tree {
  // A vector may be declared with an element type that is still incomplete, which makes this
  // recursion possible. The default lets a Tree leave out its kids.
  std::vector<Tree> kids;
  static constexpr std::string_view json_name = "Tree";
  static constexpr auto json_fields = std::tuple{pc::defaulted_field("kids", &Tree::kids)};
};

// A record with a secret-named member, for the log texts of its errors.
struct Login {
  // Because the member is an integer, a string given for it is refused, and the error quotes that
  // string. The log text test depends on this.
  std::uint32_t password = 0;
  static constexpr std::string_view json_name = "Login";
  static constexpr auto json_fields = std::tuple{pc::field("password", &Login::password)};
};

enum class Role : std::uint8_t { Streamer, Moderator };

}  // namespace

// The specialization must stand in a namespace that encloses plx::common, so the unnamed namespace
// is closed before it and opened again after it. The texts follow the enumerator values: index 0
// is Streamer, index 1 is Moderator.
template <>
struct pc::EnumTraits<Role> {
  static constexpr std::string_view name = "Role";
  static constexpr std::array<std::string_view, 2> texts = {"streamer", "moderator"};
};

namespace {

// Reads T directly from the text, so errors carry a line and column. Success comes back as "ok",
// which lets one table column hold both outcomes.
template <class T>
std::string text_error(std::string_view text) {
  auto r = pc::from_json_text<T>(text);
  return r ? std::string("ok") : r.error().text;
}

// Parses the text into a JSON value first and reads T from that, so errors of the record carry no
// position. A text that does not parse gets the prefix "bad fixture: " to keep it apart from
// those; the array table expects this for [1,2,].
template <class T>
std::string value_error(std::string_view text) {
  auto v = pc::json_value_from_text(text);
  if (!v) return "bad fixture: " + v.error().text;
  auto r = pc::from_json_value<T>(*v);
  return r ? std::string("ok") : r.error().text;
}

std::string text_of(const json& v) { return pc::json_value_to_text(v); }

// ---------------------------------------------------------------------------------------
struct IntCase {
  std::string_view text;
  std::string_view u32, i32, u64, i64;
};

TEST(IntegerWidths, RangesAndKindsOnBothReadPaths) {
  // The rows sit on both sides of the range limits. 4294967295 is the u32 maximum and one more is
  // a value error. 18446744073709551616 is one past the u64 maximum, fits no integer form and is
  // held as floating point, so it gives a type error instead. So do -0, 1.0 and 1e3, although
  // their values are whole.
  const IntCase cases[] = {
      {"0", "ok", "ok", "ok", "ok"},
      {"4294967295", "ok", "invalid value: integer `4294967295`, expected i32", "ok", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected i32", "ok", "ok"},
      {"-1", "invalid value: integer `-1`, expected u32", "ok", "invalid value: integer `-1`, expected u64", "ok"},
      {"-2147483648", "invalid value: integer `-2147483648`, expected u32", "ok",
       "invalid value: integer `-2147483648`, expected u64", "ok"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected i32", "invalid value: integer `-2147483649`, expected u64", "ok"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32",
       "invalid value: integer `18446744073709551615`, expected i32", "ok",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u32",
       "invalid type: floating point `18446744073709551616.0`, expected i32",
       "invalid type: floating point `18446744073709551616.0`, expected u64",
       "invalid type: floating point `18446744073709551616.0`, expected i64"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32",
       "invalid value: integer `-9223372036854775808`, expected i32",
       "invalid value: integer `-9223372036854775808`, expected u64", "ok"},
      {"1.0", "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected i32",
       "invalid type: floating point `1.0`, expected u64", "invalid type: floating point `1.0`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32",
       "invalid type: floating point `1000.0`, expected i32", "invalid type: floating point `1000.0`, expected u64",
       "invalid type: floating point `1000.0`, expected i64"},
      {"-0", "invalid type: floating point `-0.0`, expected u32", "invalid type: floating point `-0.0`, expected i32",
       "invalid type: floating point `-0.0`, expected u64", "invalid type: floating point `-0.0`, expected i64"},
      {"\"5\"", "invalid type: string \"5\", expected u32", "invalid type: string \"5\", expected i32",
       "invalid type: string \"5\", expected u64", "invalid type: string \"5\", expected i64"},
      {"null", "invalid type: null, expected u32", "invalid type: null, expected i32", "invalid type: null, expected u64",
       "invalid type: null, expected i64"},
      {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i32",
       "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_error<std::uint32_t>(c.text), c.u32);
    EXPECT_EQ(value_error<std::int32_t>(c.text), c.i32);
    EXPECT_EQ(value_error<std::uint64_t>(c.text), c.u64);
    EXPECT_EQ(value_error<std::int64_t>(c.text), c.i64);
    // Text errors are the same, with the position of the end of the value.
    const auto suffix = [&](std::string_view e) {
      // Each row is one token starting at column 1, so its length is the column where it ends: "5"
      // with its quotes ends at column 3.
      return e == "ok" ? std::string(e) : fmt::format("{} at line 1 column {}", e, c.text.size());
    };
    EXPECT_EQ(text_error<std::uint32_t>(c.text), suffix(c.u32));
    EXPECT_EQ(text_error<std::int64_t>(c.text), suffix(c.i64));
  }
}

// The JSON library stores a positive int as signed, and is_number_unsigned is true only for its
// unsigned form. The reader must therefore judge the value and not the storage: a signed 5 reads
// as u32, a signed -5 is refused.
TEST(IntegerWidths, ValuesBuiltInCodeReadBack) {
  // A payload built by hand holds positive numbers as signed integers.
  EXPECT_EQ(pc::from_json_value<std::uint32_t>(json(5)).value(), 5U);
  EXPECT_FALSE(pc::from_json_value<std::uint32_t>(json(-5)));
  // Written values keep non-negative integers unsigned.
  EXPECT_TRUE(pc::to_json_value(std::int32_t{5})->is_number_unsigned());
  EXPECT_TRUE(pc::to_json_value(std::int32_t{-5})->is_number_integer());
}

// ---------------------------------------------------------------------------------------
TEST(RecordWriting, TextKeepsDeclaredOrderValueSortsKeys) {
  Sample s;
  s.name = "n";
  s.count = 3;
  s.origin = {1, -2};
  // "b" is given first, but std::map orders by key, so both outputs show a before b. The library's
  // default object type sorts the keys of extra in the same way.
  s.scores = {{"b", 2}, {"a", -1}};
  s.extra = json::object({{"z", 1}, {"k", nullptr}});
  EXPECT_EQ(pc::to_json_text(s).value(),
            R"({"name":"n","note":null,"count":3,"origin":{"x":1,"y":-2},"scores":{"a":-1,"b":2},"extra":{"k":null,"z":1}})");
  EXPECT_EQ(text_of(pc::to_json_value(s).value()),
            R"({"count":3,"extra":{"k":null,"z":1},"name":"n","note":null,"origin":{"x":1,"y":-2},"scores":{"a":-1,"b":2}})");
}

TEST(RecordWriting, AbsentAndEmptyRules) {
  // Writing does not apply the reading default, so count appears as its initializer 0 and not as
  // 7. The empty scores are left out through omit_when_empty; extra has no such rule and shows as
  // null.
  Sample s;
  s.name = "n";
  s.nick = "";  // present though empty: kept
  s.note = "x";
  s.path = {{1, 2}};
  EXPECT_EQ(pc::to_json_text(s).value(),
            R"({"name":"n","nick":"","note":"x","count":0,"origin":{"x":0,"y":0},"path":[{"x":1,"y":2}],"extra":null})");
}

TEST(RecordReading, RoundTripThroughEveryPath) {
  // The origin is in array form and path mixes both forms, so nested records are read by position
  // and by name in one pass: [4,5] gives x 4 and y 5.
  const std::string text =
      R"({"name":"n","nick":"k","note":null,"count":3,"origin":[4,5],"path":[{"x":1,"y":2},[3,4]],)"
      R"("scores":{"a":1},"extra":{"deep":[1,{"x":null}]}})";
  auto from_text = pc::from_json_text<Sample>(text);
  ASSERT_TRUE(from_text) << from_text.error().text;
  auto from_value = pc::from_json_value<Sample>(pc::json_value_from_text(text).value());
  ASSERT_TRUE(from_value) << from_value.error().text;
  for (const Sample* s : {&*from_text, &*from_value}) {
    EXPECT_EQ(s->nick, "k");
    EXPECT_EQ(s->note, std::nullopt);
    EXPECT_EQ(s->origin, (Point{4, 5}));
    EXPECT_EQ(s->path, (std::vector<Point>{{1, 2}, {3, 4}}));
    EXPECT_EQ(s->extra, json::parse(R"({"deep":[1,{"x":null}]})"));
  }
  // Writing turns the array-form points into objects, so the second read takes a different text
  // and must still give the same record. Sample has no equality operator, hence the comparison of
  // JSON values.
  auto again = pc::from_json_text<Sample>(pc::to_json_text(*from_text).value());
  ASSERT_TRUE(again);
  EXPECT_EQ(pc::to_json_value(*again).value(), pc::to_json_value(*from_text).value());
}

TEST(RecordReading, MissingUnknownAndDefaultedKeys) {
  struct Case {
    std::string_view text, error;
  };
  // The column is where the problem becomes known. In {"name":"n","origin":{"x":1}} the missing y
  // is noticed at the inner closing brace, column 28; in {} the missing name is noticed at column
  // 2.
  const Case cases[] = {
      {R"({})", "missing field `name` at line 1 column 2"},
      // An unknown key with odd values is skipped; defaults fill the rest.
      {R"({"zz":[[],{"a":[null,{"b":"\u0000"}]}],"name":"n","Name":1})", "ok"},
      // Keys are compared exactly, after their escapes are undone.
      {R"({"n\u0061me":"n"})", "ok"},
      {R"({"NAME":"n"})", "missing field `name` at line 1 column 12"},
      // Null for a defaulted field that is no optional is an error, not the default.
      {R"({"name":"n","count":null})", "invalid type: null, expected u32 at line 1 column 24"},
      {R"({"name":"n","path":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"n","origin":{"x":1}})", "missing field `y` at line 1 column 28"},
      {R"("Sample")", "invalid type: string \"Sample\", expected struct Sample at line 1 column 8"},
      {R"({"name":"n"} x)", "trailing characters at line 1 column 14"},
      // The value of an unknown key must still be well-formed.
      {R"({"zz":[1,}],"name":"n"})", "expected value at line 1 column 10"},
      {R"({"zz":[1}],"name":"n"})", "expected `,` or `]` at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_error<Sample>(c.text), c.error);
  }
  auto s = pc::from_json_text<Sample>(R"({"name":"n"})").value();
  EXPECT_EQ(s.count, 7U);
  EXPECT_TRUE(s.extra.is_null());
  EXPECT_FALSE(s.nick.has_value());
}

TEST(RecordReading, ValuePathReportsTheFirstBadMemberInKeyOrder) {
  // "count" sorts before "name" although it is declared after it.
  EXPECT_EQ(value_error<Sample>(R"({"name":1,"count":"x"})"), "invalid type: string \"x\", expected u32");
  // A bad member is reported before missing fields are, so note wins over the absent name. With a
  // valid null in note, the next line gets as far as the missing name.
  EXPECT_EQ(value_error<Sample>(R"({"note":1})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(value_error<Sample>(R"({"note":null})"), "missing field `name`");
}

// The text reader refuses a repeated known key before it reads the value: column 29 is the colon
// after the second name.
TEST(RecordReading, DuplicateKeysOnEachPath) {
  const std::string_view text = R"({"name":"a","count":1,"name":"b"})";
  EXPECT_EQ(text_error<Sample>(text), "duplicate field `name` at line 1 column 29");
  // Equal values are still a duplicate; unknown keys may repeat.
  EXPECT_EQ(text_error<Point>(R"({"x":1,"x":1,"y":2})"), "duplicate field `x` at line 1 column 11");
  EXPECT_EQ(text_error<Point>(R"({"q":1,"q":1,"x":1,"y":2})"), "ok");
  // Text read into a value keeps the last; the record then reads from it.
  EXPECT_EQ(pc::from_json_value<Sample>(pc::json_value_from_text(text).value())->name, "b");
  // Collected members see every occurrence.
  const pc::Members members = {{"x", 1}, {"y", 2}, {"x", 3}};
  // Members keeps its entries as a list of pairs, so the repeated x survives and is found even
  // with y in between. There is no text here, so the error has no position.
  auto collected = pc::from_json_members<Point>(members);
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error().text, "duplicate field `x`");
  EXPECT_EQ(collected.error().kind, pc::CodecErrorKind::DuplicateField);
}

TEST(RecordReading, ArrayShapes) {
  struct Case {
    std::string_view text, text_error, value_error;
  };
  // The text reader meets elements one at a time and stops at the third, column 6, while the value
  // reader knows the whole length and reports 3. [1,2,] fails in parsing, before a Point is read
  // from it.
  const Case cases[] = {
      {"[1,2]", "ok", "ok"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements at line 1 column 3",
       "invalid length 1, expected struct Point with 2 elements"},
      {"[]", "invalid length 0, expected struct Point with 2 elements at line 1 column 2",
       "invalid length 0, expected struct Point with 2 elements"},
      {"[1,2,3]", "trailing characters at line 1 column 6", "invalid length 3, expected fewer elements in array"},
      {"[1,2,]", "trailing comma at line 1 column 6", "bad fixture: trailing comma at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_error<Point>(c.text), c.text_error);
    EXPECT_EQ(value_error<Point>(c.text), c.value_error);
  }
  // Elements run out before fields that have defaults: the defaults apply. An optional
  // field without a default still needs its element.
  auto s = pc::from_json_text<Sample>(R"(["n",null,"t"])");
  // The three elements go to name, nick and note in turn, and the defaults start at count. The
  // one-element text below stops at nick, which may be absent from an object but not from an
  // array.
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->note, "t");
  EXPECT_EQ(s->count, 7U);
  EXPECT_EQ(text_error<Sample>(R"(["n"])"), "invalid length 1, expected struct Sample with 8 elements at line 1 column 5");
}

// ---------------------------------------------------------------------------------------
TEST(TaggedUnions, ObjectShape) {
  struct Case {
    std::string_view text, error;
  };
  // The tag is found wherever it stands in the object. Unit variants ignore the other members,
  // which is why wipe accepts a stray user. Under moderation, Action looks for its own tag in the
  // same object, so leaving it out is a missing field of that object.
  const Case cases[] = {
      {R"({"kind":"plain"})", "ok"},
      {R"({"extra":[1],"kind":"plain"})", "ok"},
      {R"({"y":2,"x":1,"kind":"point"})", "ok"},
      {R"({"kind":"point","x":1})", "missing field `y`"},
      {R"({"action":"ban","user":"u","seconds":5,"kind":"moderation"})", "ok"},
      {R"({"kind":"moderation","action":"wipe","user":1})", "ok"},
      {R"({"kind":"moderation"})", "missing field `action`"},
      {R"({"kind":"moderation","action":"ban","user":"u","seconds":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":"Plain"})", "unknown variant `Plain`, expected one of: `plain`, `point`, `moderation`"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"("plain")", "invalid type: string \"plain\", expected internally tagged enum Kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_error<Kind>(c.text), c.error);
  }
  // From text: members are collected first, so the same errors come with a position.
  EXPECT_EQ(text_error<Kind>(R"({"kind":"point","x":1})"), "missing field `y` at line 1 column 22");
  // Column 31 is the closing brace and not the second key, because the union looks for its tag
  // only after the whole object has been gathered. A plain record such as Sample reports at the
  // key.
  EXPECT_EQ(text_error<Kind>(R"({"kind":"plain","kind":"plain"})"), "duplicate field `kind` at line 1 column 31");
  const pc::Members twice = {{"kind", "plain"}, {"kind", "plain"}};
  EXPECT_EQ(pc::from_json_members<Kind>(twice).error().text, "duplicate field `kind`");
}

TEST(TaggedUnions, ArrayShape) {
  struct Case {
    std::string_view text, error;
  };
  // Each union level takes one element as its tag and hands on the rest, and the lengths in the
  // errors count only that rest. ["moderation","ban","u"] spends two elements on tags and leaves
  // one for Ban, hence length 1; with 5 and 6 added the length is 3.
  const Case cases[] = {
      {R"(["plain"])", "ok"},
      {R"(["plain",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"([])", "missing field `kind`"},
      {R"(["point",1,2])", "ok"},
      {R"(["point",1])", "invalid length 1, expected struct Point with 2 elements"},
      {R"(["moderation","ban","u",5])", "ok"},
      {R"(["moderation","ban","u"])", "invalid length 1, expected struct variant Action::Ban with 2 elements"},
      {R"(["moderation","ban","u",5,6])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["moderation","wipe"])", "ok"},
      {R"(["moderation"])", "missing field `action`"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_error<Kind>(c.text), c.error);
  }
}

TEST(TaggedUnions, WritingSharesTheObject) {
  const Kind ban = Action{Ban{"u1", 60}};
  EXPECT_EQ(pc::to_json_text(ban).value(), R"({"kind":"moderation","action":"ban","user":"u1","seconds":60})");
  EXPECT_EQ(text_of(pc::to_json_value(ban).value()), R"({"action":"ban","kind":"moderation","seconds":60,"user":"u1"})");
  EXPECT_EQ(pc::to_json_text(Kind{Plain{}}).value(), R"({"kind":"plain"})");
  // The index shows only the outer alternative. Comparing the JSON values also catches a change
  // inside Action or Point, and needs no equality operator on the unions' alternatives.
  for (const Kind& k : {Kind{Plain{}}, Kind{Point{1, 2}}, ban, Kind{Action{Wipe{}}}}) {
    auto back = pc::from_json_text<Kind>(pc::to_json_text(k).value());
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->index(), k.index());
    EXPECT_EQ(pc::to_json_value(*back).value(), pc::to_json_value(k).value());
  }
}

// The outer array stands for the record and not for kids: the first [] is taken as kids, and the
// second has no field left to fill.
TEST(ArrayShapes, OneFieldIsOneElement) {
  EXPECT_EQ(value_error<Tree>("[[],[]]"), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(value_error<Tree>("[]"), "ok");  // the only field has a default
}

// ---------------------------------------------------------------------------------------
TEST(UnitValues, StringOrSingleKeyObject) {
  struct Case {
    std::string_view text, error;
  };
  const std::string_view unknown = "unknown variant `Moderator`, expected one of: `streamer`, `moderator`";
  // Names are matched by exact case, both as a plain string and as the single key of an object. In
  // the object form the value must be null, since a unit variant carries no data.
  const Case cases[] = {
      {R"("moderator")", "ok"},
      {R"({"moderator":null})", "ok"},
      {R"("Moderator")", unknown},
      {R"({"Moderator":null})", unknown},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"moderator":null,"streamer":null})", "invalid value: map, expected map with a single key"},
      {R"({"moderator":1})", "invalid type: integer `1`, expected unit variant"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_error<Role>(c.text), c.error);
    // For "ok" the search returns npos and substr keeps the whole string, so successes and errors
    // pass through the same comparison.
    const auto in_text = text_error<Role>(c.text);
    EXPECT_EQ(in_text.substr(0, in_text.find(" at line ")), c.error);
  }
  // The library makes an object from a braced list of pairs that start with a string, so this is
  // {"streamer":null} and not an array.
  EXPECT_EQ(pc::unit_value_from_single_key_object<Role>(json{{"streamer", nullptr}}).value(), Role::Streamer);
  EXPECT_EQ(pc::to_json_text(Role::Moderator).value(), R"("moderator")");
}

TEST(UnitValues, BooleanHelpersTakeBooleansOnly) {
  EXPECT_EQ(pc::bool_from_value(json(true)).value(), true);
  EXPECT_EQ(pc::bool_from_content(json(false)).value(), false);
  EXPECT_EQ(pc::bool_from_value(json(nullptr)).error().text, "invalid type: null, expected a boolean");
  EXPECT_EQ(pc::bool_from_content(json("true")).error().text, "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(pc::bool_from_value(json(1)).error().text, "invalid type: integer `1`, expected a boolean");
}

// ---------------------------------------------------------------------------------------
TEST(FlattenedFields, UnknownMembersAreKeptBesideTheFields) {
  // Keys on either side of input_type land in rest. When written, input_type comes first and rest
  // follows in sorted key order, so a moves before b.
  auto in = pc::from_json_text<Input>(R"({"b":[1],"input_type":"url","a":{"x":null}})");
  ASSERT_TRUE(in) << in.error().text;
  EXPECT_EQ(in->input_type, "url");
  EXPECT_EQ(in->rest, json::parse(R"({"a":{"x":null},"b":[1]})"));
  EXPECT_EQ(pc::to_json_text(*in).value(), R"({"input_type":"url","a":{"x":null},"b":[1]})");

  // Point drops unknown keys and lets them repeat, but here they are kept, so a second a is a
  // duplicate.
  EXPECT_EQ(text_error<Input>(R"({"input_type":"u","a":1,"a":2})"), "duplicate field `a` at line 1 column 28");
  // Array elements have no names under which rest could keep them, so this record takes only the
  // object form. The error points at the opening bracket.
  EXPECT_EQ(text_error<Input>(R"(["u"])"), "invalid type: sequence, expected struct Input at line 1 column 1");
  EXPECT_EQ(value_error<Input>(R"({"a":1})"), "missing field `input_type`");
  EXPECT_EQ(pc::from_json_value<Input>(json::parse(R"({"input_type":"u"})"))->rest, json::object());

  Input bad{"u", json::array()};
  EXPECT_EQ(pc::to_json_value(bad).error().kind, pc::CodecErrorKind::Flatten);
  // A flattened member never overrides a field.
  Input shadow{"u", json{{"input_type", "other"}}};
  EXPECT_EQ(pc::to_json_text(shadow).value(), R"({"input_type":"u"})");
}

// ---------------------------------------------------------------------------------------
std::string nested(std::size_t depth) {
  // Each level adds two containers and nine opening characters; nested(2) gives
  // {"kids":[{"kids":[]}]}.
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"kids":[)";
  for (std::size_t i = 0; i < depth; ++i) s += "]}";
  return s;
}

TEST(DepthLimit, CountsEveryContainerTheRecordOpens) {
  // Each Tree level opens an object and an array.
  EXPECT_EQ(text_error<Tree>(nested(63)), "ok");  // 126 levels
  // One more Tree makes 64 of them, and so 128 containers. Each level opens with 9 characters, so
  // the last bracket is at column 64 * 9 = 576, and opening that 128th container is refused.
  EXPECT_EQ(text_error<Tree>(R"({"kids":[)" + nested(63) + "]}"), "recursion limit exceeded at line 1 column 576");
}

TEST(DepthLimit, UnknownValuesAreSkippedWithoutLimitOrRecursion) {
  // A skipper that called itself for each bracket would risk exhausting the stack at this depth.
  const std::size_t depth = 1'000'000;
  std::string text = R"({"deep":)";
  text.append(depth, '[');
  text.append(depth, ']');
  text += R"(,"x":1,"y":2})";
  EXPECT_EQ(text_error<Point>(text), "ok");
  // The prefix {"deep": has 8 characters, so the brace lands right after the first closing
  // bracket. An array is still open there and a brace cannot close it, so the skipper has to know
  // which kind of container it is in, even a million levels down.
  text.insert(8 + depth + 1, "}");  // [[...[]}...
  EXPECT_EQ(text_error<Point>(text).substr(0, 20), "expected `,` or `]` ");
}

// ---------------------------------------------------------------------------------------
TEST(ErrorLogTexts, QuotedValuesAreCutOnlyInTheLogText) {
  const std::string megabyte(1 << 20, 'a');
  const std::string secret = "hunter2-" + std::string(70, 's') + "-TAIL";
  std::string wide;  // 100 two-byte characters
  // Counting bytes would keep only 32 of these characters; counting characters keeps 64, which are
  // 128 bytes.
  for (int i = 0; i < 100; ++i) wide += "\u00e9";
  std::string wide_kept;
  for (int i = 0; i < 64; ++i) wide_kept += "\u00e9";
  // The quote is character 64 here but takes two characters once escaped in the message, so a
  // plain cut after 64 would leave a lone backslash.
  const std::string quote_at_cut = std::string(63, 'q') + "\"" + std::string(10, 'z');

  struct Case {
    const char* name;
    pc::CodecError error;
    std::string whole;  // the value as the full text quotes it
    std::string shown;  // what the log text keeps of it
  };
  const Case cases[] = {
      {"a megabyte string", pc::from_json_text<Point>(R"({"x":")" + megabyte + R"(","y":1})").error(), megabyte,
       std::string(64, 'a') + "…"},
      {"a secret-named member", pc::from_json_value<Login>(json{{"password", secret}}).error(), secret,
       secret.substr(0, 64) + "…"},
      {"an unknown variant, cut by characters", pc::from_json_text<Kind>(R"({"kind":")" + wide + R"("})").error(),
       wide, wide_kept + "…"},
      // The 64th character is the backslash of an escaped quote: it goes with the rest.
      {"an escape at the cut", pc::from_json_value<Point>(json{{"x", quote_at_cut}, {"y", 1}}).error(),
       std::string(63, 'q') + "\\\"" + std::string(10, 'z'), std::string(63, 'q') + "…"},
      {"a short value", pc::from_json_text<Point>(R"({"x":"abc","y":1})").error(), "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The full text must contain the value uncut. The log text must equal it with only that part
    // replaced, so the words around the value and the position, where there is one, have to
    // survive the cut.
    const auto at = c.error.text.find(c.whole);
    // The printed part is limited because the first case carries a megabyte.
    ASSERT_NE(at, std::string::npos) << c.error.text.substr(0, 200);
    std::string expected = c.error.text;
    expected.replace(at, c.whole.size(), c.shown);
    EXPECT_EQ(c.error.log_text(), expected);
  }
}

}  // namespace
