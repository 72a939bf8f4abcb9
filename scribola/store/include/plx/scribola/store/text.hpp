#pragma once

#include <string_view>

namespace plx::scribola {

// The text without Unicode white space (the White_Space property) at either
// end. Bytes that are no UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace plx::scribola

#include <string>

namespace plx::scribola {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (file
// names as the page sees them).
std::string valid_utf8(std::string_view bytes);

}  // namespace plx::scribola
