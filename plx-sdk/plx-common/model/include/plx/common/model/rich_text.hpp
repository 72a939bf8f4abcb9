#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "plx/common/codec.hpp"
#include "plx/common/model/tag_first.hpp"
#include "plx/common/model/unit_variant.hpp"

namespace plx::common {

// A run of plain text; may be empty. Parts are never merged or trimmed.
struct TextPart {
    std::string text;

    friend bool operator==(const TextPart&, const TextPart&) = default;

    static constexpr std::string_view json_name = "Text";
    static constexpr auto json_fields = std::tuple{
        field("text", &TextPart::text),
    };
};

// One inline image. The address is not validated; sizes are CSS pixels.
struct ImagePart {
    std::string url;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> alt;

    friend bool operator==(const ImagePart&, const ImagePart&) = default;

    static constexpr std::string_view json_name = "Image";
    static constexpr auto json_fields = std::tuple{
        field("url", &ImagePart::url),
        optional_field("width", &ImagePart::width),
        optional_field("height", &ImagePart::height),
        optional_field("alt", &ImagePart::alt),
    };
};

// One piece of rich text, tagged by "type" inside its own object.
struct MessagePart : std::variant<TextPart, ImagePart> {
    using variant::variant;
    using Text = TextPart;
    using Image = ImagePart;

    friend bool operator==(const MessagePart&, const MessagePart&) = default;

    static constexpr std::string_view json_name = "MessagePart";
    static constexpr std::string_view json_tag = "type";
    static constexpr std::array json_variants = {
        struct_variant("text", "Text"),
        struct_variant("image", "Image"),
    };
};

// Rich text: parts in display order; an empty list is valid everywhere.
using RichText = std::vector<MessagePart>;

// Reads rich text from text with the tag-first fast path for each part.
using RichTextCodec = VectorCodec<MessagePart, TagFirstUnionCodec<MessagePart>>;

// Reads rich text from the elements of a JSON array, in order; the first
// element that is no part fails the whole list.
CodecResult<RichText> message_parts_from_value_array(const nlohmann::json::array_t& elements);

struct EmptyContent : UnitVariant {};

struct TextContent {
    RichText text;

    friend bool operator==(const TextContent&, const TextContent&) = default;

    static constexpr std::string_view json_name = "Text";
    static constexpr auto json_fields = std::tuple{
        field<RichTextCodec>("text", &TextContent::text),
    };
};

// The body of a provider message: nothing, or one rich text. Tagged by
// "content_type".
struct ProviderContent : std::variant<EmptyContent, TextContent> {
    using variant::variant;
    using Empty = EmptyContent;
    using Text = TextContent;

    friend bool operator==(const ProviderContent&, const ProviderContent&) = default;

    static constexpr std::string_view json_name = "ProviderContent";
    static constexpr std::string_view json_tag = "content_type";
    static constexpr std::array json_variants = {
        unit_variant("empty", "Empty"),
        struct_variant("text", "Text"),
    };
};

}  // namespace plx::common
