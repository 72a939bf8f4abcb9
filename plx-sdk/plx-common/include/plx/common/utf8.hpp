#pragma once

// UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing
// past U+10FFFF. The one check and the one repair of text that comes from
// outside (files, plugins, servers, stored rows) before it is read as
// UTF-8 or handed to the page.

#include <string>
#include <string_view>

namespace plx::common {

/// Whether the whole text is well-formed UTF-8 (NUL bytes included).
bool is_valid_utf8(std::string_view text) noexcept;

/// The text with each ill-formed sequence (its longest valid beginning, or
/// one byte) replaced by U+FFFD, the way JSON writers and browsers repair it.
std::string valid_utf8(std::string_view text);

/// The same in place; text that is UTF-8 already is left as it is.
void make_valid_utf8(std::string& text);

}  // namespace plx::common
