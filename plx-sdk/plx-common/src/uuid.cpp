/*
 * Parses, generates and prints UUIDs held as 16 bytes in the order of their text. Parsing accepts
 * 32 bare digits or the hyphenated form, and only the latter may be wrapped in braces or follow
 * "urn:uuid:". Failures in parsing come back as errors, whereas new_v4 ends the process if the
 * system yields no random bytes.
 */
#include "plx/common/uuid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

namespace plx::common {

namespace {

// Returns -1 for a character that is no hex digit. parse rules those out before it decodes, so the
// arithmetic there never meets a -1.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills `out` from the OS random source. There is no safe fallback for identifiers that
// must never repeat, so a source that cannot deliver ends the process.
void fill_random(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // May deliver fewer bytes than asked for, hence the loop that carries on from `done`.
    const ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // The kernel lacks this call; /dev/urandom below supplies the bytes instead.
    if (got < 0 && errno == ENOSYS) break;
    std::fputs("plx: the system random source failed\n", stderr);
    std::abort();
  }
  if (done == n) return;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A failed open skips the loop, and end of file or a real read error leaves it. All of these are
  // caught by the final check of `done`.
  while (fd >= 0 && done < n) {
    const ssize_t got = ::read(fd, out + done, n - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (!(got < 0 && errno == EINTR)) {
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  if (done != n) {
    std::fputs("plx: the system random source failed\n", stderr);
    std::abort();
  }
}

}  // namespace

CodecResult<Uuid> Uuid::parse(std::string_view text) {
  const std::string_view original = text;
  std::size_t offset = 0;  // of `text` within `original`
  constexpr std::string_view kUrn = "urn:uuid:";
  bool wrapped = false;
  if (text.starts_with(kUrn)) {
    text.remove_prefix(kUrn.size());
    offset = kUrn.size();
    wrapped = true;
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
    offset = 1;
    wrapped = true;
  }

  // The first character that belongs in no UUID, counted from 1 in the whole text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Checked ahead of any length, so a bad character is what gets reported. In "{xyz}" the 'x'
    // has i = 0 and offset = 1, which gives position 2.
    if (hex_digit(text[i]) < 0 && text[i] != '-') {
      return std::unexpected(CodecError::uuid(
          fmt::format("invalid character {} at position {}", quote_debug(original.substr(offset + i, 1)), offset + i + 1)));
    }
  }

  std::array<std::uint8_t, 16> bytes{};
  // Packs two digits into each byte and returns the index after the last one written: "a7" becomes
  // 10 * 16 + 7 = 167. An odd last digit would be dropped, so callers check the length first.
  auto decode = [&](std::string_view digits, std::size_t at) {
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
      bytes[at++] = static_cast<std::uint8_t>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1]));
    }
    return at;
  };

  if (text.find('-') == std::string_view::npos) {
    // Empty text ends up here as well, with length 0. The length reported includes any wrapper.
    if (text.size() != 32 || wrapped) {
      return std::unexpected(CodecError::uuid(fmt::format(
          "invalid length {}, expected 32 digits or the 36-character hyphenated form", original.size())));
    }
    decode(text, 0);
    return Uuid(bytes);
  }

  // These add up to 32 digits, so the groups fill the 16 bytes exactly.
  constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};
  std::array<std::string_view, 5> groups;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = text.find('-', start);
    const std::string_view group = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    // Surplus groups are counted but not stored, which keeps the write in range and the reported
    // count true.
    if (count < groups.size()) groups[count] = group;
    ++count;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != groups.size()) {
    return std::unexpected(CodecError::uuid(fmt::format("invalid group count: expected 5, found {}", count)));
  }
  std::size_t at = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].size() != kGroupLengths[g]) {
      return std::unexpected(CodecError::uuid(fmt::format("invalid length of group {}: expected {}, found {}", g + 1,
                                                          kGroupLengths[g], groups[g].size())));
    }
    at = decode(groups[g], at);
  }
  return Uuid(bytes);
}

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  // Puts version 4 in the high four bits and keeps the low ones random: 0xFF becomes 0x4F.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to the variant 10: 0xFF becomes 0xBF and 0x00 becomes 0x80.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens before these bytes split the digits 8-4-4-4-12, the grouping parse expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace plx::common
