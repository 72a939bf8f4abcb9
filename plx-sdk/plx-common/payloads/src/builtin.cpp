/*
 * Builds the fixed values the core supplies by itself: the browser entry and browser info that
 * stand for no browser, the default input and comment forms, and the order of registry ids. Both
 * forms come from one helper that makes a JSON object schema with a single required string
 * property. The payload builders pair such a form with a connection id, and the order function
 * keys on the same id constant as the browser entry.
 */
#include "plx/common/payload/builtin.hpp"

#include <string>

namespace plx::common {

BrowserListItem none_browser_entry() {
  return BrowserListItem{
      .browser_id = std::string(kNoneBrowserId),
      .browser_name = std::string(kNoneBrowserName),
      .display_name = std::string(kNoneBrowserDisplayName),
      .plugin_id = std::string(kNoneBrowserPluginId),
  };
}

BrowserInfo browser_info_for(std::string_view browser_id) {
  return BrowserInfo{.name = std::string(browser_id), .id = std::string(browser_id)};
}

BrowserInfo none_browser_info() {
  return BrowserInfo{.name = std::string(kNoneBrowserName), .id = std::string(kNoneBrowserId)};
}

namespace {

// A form with one required text field.
nlohmann::json single_text_field_form(std::string_view key, std::string_view title) {
  nlohmann::json property = {{"type", "string"}, {"title", title}};
  return {
      {"type", "object"},
      {"properties", {{std::string(key), std::move(property)}}},
      {"required", nlohmann::json::array({key})},
  };
}

}  // namespace

nlohmann::json connection_input_schema() {
  return single_text_field_form("url", "URL");
}

nlohmann::json default_send_comment_schema() {
  return single_text_field_form("text", "コメント");
}

ConnectionInputSchemaPayload connection_input_schema_payload(const Uuid& connection_id) {
  return ConnectionInputSchemaPayload{.connection_id = connection_id,
                                      .schema = connection_input_schema()};
}

SendCommentSchemaPayload send_comment_schema_payload(
    const Uuid& connection_id, const std::optional<nlohmann::json>& declared_schema) {
  // Only the optional is tested, so a declared schema holding JSON null is still passed on as
  // declared.
  return SendCommentSchemaPayload{
      .connection_id = connection_id,
      .schema = declared_schema ? *declared_schema : default_send_comment_schema(),
  };
}

// The none id sorts ahead of every other id, even one that is smaller byte for byte. Equal ids
// give false both ways, as a strict ordering for sorting needs.
bool registry_order_less(std::string_view a, std::string_view b) {
  const bool a_none = a == kNoneBrowserId;
  const bool b_none = b == kNoneBrowserId;
  if (a_none != b_none) return a_none;
  // char_traits<char> compares as unsigned char: byte order, a prefix first.
  return a < b;
}

}  // namespace plx::common
