// The black-box harness in sanitizer builds: the program runs as a child, so
// the options of the test run must reach it and its reports must not pass
// unseen.

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using ::testing::HasSubstr;

TEST(ProgramHarness, ASanitizerReportOfTheChildFailsTheTest) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not a sanitizer build";
#else
  const fs::path scratch = make_temp_dir("plx_app_probe_");
  EXPECT_NONFATAL_FAILURE(Child({PLX_APP_SANITIZER_PROBE}, {}, scratch / "probe.log").wait(kArrivalWait), "sanitizer report");
  const std::string text = read_file(scratch / "probe.log");
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      EXPECT_THAT(text, HasSubstr(std::string(name) + "=" + value + "\n"));
    }
  }
  fs::remove_all(scratch);
#endif
}

}  // namespace
