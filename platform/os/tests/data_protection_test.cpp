/*
 * Checks sealing of secrets with a key kept in a file: the key's creation, its access rights,
 * reading back, and refusal of whatever does not match. A seal is tied to both the key and a
 * context string, so the tests vary one of these or the sealed text at a time. Each test has its
 * own temporary folder and thus its own keys.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "plx/platform/os/data_protection.hpp"
#include "temp_dir.hpp"

namespace os = plx::platform::os;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  // Zero matches none of the expected modes, so a missing file fails the comparison.
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(DataProtection, MakesAPrivateKeyOnceAndReadsBackWhatItSealed) {
  TempDir dir;
  const auto key_file = dir / "keys" / "data-protection.key";
  // Neither the key nor its folder exists yet; open has to create both, with rights for the owner
  // alone.
  auto first = os::DataProtection::open(key_file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(fs::file_size(key_file), os::DataProtection::key_size);

  const std::string secret = "pass phrase ü";
  auto sealed = first->protect(secret, "password");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->starts_with("v1:"));
  // The secret must not appear in readable form inside the seal.
  EXPECT_EQ(sealed->find(secret), std::string::npos);
  EXPECT_NE(*sealed, *first->protect(secret, "password")) << "each seal takes a fresh nonce";

  // A later run reads the same key.
  auto again = os::DataProtection::open(key_file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unprotect(*sealed, "password"), secret);
  EXPECT_EQ(again->unprotect(*first->protect("", "bot_token"), "bot_token"), "");
}

TEST(DataProtection, RefusesWhatItCannotOpen) {
  TempDir dir;
  auto mine = os::DataProtection::open(dir / "a" / "key");
  // A key of its own in another folder, used below to show that a seal opens only under the key
  // that made it.
  auto other = os::DataProtection::open(dir / "b" / "key");
  ASSERT_TRUE(mine && other);
  const std::string sealed = *mine->protect("secret", "password");
  std::string flipped = sealed;
  // A character well inside the Base64: the last ones may carry padding bits only.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  const struct {
    const char* what;
    std::string text;
    const char* context;
  } cases[] = {
      {"another context", sealed, "bot_token"},
      {"an altered seal", flipped, "password"},
      {"a plain text", "secret", "password"},
      {"a prefix with no Base64", "v1:not base64!", "password"},
      {"a seal too short for its tag", "v1:AAAA", "password"},
  };
  // The plain text fails for want of the prefix, and "AAAA" is valid Base64 but decodes to only
  // three bytes.
  for (const auto& c : cases) EXPECT_FALSE(mine->unprotect(c.text, c.context)) << c.what;
  EXPECT_FALSE(other->unprotect(sealed, "password")) << "another user's key";
}

TEST(DataProtection, ADamagedKeyFileIsAnErrorAndWiderRightsAreNarrowed) {
  TempDir dir;
  fs::create_directories(dir / "keys");
  // The stream is a temporary, closed at the end of the statement, so the nine bytes are in the
  // file before it is opened as a key.
  std::ofstream(dir / "keys" / "short") << "too short";
  EXPECT_FALSE(os::DataProtection::open(dir / "keys" / "short"));

  const auto key_file = dir / "keys" / "key";
  ASSERT_TRUE(os::DataProtection::open(key_file));
  // Widens the rights of a good key; the next open must still accept it and set 0600 again.
  chmod(key_file.c_str(), 0644);
  ASSERT_TRUE(os::DataProtection::open(key_file));
  EXPECT_EQ(mode_of(key_file), 0600u);
}

}  // namespace
