// Per-user protection of small secrets kept in the user's own files: AES-256-GCM
// under a random key that lives in a 0600 file of a 0700 per-user folder. No key
// is built in; a value protected by one user cannot be read back by another.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plx::platform::os {

class DataProtection {
 public:
  static constexpr std::size_t key_size = 32;

  // The key of `key_file`; a missing key is made at random, and its folder
  // with mode 0700 (the folders above it as usual). The file must be a plain
  // file of this user holding exactly one key; wider rights are narrowed.
  static std::expected<DataProtection, std::string> open(const std::filesystem::path& key_file);

  // "data-protection.key" in the private folder "plenicast" of the user's
  // data folder ($XDG_DATA_HOME or ~/.local/share).
  static std::expected<std::filesystem::path, std::string> default_key_file();

  // `plain` sealed as "v1:" followed by Base64 of nonce, cipher text and tag.
  // `context` is bound into the seal: the same context must be given to open it.
  [[nodiscard]] std::expected<std::string, std::string> protect(std::string_view plain,
                                                                std::string_view context) const;
  // The plain text of a sealed text; an error when it was sealed under another
  // key or context, altered, or is no sealed text at all.
  [[nodiscard]] std::expected<std::string, std::string> unprotect(std::string_view sealed,
                                                                  std::string_view context) const;

 private:
  explicit DataProtection(const std::array<std::uint8_t, key_size>& key) : key_(key) {}
  std::array<std::uint8_t, key_size> key_{};
};

}  // namespace plx::platform::os
