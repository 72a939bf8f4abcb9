/*
 * Turns an answer's raw bytes and status number into readable text. The charset name is cut out of
 * the Content-Type value, iconv converts the body from it to UTF-8, and a last pass repairs what
 * iconv let through. Status phrases come from Boost.Beast's table, not from what the server sent.
 */
#include "plx/platform/http/body_text.hpp"

#include <iconv.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <ostream>
#include <plx/common/utf8.hpp>

namespace plx::platform::http {

namespace beast_http = boost::beast::http;

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// The "charset" parameter of a Content-Type value, or empty.
std::string charset_of(std::string_view content_type) {
  // The first charset parameter wins. `at` moves past each semicolon, so the next search starts
  // inside the parameter just read. In `text/html; Charset="latin1"` the name matches in any
  // letter case and the quotes come off, leaving latin1.
  std::size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    std::string_view param = content_type.substr(++at);
    param = param.substr(0, param.find(';'));
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t'))
      param.remove_prefix(1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || lower_ascii(param.substr(0, eq)) != "charset") continue;
    std::string_view value = param.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Converts with iconv, a byte that does not convert becoming U+FFFD.
std::string convert_lossy(iconv_t cd, std::string_view bytes) {
  std::string out;
  std::array<char, 4096> buffer{};
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    // iconv advances `in` and `in_left` itself, so a full buffer (E2BIG) only needs emptying and
    // another pass. For the UTF-8 bytes 61 FF 62 it writes `a`, stops at FF, which becomes U+FFFD
    // and is skipped, and then goes on to `b`.
    const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out += replacement;
    if (errno == EINVAL) break;  // cut short at the end
    ++in;
    --in_left;
    // Returns the converter to its initial shift state after the skipped byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::string decode_response_body(std::string_view content_type, std::string_view bytes) {
  const std::string charset = charset_of(content_type);
  iconv_t cd =
      charset.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", charset.c_str());
  // An unknown charset name also ends up here; converting UTF-8 to UTF-8 finds the malformed
  // bytes.
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return common::valid_utf8(bytes);
  std::string text = convert_lossy(cd, bytes);
  iconv_close(cd);
  // The system's decoder passes sequences past U+10FFFF (from four-byte
  // charsets, and five- and six-byte forms even from UTF-8) through as they are.
  common::make_valid_utf8(text);
  return text;
}

std::string standard_reason(long status) {
  // The range is checked before the cast because a negative status would wrap to a large unsigned
  // number.
  const auto known = status >= 0 && status <= 999
                         ? beast_http::int_to_status(static_cast<unsigned>(status))
                         : beast_http::status::unknown;
  if (known == beast_http::status::unknown) return {};
  const auto reason = beast_http::obsolete_reason(known);
  return std::string(reason.data(), reason.size());
}

std::string http_status_text(long status) {
  const std::string reason = standard_reason(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : reason);
}

}  // namespace plx::platform::http
