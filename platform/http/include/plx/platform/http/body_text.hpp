#pragma once

// Texts made from an answer: its body as UTF-8 and its status in words.

#include <string>
#include <string_view>

namespace plx::platform::http {

/// The body as UTF-8 text, decoded by the charset that `content_type` names
/// (UTF-8 when it names none or one that is unknown); bytes that do not decode,
/// and whatever the decoder lets through that is not well-formed UTF-8
/// (sequences past U+10FFFF), become U+FFFD.
std::string decode_response_body(std::string_view content_type, std::string_view bytes);

/// The standard reason phrase of a status code ("Not Found"), empty for a code without one.
std::string standard_reason(long status);

/// "404 Not Found"; "<unknown status code>" after the number for a code without a phrase.
std::string http_status_text(long status);

}  // namespace plx::platform::http
