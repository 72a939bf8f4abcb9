/*
 * Checks how site and browser payloads are read from JSON, both from objects and from arrays that
 * give the fields by position. Each case holds a label, the input text and either the JSON
 * expected back or an error text built with test::error, and expect_reads runs a table for the
 * payload type given as its template argument. Output keys stand in alphabetical order, whatever
 * their order in the input.
 */
#include <gtest/gtest.h>

#include <plx/common/payload/site.hpp>

#include "payload_cases.hpp"

namespace plx::common {
namespace {

using test::expect_reads;
using test::ReadCase;

// Null counts as a present schema and comes back as null, while leaving the key out is an error.
// In array form the order is site_id, display_name, options_schema, so the third element can't be
// dropped either.
TEST(AddSitePayload, OptionsSchemaIsRequiredAndMayBeNull) {
  const ReadCase cases[] = {
      {"null schema", R"({"site_id":"s","display_name":"Site","options_schema":null})",
       R"({"display_name":"Site","options_schema":null,"site_id":"s"})"},
      {"array of three", R"(["s","Site",{}])",
       R"({"display_name":"Site","options_schema":{},"site_id":"s"})"},
      {"missing schema", R"({"site_id":"s","display_name":"Site"})",
       test::error("missing field `options_schema`")},
      {"array of two", R"(["s","Site"])",
       test::error("invalid length 2, expected struct AddSitePayload with 3 elements")},
      {"array of four", R"(["s","Site",{},1])",
       test::error("invalid length 4, expected fewer elements in array")},
      {"a number", R"(1)",
       test::error("invalid type: integer `1`, expected struct AddSitePayload")},
  };
  expect_reads<AddSitePayload>(cases);
}

// The payload has no fields, so unknown keys are ignored and {"x":1} comes back as {}. An array
// must then be empty, since even one element is one too many.
TEST(GetSitesPayload, AcceptsAnyObjectAndTheEmptyArray) {
  const ReadCase cases[] = {
      {"empty object", R"({})", R"({})"},
      {"object with keys", R"({"x":1})", R"({})"},
      {"empty array", R"([])", R"({})"},
      {"array with an element", R"([1])",
       test::error("invalid length 1, expected fewer elements in array")},
      {"null", R"(null)", test::error("invalid type: null, expected struct GetSitesPayload")},
      {"a string", R"("x")",
       test::error(R"(invalid type: string "x", expected struct GetSitesPayload)")},
  };
  expect_reads<GetSitesPayload>(cases);
}

TEST(BrowserPayloads, Read) {
  const ReadCase add[] = {
      {"object", R"({"browser_id":"b","browser_name":"none","display_name":"なし"})",
       R"({"browser_id":"b","browser_name":"none","display_name":"なし"})"},
      {"numeric name", R"({"browser_id":"b","browser_name":1,"display_name":"d"})",
       test::error("invalid type: integer `1`, expected a string")},
      {"missing display name", R"(["b","n"])",
       test::error("invalid length 2, expected struct AddBrowserPayload with 3 elements")},
  };
  expect_reads<AddBrowserPayload>(add);

  // One table serves two payload types because both take a single browser_id. The empty array is
  // tested apart, as that error names the struct.
  const ReadCase one[] = {
      {"object", R"({"browser_id":"a"})", R"({"browser_id":"a"})"},
      {"array of one", R"(["a"])", R"({"browser_id":"a"})"},
      {"array of two", R"(["a","b"])",
       test::error("invalid length 2, expected fewer elements in array")},
      {"missing id", R"({"id":"a"})", test::error("missing field `browser_id`")},
  };
  expect_reads<RemoveBrowserPayload>(one);
  expect_reads<GetBrowserPluginPayload>(one);
  expect_reads<GetBrowserPluginPayload>(
      {{"empty array", R"([])",
        test::error("invalid length 0, expected struct GetBrowserPluginPayload "
                    "with 1 element")}});
  expect_reads<RemoveBrowserPayload>(
      {{"empty array", R"([])",
        test::error("invalid length 0, expected struct RemoveBrowserPayload "
                    "with 1 element")}});
}

}  // namespace
}  // namespace plx::common
