// The tokenizer, text to value and value to text.

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plx/common/json/value.hpp"
#include "plx/common/json/writer.hpp"

namespace pc = plx::common;
using nlohmann::json;

namespace {

std::string error_of(std::string_view text) {
  auto v = pc::json_value_from_text(text);
  return v ? std::string("ok") : v.error().text;
}

TEST(NumberKinds, IntegersByRangeEverythingElseFloat) {
  using T = json::value_t;
  struct Case {
    std::string_view text;
    T kind;
  };
  const Case cases[] = {
      {"0", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-1", T::number_integer},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"-0", T::number_float},
      {"1.0", T::number_float},
      {"1e3", T::number_float},
      {"1E-2", T::number_float},
      {"1e-400", T::number_float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = pc::json_value_from_text(c.text);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(v->type(), c.kind);
  }
  EXPECT_EQ(pc::json_value_from_text("-9223372036854775808")->get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(std::signbit(pc::json_value_from_text("-0")->get<double>()));
}

TEST(SyntaxErrors, TextAndPosition) {
  struct Case {
    std::string_view text, error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},  // form feed is no whitespace
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[\n\n  x]", "expected value at line 3 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xe3\x81\"", "invalid unicode code point at line 1 column 2"},      // truncated
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      // Columns count characters, not bytes.
      {"[\"\xe3\x81\x82\" x]", "expected `,` or `]` at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
  }
}

TEST(Strings, EscapesAndUtf8) {
  struct Case {
    std::string_view text, value;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u3042")", "A\xc3\xa9\xe3\x81\x82"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\xe3\x81\x82\xf0\x9f\x98\x80\"", "\xe3\x81\x82\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = pc::json_value_from_text(c.text);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(v->get<std::string>(), c.value);
  }
}

// Calls check(head, tail) with the ASCII to put before and after a byte under test, so that
// the byte falls in every lane of an eight-byte word and in the bytes after the last word.
template <class Check>
void in_every_lane(std::string_view what, Check check) {
  for (std::size_t before = 0; before < 20; ++before) {
    for (const std::size_t after : {0, 1, 7, 8, 13}) {
      SCOPED_TRACE(testing::Message() << what << " after " << before << " bytes, " << after << " after it");
      check(std::string(before, 'a'), std::string(after, 'z'));
    }
  }
}

// The string scan looks at eight bytes at a time: every byte that ends, escapes or breaks
// a string must be found in every lane of a word, and in the bytes after the last word.
TEST(Strings, EveryLaneOfALongString) {
  struct Case {
    std::string_view name, inserted, value, error;  // value: what `inserted` reads as
    std::size_t column = 2;  // of the error, past `before` bytes of ASCII
  };
  const Case cases[] = {
      {"escape", R"(\n)", "\n", ""},
      {"quote escape", R"(\")", "\"", ""},
      {"two-byte char", "\xc3\xa9", "\xc3\xa9", ""},
      {"three-byte char", "\xe3\x81\x82", "\xe3\x81\x82", ""},
      {"four-byte char", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
      {"DEL is plain", "\x7f", "\x7f", ""},
      {"control", "\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"NUL", std::string_view("\0", 1), "", "control character (\\u0000-\\u001F) found while parsing a string"},
      // A continuation byte counts as no character of its own.
      {"stray continuation", "\x80", "", "invalid unicode code point", 1},
      {"invalid lead", "\xff", "", "invalid unicode code point"},
  };
  for (const auto& c : cases) {
    in_every_lane(c.name, [&](const std::string& head, const std::string& tail) {
      const std::size_t before = head.size();
      const std::string text = "\"" + head + std::string(c.inserted) + tail + "\"";
      auto v = pc::json_value_from_text(text);
      if (c.error.empty()) {
        ASSERT_TRUE(v) << v.error().text;
        EXPECT_EQ(v->get<std::string>(), head + std::string(c.value) + tail);
        // The same after an escape earlier in the string, which reads through a buffer.
        auto escaped = pc::json_value_from_text("\"\\t" + text.substr(1));
        ASSERT_TRUE(escaped) << escaped.error().text;
        EXPECT_EQ(escaped->get<std::string>(), "\t" + head + std::string(c.value) + tail);
      } else {
        EXPECT_EQ(error_of(text), fmt::format("{} at line 1 column {}", c.error, before + c.column));
        EXPECT_EQ(error_of("\"\\t" + text.substr(1)), fmt::format("{} at line 1 column {}", c.error, before + c.column + 2));
      }
    });
  }
  // A string that ends with the input, with a word's worth of bytes or more left.
  EXPECT_EQ(error_of("\"" + std::string(19, 'a')), "EOF while parsing a string at line 1 column 20");
  EXPECT_EQ(error_of("\"\\t" + std::string(19, 'a')), "EOF while parsing a string at line 1 column 22");
}

TEST(Values, RepeatedKeyKeepsTheLastAndKeysSort) {
  auto v = pc::json_value_from_text(R"({"b":1,"a":{"x":1},"b":2,"a":[true]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(pc::json_value_to_text(*v), R"({"a":[true],"b":2})");
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DepthLimit, OutermostContainerIsLevelOne) {
  EXPECT_EQ(error_of(nested_arrays(127)), "ok");
  EXPECT_EQ(error_of(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += R"({"a":)";
  objects += "1" + std::string(127, '}');
  EXPECT_EQ(error_of(objects), "ok");
  EXPECT_EQ(error_of("[" + objects + "]"), "recursion limit exceeded at line 1 column 632");
}

TEST(Writing, StringEscapes) {
  struct Case {
    std::string_view value, text;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xe3\x81\x82\xf0\x9f\x98\x80", "\"\xe3\x81\x82\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pc::json_value_to_text(json(std::string(c.value))), c.text);
    EXPECT_EQ(pc::json_value_from_text(c.text)->get<std::string>(), c.value);
  }
}

// The writer, too, looks for bytes to escape eight at a time: each must be found in every
// lane of a word and in the bytes after the last word, and non-ASCII left as it is.
TEST(Writing, EscapesInEveryLaneOfALongString) {
  struct Case {
    std::string_view value, text;
  };
  const Case cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\n", R"(\n)"},
      {std::string_view("\0", 1), R"(\u0000)"},
      {"\x1f", R"(\u001f)"},
      {" ", " "},
      {"\x7f", "\x7f"},
      {"\xa2", "\xa2"},  // lanes at 0x80 and up need none (0xa2 is '"' with the top bit)
      {"\xdc", "\xdc"},  // nor 0xdc ('\\' with the top bit)
      {"\xe3\x81\x82", "\xe3\x81\x82"},
  };
  for (const auto& c : cases) {
    in_every_lane(c.text, [&](const std::string& head, const std::string& tail) {
      std::string out;
      plx::common::json::append_escaped_string(out, head + std::string(c.value) + tail);
      EXPECT_EQ(out, "\"" + head + std::string(c.text) + tail + "\"");
    });
  }
}

TEST(Writing, NumbersReadBackAsTheSameKind) {
  struct Case {
    json value;
    std::string_view text;
  };
  const Case cases[] = {
      {json(1.0), "1.0"},
      {json(-0.0), "-0.0"},
      {json(0.1), "0.1"},
      {json(1e300), "1e+300"},
      {json(123456789012345680.0), "123456789012345680.0"},
      {json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {json(std::numeric_limits<double>::infinity()), "null"},
      {json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {json(std::int64_t{-5}), "-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = pc::json_value_to_text(c.value);
    EXPECT_EQ(text, c.text);
    if (c.value.is_number_float() && std::isfinite(c.value.get<double>())) {
      auto back = pc::json_value_from_text(text);
      ASSERT_TRUE(back->is_number_float());
      EXPECT_EQ(back->get<double>(), c.value.get<double>());
    }
  }
}

TEST(Writing, CompactNestedValue) {
  const std::string text = R"({"a":[1,-2,3.5,"x",null,true,{}],"b":{"c":[]}})";
  EXPECT_EQ(pc::json_value_to_text(pc::json_value_from_text(" \r\n\t" + text + " \n").value()), text);
}

}  // namespace
