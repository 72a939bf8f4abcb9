/*
 * Decodes whole response bodies: each reader hands the text to the JSON codec with its own record
 * type, whose `json_fields` table drives the decoding, and returns the codec's result unchanged.
 */
#include "plx/updater/records.hpp"

namespace plx::updater {

common::CodecResult<PlxUpdateInfo> read_plx_update_info(std::string_view body) {
  return common::from_json_text<PlxUpdateInfo>(body);
}

common::CodecResult<CoreConstraintInfo> read_core_constraint_info(std::string_view body) {
  return common::from_json_text<CoreConstraintInfo>(body);
}

common::CodecResult<std::vector<PluginListItem>> read_plugin_list(std::string_view body) {
  return common::from_json_text<std::vector<PluginListItem>>(body);
}

common::CodecResult<PluginDetail> read_plugin_detail(std::string_view body) {
  return common::from_json_text<PluginDetail>(body);
}

}  // namespace plx::updater
