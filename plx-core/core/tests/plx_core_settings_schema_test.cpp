// The form of the core's own settings, as the page renders it.
#include <gtest/gtest.h>

#include <plx/common/json/value.hpp>

#include "plx/core/message_handlers.hpp"

namespace plx::core {
namespace {

using Json = nlohmann::json;

// The text is parsed before it is compared, so spacing and the order of keys inside an object are
// free, while array order counts. Each enum pairs with enumNames by position: the first theme
// "dark" shows as "ダーク" and the eleventh, "custom", as "カスタム", so a new value needs its label at
// the same index. Under dependencies, site_colors is named only in the branch where colouring is
// on and color_mode is "site". The raw string has no delimiter of its own, so an ASCII closing
// parenthesis directly followed by a double quote would end it early.
const char* const expected_schema = R"({
  "type": "object",
  "properties": {
    "theme": {"type": "string", "title": "テーマ", "default": "dark",
      "enum": ["dark", "light", "modern-dark", "midnight-slate", "warm-graphite", "paper-console", "lavender-mist",
               "mint-terminal", "sakura-paper", "sky-pastel", "custom"],
      "enumNames": ["ダーク", "ライト", "モダンダーク", "ミッドナイトスレート", "ウォームグラファイト", "ペーパーコンソール",
                    "ラベンダーミスト", "ミントターミナル", "サクラペーパー", "スカイパステル", "カスタム"]},
    "language": {"type": "string", "title": "表示言語", "enum": ["ja", "en"], "enumNames": ["日本語", "English"],
      "default": "ja"},
    "custom_theme_colors": {"type": "object", "title": "↳ カスタムテーマの色設定", "properties": {
      "bg_main": {"type": "string", "title": "メイン背景色", "default": "#121212"},
      "bg_sidebar": {"type": "string", "title": "サイドバー/カード背景色", "default": "#1e1e1e"},
      "bg_input": {"type": "string", "title": "入力フィールド/ホバー背景色", "default": "#2a2a2a"},
      "bg_button": {"type": "string", "title": "ボタン/薄い要素の背景色", "default": "#333333"},
      "text_main": {"type": "string", "title": "テキスト色", "default": "#e5e7eb"},
      "border": {"type": "string", "title": "ボーダー色", "default": "#2a2a2a"},
      "titlebar_bg": {"type": "string", "title": "タイトルバー背景色", "default": "#1e1e1e"},
      "titlebar_text": {"type": "string", "title": "タイトルバーテキスト色", "default": "#e5e7eb"}}},
    "show_column_grid_lines": {"type": "boolean", "title": "コメントビューに縦のグリッド線を表示",
      "description": "チェックすると、コメントビューの列の境界に縦線を表示します", "default": false},
    "always_on_top": {"type": "boolean", "title": "常に手前に表示",
      "description": "チェックすると、ウィンドウを常に他のウィンドウより手前に表示します", "default": false},
    "enable_color_by_plugin_or_connection": {"type": "boolean", "title": "サイト毎または接続毎に色を付ける",
      "description": "チェックすると、配信サイトまたは接続ごとにコメントの背景色と文字色を設定できます", "default": true},
    "color_mode": {"type": "string", "title": "↳ 色分けモード",
      "description": "配信サイト毎: 設定画面で各サイトの色を設定 / 接続毎: 接続一覧で各接続の色を設定",
      "enum": ["site", "connection"], "enumNames": ["配信サイト毎", "接続毎"], "default": "site"},
    "enable_first_comment_highlight": {"type": "boolean", "title": "初コメントを強調表示する",
      "description": "チェックすると、各接続で初めてコメントしたユーザーのコメントを色・フォントサイズ・太字で強調します",
      "default": false},
    "first_comment_style": {"type": "object", "title": "↳ 初コメントの強調スタイル", "properties": {
      "bgColor": {"type": "string", "title": "背景色", "default": "#7c3aed"},
      "textColor": {"type": "string", "title": "文字色", "default": "#ffffff"},
      "fontSize": {"type": "integer", "title": "フォントサイズ（px）", "default": 20, "minimum": 10, "maximum": 48},
      "bold": {"type": "boolean", "title": "太字にする", "default": true}}},
    "enable_default_comment_style": {"type": "boolean", "title": "通常コメントの文字サイズ・太字を変更する",
      "description": "チェックすると、通常コメントのフォントサイズと太字を設定できます（初コメント強調が適用される行を除く）",
      "default": false},
    "default_comment_style": {"type": "object", "title": "↳ 通常コメントのスタイル", "properties": {
      "fontSize": {"type": "integer", "title": "フォントサイズ（px）", "default": 14, "minimum": 10, "maximum": 48},
      "bold": {"type": "boolean", "title": "太字にする", "default": false}}},
    "site_colors": {"type": "object", "title": "↳ 配信サイト毎の色設定",
      "description": "各配信サイト(YouTubeLive、OPENREC、Twitch等)の背景色と文字色を設定します。「配信サイト毎」モード選択時のみ有効です。",
      "default": {},
      "additionalProperties": {"type": "object", "properties": {
        "bgColor": {"type": "string", "title": "背景色", "default": "#1f2937"},
        "textColor": {"type": "string", "title": "文字色", "default": "#ffffff"}}}}
  },
  "dependencies": {
    "enable_color_by_plugin_or_connection": {"oneOf": [
      {"properties": {"enable_color_by_plugin_or_connection": {"const": false}}},
      {"properties": {"enable_color_by_plugin_or_connection": {"const": true},
                      "color_mode": {"type": "string", "enum": ["site", "connection"]}},
       "dependencies": {"color_mode": {"oneOf": [
         {"properties": {"color_mode": {"const": "connection"}}},
         {"properties": {"color_mode": {"const": "site"}, "site_colors": {"type": "object"}}}]}}}]}
  }
})";

// Compares the built schema as a whole with the text above, so an added, dropped or reworded key
// on either side fails, down to titles and defaults. A change to the settings form therefore has
// to be made in both places.
TEST(CoreSettingsSchema, HoldsEverySettingWithItsValuesAndTheColourCases) {
  const auto expected = common::json_value_from_text(expected_schema);
  // Stops the test here if the literal itself is not valid JSON, because the comparison below
  // dereferences the result.
  ASSERT_TRUE(expected) << expected.error().text;
  const Json schema = build_core_settings_schema();
  // On a mismatch the built schema is printed with an indent of two. JSON equality treats 10 and
  // 10.0 as equal, which is why the integer type gets a check of its own further down.
  EXPECT_EQ(schema, *expected) << schema.dump(2);
  // A second call has to give the same document, so building it may not depend on or alter state
  // left by the first.
  EXPECT_EQ(build_core_settings_schema(), schema);
  // Numbers are integers, and the written form lists keys sorted at every level.
  EXPECT_TRUE(schema["properties"]["first_comment_style"]["properties"]["fontSize"]["minimum"].is_number_integer());
  const std::string text = common::json_value_to_text(schema);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. "dependencies" leads because it sorts before "properties" and "type", and the compact
  // form puts no space after the colon.
  EXPECT_EQ(text.rfind("{\"dependencies\":", 0), 0u) << text.substr(0, 40);
}

}  // namespace
}  // namespace plx::core
