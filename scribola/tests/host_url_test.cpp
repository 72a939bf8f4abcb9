// The host's URL and whether the recorder runs as the host's plugin.

#include <gtest/gtest.h>

#include "plx/scribola/link/host_url.hpp"

namespace plx::scribola {
namespace {

// Runs raw values through choose_host_url and checks both results: a null pointer or bytes that
// are not valid UTF-8 give the localhost default with the plugin flag off, while other text comes
// back unchanged with it on.
TEST(HostUrl, AValueThatIsNoUtf8CountsAsNone) {
  struct Case {
    const char* value;
    HostUrlChoice expected;
  };
  // Only the encoding is judged, so an empty string and text that is no URL still count as set.
  const Case cases[] = {
      {nullptr, {"ws://localhost:28901", false}},
      {"ws://127.0.0.1:4000/link", {"ws://127.0.0.1:4000/link", true}},
      {"", {"", true}},
      {"not a url", {"not a url", true}},
      {"ws://h\xc3\xa9te:1", {"ws://h\xc3\xa9te:1", true}},
      {"ws://127.0.0.1:4000/\xff", {"ws://localhost:28901", false}},
      {"ws://127.0.0.1:4000/\xc3", {"ws://localhost:28901", false}},       // cut off
      {"ws://127.0.0.1:4000/\xed\xa0\x80", {"ws://localhost:28901", false}},  // a surrogate
      {"ws://127.0.0.1:4000/\xc0\xaf", {"ws://localhost:28901", false}},      // overlong
  };
  for (const auto& c : cases) {
    // A std::string must not be built from a null pointer.
    const std::string shown = c.value == nullptr ? "(not set)" : c.value;
    const HostUrlChoice choice = choose_host_url(c.value);
    EXPECT_EQ(choice.url, c.expected.url) << shown;
    EXPECT_EQ(choice.started_as_plugin, c.expected.started_as_plugin) << shown;
  }
}

}  // namespace
}  // namespace plx::scribola
