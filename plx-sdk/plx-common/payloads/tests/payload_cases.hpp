#pragma once
// Table-driven payload cases: a JSON text read as a payload value, and what must come of
// it, either the record written back (compact, keys sorted as on the wire) or an error.
//
// Texts may name fixtures: $A and $B are connection ids, $UA is $A in capitals between
// braces, $HA is $A as 32 digits; $E is an empty comment batch as a plugin sends it and
// $WE the same batch as the host writes it back.

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "plx/common/codec.hpp"
#include "plx/common/payload/payload_codec.hpp"

namespace plx::common::test {

inline std::string with_ids(std::string text) {
  static const std::pair<std::string_view, std::string_view> fixtures[] = {
      {"$WE", R"({"connection_id":"$A","event_id":"$B","messages":[],"received_at":0})"},
      {"$E", R"({"event_id":"$B","connection_id":"$A","messages":[],"received_at":0})"},
      {"$UA", "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}"},
      {"$HA", "6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b"},
      {"$A", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"},
      {"$B", "00112233-4455-4677-8899-aabbccddeeff"},
  };
  for (const auto& [name, value] : fixtures) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

inline Uuid id_a() {
  return *Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
}
inline Uuid id_b() {
  return *Uuid::parse("00112233-4455-4677-8899-aabbccddeeff");
}

struct Expect {
  enum class Kind { Written, Error, ErrorPrefix };
  Kind kind = Kind::Written;
  std::string text;

  Expect(const char* written) : text(written) {}
  Expect(std::string written) : text(std::move(written)) {}
  Expect(Kind k, std::string t) : kind(k), text(std::move(t)) {}
};

inline Expect error(std::string text) {
  return {Expect::Kind::Error, std::move(text)};
}
inline Expect error_prefix(std::string text) {
  return {Expect::Kind::ErrorPrefix, std::move(text)};
}

struct ReadCase {
  std::string name;
  std::string input;
  Expect expect;
};

inline nlohmann::json value(std::string_view text) {
  auto v = json_value_from_text(with_ids(std::string(text)));
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().text;
  return v ? *v : nlohmann::json();
}

template <class T>
std::string written(const T& record) {
  auto v = to_json_value(record);
  if (!v) return "write error: " + v.error().text;
  return json_value_to_text(*v);
}

template <class T>
std::string write_error(const T& record) {
  auto v = to_json_value(record);
  return v ? "written: " + json_value_to_text(*v) : v.error().text;
}

template <class T>
std::string text(const T& record) {
  auto t = to_json_text(record);
  return t ? *t : "write error: " + t.error().text;
}

// Reads every case as a payload value; a record read must write back as expected.
template <class T>
void expect_reads(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = read_payload<T>(value(c.input));
    const std::string want = with_ids(c.expect.text);
    switch (c.expect.kind) {
      case Expect::Kind::Written:
        if (!record) {
          ADD_FAILURE() << "read failed: " << record.error().text;
        } else {
          EXPECT_EQ(written(*record), want);
        }
        break;
      case Expect::Kind::Error:
      case Expect::Kind::ErrorPrefix:
        if (record) {
          ADD_FAILURE() << "read succeeded: " << written(*record);
        } else if (c.expect.kind == Expect::Kind::Error) {
          EXPECT_EQ(record.error().text, want);
          EXPECT_FALSE(record.error().has_position());
        } else {
          EXPECT_TRUE(record.error().text.starts_with(want)) << record.error().text;
        }
        break;
    }
  }
}

template <class T>
void expect_reads(std::initializer_list<ReadCase> cases) {
  expect_reads<T>(std::span<const ReadCase>(cases.begin(), cases.size()));
}

}  // namespace plx::common::test
