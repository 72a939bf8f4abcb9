/*
 * Reads a list of message parts from the elements of a parsed JSON array, keeping their order.
 */
#include "plx/common/model/rich_text.hpp"

namespace plx::common {

CodecResult<RichText> message_parts_from_value_array(const nlohmann::json::array_t& elements) {
    RichText parts;
    parts.reserve(elements.size());
    for (const auto& element : elements) {
        PLX_CODEC_TRY(Codec<MessagePart>::read(element, parts.emplace_back()));
    }
    return parts;
}

}  // namespace plx::common
