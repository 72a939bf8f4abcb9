#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plx::common {

// One piece of rich text: a run of plain text or one inline image.
// Parts are never merged, trimmed or validated.
struct MessagePart {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Image {
        std::string url;
        std::optional<std::uint32_t> width;   // CSS pixels
        std::optional<std::uint32_t> height;  // CSS pixels
        std::optional<std::string> alt;
        friend bool operator==(const Image&, const Image&) = default;
    };

    std::variant<Text, Image> value;

    friend bool operator==(const MessagePart&, const MessagePart&) = default;
};

using RichText = std::vector<MessagePart>;

// The body of a provider message: nothing, or one rich text.
struct ProviderContent {
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct Text {
        RichText text;
        friend bool operator==(const Text&, const Text&) = default;
    };

    std::variant<Empty, Text> value;

    friend bool operator==(const ProviderContent&, const ProviderContent&) = default;
};

}  // namespace plx::common
