/*
 * Pins how the settings request and settings data records read and write back through the shared
 * case tables. The requests carry a target alone; the others pair it with a free-form JSON value
 * that must be present but may be null.
 */
#include <gtest/gtest.h>

#include <plx/common/payload/settings.hpp>

#include "payload_cases.hpp"

namespace plx::common {
namespace {

using test::expect_reads;
using test::ReadCase;

TEST(SettingsRequestPayloads, TargetIsTheOneField) {
  const ReadCase cases[] = {
      {"extra keys are dropped", R"({"target":"core","extra":1})", R"({"target":"core"})"},
      {"array of one", R"(["core"])", R"({"target":"core"})"},
      {"targets are kept byte for byte", R"({"target":"core "})", R"({"target":"core "})"},
      {"array of two", R"(["core",1])",
       test::error("invalid length 2, expected fewer elements in array")},
      {"missing target", R"({})", test::error("missing field `target`")},
      {"numeric target", R"({"target":1})",
       test::error("invalid type: integer `1`, expected a string")},
  };
  // One table serves both request records because none of its expected messages names the record.
  expect_reads<GetSettingsPayload>(cases);
  expect_reads<GetSettingsSchemaPayload>(cases);
  // This message does name its record, so it cannot sit in the shared table.
  const ReadCase names[] = {
      {"empty array names its record", R"([])",
       test::error("invalid length 0, expected struct GetSettingsSchemaPayload with 1 element")},
  };
  expect_reads<GetSettingsSchemaPayload>(names);
}

// Null is a value here, kept and written back; only a missing key or array element is an error.
TEST(SettingsDataPayloads, DataIsRequiredAndMayBeNull) {
  const ReadCase data[] = {
      {"null data is held", R"({"target":"p","data":null})", R"({"data":null,"target":"p"})"},
      {"object data", R"({"target":"p","data":{"b":1,"a":[]}})",
       R"({"data":{"a":[],"b":1},"target":"p"})"},
      {"array of two", R"(["p",false])", R"({"data":false,"target":"p"})"},
      {"missing data", R"({"target":"p"})", test::error("missing field `data`")},
      {"array of one", R"(["p"])",
       test::error("invalid length 1, expected struct SettingsDataPayload with 2 elements")},
  };
  expect_reads<SettingsDataPayload>(data);

  const ReadCase update[] = {
      {"null data is held", R"({"data":null,"target":"core"})", R"({"data":null,"target":"core"})"},
      {"missing data", R"({"target":"core"})", test::error("missing field `data`")},
  };
  expect_reads<UpdateSettingsPayload>(update);

  // Arrays take target first, although sorting puts schema first in the written text. A data key
  // does not stand in for schema: it is dropped as unknown and the read fails.
  const ReadCase schema[] = {
      {"schema before target on the wire", R"({"target":"p","schema":{}})",
       R"({"schema":{},"target":"p"})"},
      {"missing schema", R"({"target":"p","data":{}})", test::error("missing field `schema`")},
      {"array of three", R"(["p",{},{}])",
       test::error("invalid length 3, expected fewer elements in array")},
  };
  expect_reads<SettingsSchemaPayload>(schema);
}

}  // namespace
}  // namespace plx::common
