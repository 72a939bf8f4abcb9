#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plx::log_core {

/// A version text as one comparable integer: major × 1000000 + minor × 1000 +
/// patch (signed 64-bit, wrapping on overflow). White space around the text is
/// ignored; major and minor must be whole decimal numbers with an optional
/// sign; patch is the leading digits of whatever follows the second dot.
/// "0.8.19" gives 8019; "1.2.3-beta.4" gives 1002003; "v1.2.3" gives none.
std::optional<std::int64_t> version_to_number(std::string_view text);

}  // namespace plx::log_core
