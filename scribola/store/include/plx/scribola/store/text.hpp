#pragma once

#include <plx/common/utf8.hpp>
#include <string_view>

namespace plx::scribola {

// The text without Unicode white space (the White_Space property) at either
// end. Bytes that are no UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace plx::scribola

namespace plx::scribola {

// File names as the page sees them: every ill-formed UTF-8 sequence becomes U+FFFD.
using common::valid_utf8;

}  // namespace plx::scribola
