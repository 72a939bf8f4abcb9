// The form of the core's own settings, as a JSON Schema document the page
// renders. Titles are Japanese: they are what a form without translations of
// its own shows.
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace {

using Json = nlohmann::json;

// The document asks only for a string, so a colour such as "#121212" is a convention of the
// default: any other text passes the schema as well.
Json text_setting(const char* title, const char* default_value) {
  return Json{{"type", "string"}, {"title", title}, {"default", default_value}};
}

Json switch_setting(const char* title, const char* description, bool default_value) {
  return Json{{"type", "boolean"}, {"title", title}, {"description", description}, {"default", default_value}};
}

// The range is inclusive, and both defaults passed below, 20 for first comments and 14 for normal
// ones, lie inside it. A new default has to stay between 10 and 48, or the form would start with a
// value its own schema rejects.
Json font_size(int default_value) {
  return Json{{"type", "integer"}, {"title", "フォントサイズ（px）"}, {"default", default_value}, {"minimum", 10},
              {"maximum", 48}};
}

Json bold(bool default_value) { return Json{{"type", "boolean"}, {"title", "太字にする"}, {"default", default_value}}; }

// Builds two parallel arrays, because form renderers match "enumNames" to "enum" by position:
// index 1 pairs the stored value "light" with the label "ライト". Only the stored value is meant to
// be saved, so a label may be reworded freely, while a changed value no longer matches settings
// already stored under the old one.
Json theme() {
  Json values = Json::array();
  Json names = Json::array();
  // Value and label are written as one pair, so the two arrays cannot differ in length or order
  // when a theme is added or removed.
  for (const auto& [value, name] : std::initializer_list<std::pair<const char*, const char*>>{
           {"dark", "ダーク"},
           {"light", "ライト"},
           {"modern-dark", "モダンダーク"},
           {"midnight-slate", "ミッドナイトスレート"},
           {"warm-graphite", "ウォームグラファイト"},
           {"paper-console", "ペーパーコンソール"},
           {"lavender-mist", "ラベンダーミスト"},
           {"mint-terminal", "ミントターミナル"},
           {"sakura-paper", "サクラペーパー"},
           {"sky-pastel", "スカイパステル"},
           {"custom", "カスタム"},
       }) {
    values.push_back(value);
    names.push_back(name);
  }
  // The default has to be one of the values listed above.
  return Json{{"type", "string"}, {"title", "テーマ"}, {"enum", values}, {"enumNames", names}, {"default", "dark"}};
}

// The object has a fixed set of keys, each with a default of its own, so the object itself carries
// none.
Json custom_theme_colors() {
  return Json{{"type", "object"},
              {"title", "↳ カスタムテーマの色設定"},
              {"properties",
               {{"bg_main", text_setting("メイン背景色", "#121212")},
                {"bg_sidebar", text_setting("サイドバー/カード背景色", "#1e1e1e")},
                {"bg_input", text_setting("入力フィールド/ホバー背景色", "#2a2a2a")},
                {"bg_button", text_setting("ボタン/薄い要素の背景色", "#333333")},
                {"text_main", text_setting("テキスト色", "#e5e7eb")},
                {"border", text_setting("ボーダー色", "#2a2a2a")},
                {"titlebar_bg", text_setting("タイトルバー背景色", "#1e1e1e")},
                {"titlebar_text", text_setting("タイトルバーテキスト色", "#e5e7eb")}}}};
}

// The keys are not known here, one per site, so the entry shape sits under "additionalProperties"
// instead of "properties": each key the user adds must hold an object with the two colours. The
// default is an empty object, which means no site has an entry yet.
Json site_colors() {
  return Json{
      {"type", "object"},
      {"title", "↳ 配信サイト毎の色設定"},
      {"description",
       "各配信サイト(YouTubeLive、OPENREC、Twitch等)の背景色と文字色を設定します。「配信サイト毎」モード選択時のみ有効です。"},
      {"default", Json::object()},
      {"additionalProperties",
       {{"type", "object"},
        {"properties", {{"bgColor", text_setting("背景色", "#1f2937")}, {"textColor", text_setting("文字色", "#ffffff")}}}}}};
}

// Colour marking on or off; when on, the mode, and in mode "site" the colours.
Json dependencies() {
  // Exactly one branch of a "oneOf" may match, and the differing "const" values see to that. With
  // color_mode "site" the first branch fails and the second one matches, bringing in site_colors.
  const Json by_mode = {{"oneOf",
                         {{{"properties", {{"color_mode", {{"const", "connection"}}}}}},
                          {{"properties", {{"color_mode", {{"const", "site"}}}, {"site_colors", {{"type", "object"}}}}}}}}};
  // A schema under "dependencies" applies only when the object has the key it is listed under.
  // With the switch false, the first branch matches and nothing more is asked. With it true, the
  // second branch admits color_mode and nests by_mode under it. Setting names and the two modes
  // are repeated here as plain strings, so a rename in build_core_settings_schema() must be made
  // here too.
  return Json{{"enable_color_by_plugin_or_connection",
               {{"oneOf",
                 {{{"properties", {{"enable_color_by_plugin_or_connection", {{"const", false}}}}}},
                  {{"properties",
                    {{"enable_color_by_plugin_or_connection", {{"const", true}}},
                     {"color_mode", {{"type", "string"}, {"enum", {"site", "connection"}}}}}},
                   {"dependencies", {{"color_mode", by_mode}}}}}}}}};
}

}  // namespace

nlohmann::json build_core_settings_schema() {
  // A nlohmann::json object keeps its keys sorted, so the order of the assignments below does not
  // reach the document: "always_on_top" comes out before "theme" although it is set later.
  Json properties = Json::object();
  properties["theme"] = theme();
  properties["language"] = Json{{"type", "string"},
                                {"title", "表示言語"},
                                {"enum", {"ja", "en"}},
                                {"enumNames", {"日本語", "English"}},
                                {"default", "ja"}};
  properties["custom_theme_colors"] = custom_theme_colors();
  properties["show_column_grid_lines"] = switch_setting(
      "コメントビューに縦のグリッド線を表示", "チェックすると、コメントビューの列の境界に縦線を表示します", false);
  properties["always_on_top"] = switch_setting(
      "常に手前に表示", "チェックすると、ウィンドウを常に他のウィンドウより手前に表示します", false);
  properties["enable_color_by_plugin_or_connection"] = switch_setting(
      "サイト毎または接続毎に色を付ける",
      "チェックすると、配信サイトまたは接続ごとにコメントの背景色と文字色を設定できます", true);
  // Title, labels and default live here, while dependencies() repeats only the type and the
  // values. A new mode needs an entry in both "enum" and "enumNames", at the same position, and a
  // branch in dependencies().
  properties["color_mode"] = Json{{"type", "string"},
                                  {"title", "↳ 色分けモード"},
                                  {"description", "配信サイト毎: 設定画面で各サイトの色を設定 / 接続毎: 接続一覧で各接続の色を設定"},
                                  {"enum", {"site", "connection"}},
                                  {"enumNames", {"配信サイト毎", "接続毎"}},
                                  {"default", "site"}};
  properties["enable_first_comment_highlight"] = switch_setting(
      "初コメントを強調表示する",
      "チェックすると、各接続で初めてコメントしたユーザーのコメントを色・フォントサイズ・太字で強調します", false);
  // Nothing in dependencies() ties this style to its switch, so it is part of the form whether the
  // switch is on or off. The arrow in the title is what shows the link to the user.
  properties["first_comment_style"] = Json{{"type", "object"},
                                           {"title", "↳ 初コメントの強調スタイル"},
                                           {"properties",
                                            {{"bgColor", text_setting("背景色", "#7c3aed")},
                                             {"textColor", text_setting("文字色", "#ffffff")},
                                             {"fontSize", font_size(20)},
                                             {"bold", bold(true)}}}};
  properties["enable_default_comment_style"] = switch_setting(
      "通常コメントの文字サイズ・太字を変更する",
      "チェックすると、通常コメントのフォントサイズと太字を設定できます（初コメント強調が適用される行を除く）", false);
  properties["default_comment_style"] = Json{{"type", "object"},
                                             {"title", "↳ 通常コメントのスタイル"},
                                             {"properties", {{"fontSize", font_size(14)}, {"bold", bold(false)}}}};
  properties["site_colors"] = site_colors();
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"dependencies", dependencies()}};
}

}  // namespace plx::core
