/*
 * Seals texts with AES-256-GCM under a key file and opens them again. DataProtection::open makes
 * the key's folder private, creates the key if its name does not exist, and reads it back through
 * read_key, which checks owner, mode and size. protect puts nonce, ciphertext and tag into one
 * buffer, encodes it as base64 and sets kSealPrefix in front; unprotect undoes these steps in
 * reverse. The context is authenticated but not stored, so both calls must be given the same one.
 */
#include "plx/platform/os/data_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "plx/platform/os/close_on_exec.hpp"
#include "plx/platform/os/folders.hpp"

namespace plx::platform::os {
namespace {

namespace fs = std::filesystem;
using Key = std::array<std::uint8_t, DataProtection::key_size>;

constexpr std::string_view kSealPrefix = "v1:";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::string errno_text() { return std::strerror(errno); }

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The checks run on the opened descriptor, not on the name, so the file that is checked is also
// the one that is read. O_NOFOLLOW refuses a key file that is a link.
std::expected<Key, std::string> read_key(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open the key file {}: {}", file.string(), errno_text()));
  FdCloser guard{fd};
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::unexpected(fmt::format("cannot inspect {}: {}", file.string(), errno_text()));
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return std::unexpected(fmt::format("{} is not a key file of this user", file.string()));
  // Mode 0644 leaves 044 under the mask and is narrowed to 0600; the file is refused if that
  // fails.
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)
    return std::unexpected(fmt::format("cannot restrict {}: {}", file.string(), errno_text()));
  // A file of the wrong size is an error and is not replaced by a fresh key, which could not open
  // anything sealed earlier.
  if (st.st_size != static_cast<off_t>(DataProtection::key_size))
    return std::unexpected(fmt::format("the key file {} is damaged", file.string()));
  Key key{};
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so it is repeated until the key is full; reaching
  // the end of the file before that is an error.
  while (got < key.size()) {
    const ssize_t n = read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(fmt::format("cannot read {}", file.string()));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Writes a fresh key beside `file` and links it into place, so that of two
// processes making a key at once both end up with the one that won.
std::expected<void, std::string> create_key(const fs::path& file) {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return std::unexpected(std::string("the system gave no random bytes for a key"));
  std::string pattern = (file.parent_path() / ".key-XXXXXX").string();
  const int fd = make_temporary_file(pattern);  // mode 0600
  if (fd < 0) return std::unexpected(fmt::format("cannot create a key file in {}: {}", file.parent_path().string(), errno_text()));
  std::expected<void, std::string> result;
  {
    FdCloser guard{fd};
    // The bytes are flushed to disk before the file gets its final name, so that a power loss does
    // not leave an incomplete key under it. A short write counts as a failure.
    if (write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()) || fsync(fd) != 0)
      result = std::unexpected(fmt::format("cannot write a key file: {}", errno_text()));
  }
  // link never replaces an existing file. EEXIST means another process stored its key first; that
  // is a success here, because open() reads the key from the file afterwards and this one is
  // dropped.
  if (result && link(pattern.c_str(), file.c_str()) != 0 && errno != EEXIST)
    result = std::unexpected(fmt::format("cannot store the key file {}: {}", file.string(), errno_text()));
  unlink(pattern.c_str());
  return result;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes: 28 bytes make 10 groups and 40
  // characters. EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> unbase64(std::string_view text) {
  const auto invalid = std::unexpected(std::string("not a sealed value"));
  if (text.empty() || text.size() % 4 != 0) return invalid;
  // EVP_DecodeBlock would itself trim white space at the ends; refusing it here keeps the length
  // computed from text.size() right.
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return invalid;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return invalid;
  // 40 characters ending in "==" decode to 30 bytes, of which 28 are real.
  std::size_t size = static_cast<std::size_t>(n);
  // The decoder counts padding as zero bytes.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with('=')) size -= 1;
  out.resize(size);
  return out;
}

}  // namespace

std::expected<fs::path, std::string> DataProtection::default_key_file() {
  auto data = user_data_dir();
  if (!data) return std::unexpected(data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", data->string(), ec.message()));
  // The data folder above may be shared with other programs and keeps its mode; the private mode
  // applies to this sub-folder.
  const fs::path folder = *data / "plenicast";
  if (auto ok = ensure_private_dir(folder); !ok) return std::unexpected(ok.error());
  return folder / "data-protection.key";
}

std::expected<DataProtection, std::string> DataProtection::open(const fs::path& key_file) {
  if (key_file.has_parent_path()) {
    std::error_code ec;
    // ensure_private_dir creates a single level, so the folders above it are made first. The error
    // code is not read: if they are still missing, ensure_private_dir fails and gives the reason.
    fs::create_directories(key_file.parent_path().parent_path(), ec);
    if (auto ok = ensure_private_dir(key_file.parent_path()); !ok) return std::unexpected(ok.error());
  }
  struct stat st{};
  // lstat does not follow links, so a dangling link counts as present and is refused by read_key
  // instead of leading to a new key.
  if (lstat(key_file.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(fmt::format("cannot inspect {}: {}", key_file.string(), errno_text()));
    if (auto made = create_key(key_file); !made) return std::unexpected(made.error());
  }
  auto key = read_key(key_file);
  if (!key) return std::unexpected(key.error());
  return DataProtection(*key);
}

std::expected<std::string, std::string> DataProtection::protect(std::string_view plain, std::string_view context) const {
  std::vector<std::uint8_t> sealed(kNonceSize + plain.size() + kTagSize);
  // The nonce must be new for each call, since repeating one under the same key breaks GCM. It
  // also makes two seals of the same text differ.
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1)
    return std::unexpected(std::string("the system gave no random bytes"));
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  auto* body = sealed.data() + kNonceSize;
  // The order is fixed: the context goes in first, with a null output that marks it as
  // authenticated data, then the text, and the tag can be fetched once EVP_EncryptFinal_ex has
  // run. GCM adds no padding, so the tag starts right after plain.size() bytes.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + n, &n) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plain.size()) == 1;
  if (!ok) return std::unexpected(std::string("the value could not be protected"));
  return std::string(kSealPrefix) + base64(sealed);
}

std::expected<std::string, std::string> DataProtection::unprotect(std::string_view sealed,
                                                                 std::string_view context) const {
  if (!sealed.starts_with(kSealPrefix)) return std::unexpected(std::string("not a sealed value"));
  auto bytes = unbase64(sealed.substr(kSealPrefix.size()));
  if (!bytes) return std::unexpected(bytes.error());
  // An empty text seals to exactly 28 bytes; with fewer, the subtraction below would wrap around.
  if (bytes->size() < kNonceSize + kTagSize) return std::unexpected(std::string("not a sealed value"));
  const std::size_t body_size = bytes->size() - kNonceSize - kTagSize;
  auto* body = bytes->data() + kNonceSize;
  std::string plain(body_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // Decryption fills plain before anything is verified. The tag has to be set before
  // EVP_DecryptFinal_ex, which compares it, and plain must not be used unless that succeeds.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes->data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &n, body, static_cast<int>(body_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), body + body_size) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + n, &n) == 1;
  // Another key, another context and altered bytes all end here and cannot be told apart.
  if (!ok) return std::unexpected(std::string("the value was protected by another key or has been altered"));
  return plain;
}

}  // namespace plx::platform::os
