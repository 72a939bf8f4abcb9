// Reading config.json.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plx/scribola/recording/plugin_config.hpp"
#include "support.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// A key that is missing, of a wrong type or with an unknown value takes its default, and text that
// is not one JSON object gives the defaults for every key.
TEST(PluginConfig, EachKeyIsReadOnItsOwn) {
  struct Case {
    const char* text;
    PluginConfig expected;
  };
  // The mode is matched by exact case, so "ALL" counts for nothing. In the list, ["a","a",3,null]
  // becomes {"a"}: the repeat is dropped, and so is what is no string. An object followed by more
  // text is refused whole.
  const Case cases[] = {
      {R"({"record_mode":"all","save_images":true,"excluded_connections":["a","b"]})",
       {RecordMode::all, true, {"a", "b"}}},
      {R"({"record_mode":"ALL"})", {}},
      {R"({"record_mode":1})", {}},
      {R"({"save_images":"true"})", {}},
      {R"({"excluded_connections":["a","a",3,null]})", {RecordMode::manual, false, {"a"}}},
      {R"({"excluded_connections":"a"})", {}},
      {R"(["all"])", {}},
      {R"("all")", {}},
      {"not json", {}},
      {R"({"record_mode":"all"} trailing)", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin_config_from_text(c.text), c.expected) << c.text;
}

TEST(PluginConfig, AMissingFileIsSilentAnUnreadableOrNonTextOneWarnsOnce) {
  char pattern[] = "/tmp/scribola-config-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  // The capture is shared, so it is emptied first. It is not emptied again below, which is why the
  // expected counts run on 1, 2, 3.
  LogCapture::instance().clear();
  EXPECT_EQ(load_plugin_config(folder / "config.json"), PluginConfig{});
  EXPECT_TRUE(LogCapture::instance().with_message("設定ファイルの読み込みに失敗").empty());

  fs::create_directory(folder / "config.json");  // there, but no file to read
  EXPECT_EQ(load_plugin_config(folder / "config.json"), PluginConfig{});
  EXPECT_EQ(LogCapture::instance().with_message("設定ファイルの読み込みに失敗").size(), 1u);

  fs::remove(folder / "config.json");
  std::ofstream(folder / "config.json") << "{\"record_mode\":\"all\xff\"}";  // not text: a failed read
  EXPECT_EQ(load_plugin_config(folder / "config.json"), PluginConfig{});
  EXPECT_EQ(LogCapture::instance().with_message("設定ファイルの読み込みに失敗").size(), 2u);

  fs::remove(folder / "config.json");
  // The relative target is resolved in the link's own folder, so the link names itself and cannot
  // be opened.
  fs::create_symlink("config.json", folder / "config.json");  // there, but never reached
  EXPECT_EQ(load_plugin_config(folder / "config.json"), PluginConfig{});
  EXPECT_EQ(LogCapture::instance().with_message("設定ファイルの読み込みに失敗").size(), 3u);

  fs::remove(folder / "config.json");
  std::ofstream(folder / "config.json") << R"({"record_mode":"all"})";
  EXPECT_EQ(load_plugin_config(folder / "config.json").record_mode, RecordMode::all);
  fs::remove_all(folder);
}

TEST(PluginConfig, LivesInTheUsersConfigurationFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate what getenv returned; afterwards `old` is only tested for
  // null, which tells an unset variable from an empty one.
  const std::string kept = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/somewhere", 1);
  EXPECT_EQ(plugin_config_path(), fs::path("/tmp/somewhere/com.plx.scribola/config.json"));
  if (old) setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace plx::scribola
