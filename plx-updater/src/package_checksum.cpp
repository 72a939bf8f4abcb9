/*
 * Checks a package file against an expected SHA-256 digest. The file is read in blocks of 8 KiB
 * that feed one OpenSSL digest context, so memory use does not grow with the package. The result
 * is written as lower-case hex and compared with the lowered expected text; a file that cannot be
 * opened or read fails as Io, a differing digest as ChecksumMismatch.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <plx/logging/log.hpp>
#include <system_error>

#include "http_description.hpp"
#include "plx/updater/registry_client.hpp"

namespace plx::updater {

namespace {

UpdaterError io_error(int error) {
  return UpdaterError{UpdaterError::Kind::Io,
                      std::error_code(error, std::system_category()).message()};
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // Plain ASCII arithmetic, so the result does not depend on the locale; other bytes pass
  // unchanged.
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

Result<void> verify_package_checksum(const std::filesystem::path& file, std::string_view expected) {
  PLX_DEBUG(updater_target, "チェックサム検証開始", log::field("file_path", debug_path(file)));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  // Made only after the check above, so it never closes -1; from here every return closes the
  // file.
  const FileCloser closer{fd};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(UpdaterError{UpdaterError::Kind::Io, "SHA-256 is not available"});
  std::array<unsigned char, 8192> block{};
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived; the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
  static constexpr char hex[] = "0123456789abcdef";
  std::string actual;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 becomes "a7", and 0x05 keeps its zero as "05".
    actual += hex[digest[i] >> 4];
    actual += hex[digest[i] & 0x0F];
  }

  PLX_DEBUG(updater_target, "SHA-256 比較", log::field("expected_sha256", std::string(expected)),
            log::field("actual_sha256", actual));
  if (actual != lower_ascii(expected))
    return std::unexpected(
        UpdaterError{UpdaterError::Kind::ChecksumMismatch, std::string(expected), actual});
  PLX_DEBUG(updater_target, "チェックサム検証: OK", log::field("file_path", debug_path(file)));
  return {};
}

}  // namespace plx::updater
