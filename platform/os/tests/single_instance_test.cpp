/*
 * Tests the hash of an install folder, the instance name and lock file built from it, and the
 * choice of the private folder that holds the lock. The pure functions are compared with fixed
 * values or with each other. Locking is tried across real processes by forking and reading the
 * answer from the exit status. The folder tests share a fixture that points TMPDIR at a fresh
 * folder and unsets XDG_RUNTIME_DIR, so that the per-user fallback folder lands inside it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plx/platform/os/folder_hash.hpp"
#include "plx/platform/os/folders.hpp"
#include "plx/platform/os/single_instance.hpp"
#include "temp_dir.hpp"

namespace os = plx::platform::os;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// The reference vectors of SipHash-2-4 (key 00..0f) check the shared core;
// the 1-3 variant only changes the round counts.
TEST(FolderHash, SipHashMatchesReferenceVectors) {
    const auto key = counting_bytes(16);
    // Each key half is read little-endian: bytes 00..07 give k0 = 0x0706050403020100, and 08..0f
    // give k1 = 0x0f0e0d0c0b0a0908.
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 0; i < 8; ++i) {
        // The byte is widened before the shift, because an int could not take a shift of up to 56
        // bits.
        k0 |= std::uint64_t{key[i]} << (8 * i);
        k1 |= std::uint64_t{key[8 + i]} << (8 * i);
    }
    // The three lengths cover an empty message, one full 8-byte word with a 7-byte tail, and
    // exactly one word without a tail.
    EXPECT_EQ(os::siphash(2, 4, k0, k1, counting_bytes(0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(os::siphash(2, 4, k0, k1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(os::siphash(2, 4, k0, k1, counting_bytes(8)), 0x93f5f5799a932462ULL);
}

TEST(FolderHash, SpellingsOfOneFolderHashAlike) {
    struct Case { const char* a; const char* b; bool same; };
    const Case cases[] = {
        {"/opt/plenicast", "/opt/plenicast/", true},
        {"/opt/plenicast", "/opt//plenicast", true},
        {"/opt/plenicast", "/opt/./plenicast/.", true},
        {"/opt/plenicast", "/opt/Plenicast", false},
        {"/opt/plenicast", "/opt/plenicas/t", false},  // pieces are separated by the counter
        {"/opt/.hidden", "/opt/hidden", false},
        {"/opt/plenicast", "/opt/other", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::folder_hash(c.a) == os::folder_hash(c.b), c.same) << c.a << " vs " << c.b;
    }
}

TEST(SingleInstanceName, IsHexOfTheFolderHashAndFileSafe) {
    const std::string name = os::single_instance_name("/opt/plenicast");
    // The first digit may not be 0 because {:x} writes the hash without padding.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Local\\Plenicast-SingleInstance-[1-9a-f][0-9a-f]*)"))) << name;
    EXPECT_EQ(name, fmt::format("Local\\Plenicast-SingleInstance-{:x}", os::folder_hash("/opt/plenicast")));

    const std::string file = os::instance_lock_file_name(name);
    // The instance name contains a backslash, so it cannot serve as the file name unchanged.
    EXPECT_EQ(file.find_first_of("\\/"), std::string::npos) << file;
    EXPECT_TRUE(file.ends_with(".lock"));
}

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int in_child(Body body) {
    const pid_t pid = fork();
    // _exit keeps the child from running the remaining tests, the exit handlers, or the destructor
    // of the caller's TempDir, which would delete the folder under the parent.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, SecondHolderIsTurnedAwayUntilTheFirstEnds) {
    TempDir dir;
    const fs::path file = dir / "instance.lock";

    // A process that takes the lock and dies releases it with its descriptors.
    EXPECT_EQ(in_child([&] { return static_cast<int>(os::lock_instance_file(file).status); }),
              static_cast<int>(os::InstanceStatus::acquired));

    // The returned value is dropped here, yet the lock must stay held in this process: both checks
    // below depend on it.
    EXPECT_EQ(os::lock_instance_file(file).status, os::InstanceStatus::acquired);
    EXPECT_EQ(in_child([&] { return static_cast<int>(os::lock_instance_file(file).status); }),
              static_cast<int>(os::InstanceStatus::already_running));
    // Even within this process a second open of the file finds it busy.
    EXPECT_EQ(os::lock_instance_file(file).status, os::InstanceStatus::already_running);
}

TEST(InstanceLock, UnusableLockFileSkipsTheCheck) {
    TempDir dir;
    // The parent folder does not exist, so the file cannot be created. That must read as a skipped
    // check with a reason, not as another running instance.
    const auto missing = os::lock_instance_file(dir / "no-such-folder" / "x.lock");
    EXPECT_EQ(missing.status, os::InstanceStatus::check_skipped);
    EXPECT_FALSE(missing.detail.empty());

    // A link planted at the lock file's name is not followed.
    fs::create_symlink(dir / "elsewhere", dir / "planted.lock");
    EXPECT_EQ(os::lock_instance_file(dir / "planted.lock").status, os::InstanceStatus::check_skipped);
    // Creating the file through the dangling link would have made this target appear.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Keeps the folder-related environment of the test process as it was.
class LockFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            // The value is copied because setenv may invalidate the pointer from getenv. nullopt
            // marks a variable that was unset, which TearDown must unset again rather than set to
            // empty.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        // tmp_ was built before SetUp runs, so it still lies in the original temp folder.
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    // The path the fallback is expected to pick: effective user id 1000 gives plenicast-1000.
    fs::path user_dir() const { return tmp_ / fmt::format("plenicast-{}", geteuid()); }
    // lstat reads a link's own mode, not its target's, and the mask drops the file type bits.
    static unsigned mode_of(const fs::path& p) {
        struct stat st{};
        lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    TempDir tmp_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LockFolderTest, PerUserFolderUnderTempIsPrivate) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& user_dir, const fs::path& tmp);
        bool usable;
    };
    // In the second row chmod follows mkdir because the umask trims mkdir's mode, for example 0777
    // to 0755 under umask 022.
    const Case cases[] = {
        {"missing: created", [](const fs::path&, const fs::path&) {}, true},
        {"ours but open to others: narrowed",
         [](const fs::path& d, const fs::path&) { mkdir(d.c_str(), 0777); chmod(d.c_str(), 0777); }, true},
        {"a link to a folder of ours: refused",
         [](const fs::path& d, const fs::path& tmp) {
             mkdir((tmp / "real").c_str(), 0700);
             symlink((tmp / "real").c_str(), d.c_str());
         },
         false},
        {"a plain file: refused",
         [](const fs::path& d, const fs::path&) { close(creat(d.c_str(), 0600)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without the folder. For a link left by the row before, remove_all
        // deletes the link and not its target.
        fs::remove_all(user_dir());
        c.prepare(user_dir(), tmp_.path());
        const auto dir = os::runtime_dir();
        // A wrong outcome must stop the test here, since the lines below dereference dir.
        ASSERT_EQ(dir.has_value(), c.usable) << (dir ? dir->string() : dir.error());
        if (c.usable) {
            EXPECT_EQ(*dir, user_dir());
            EXPECT_EQ(mode_of(*dir), 0700u);
        }
    }
}

TEST_F(LockFolderTest, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    mkdir(user_dir().c_str(), 0700);
    // The mode stays 0700, so only the owner can be the reason for the refusal.
    ASSERT_EQ(chown(user_dir().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(os::runtime_dir().has_value());
    EXPECT_EQ(os::check_single_instance("/opt/plenicast").status, os::InstanceStatus::check_skipped);
}

TEST_F(LockFolderTest, RuntimeDirIsUsedOnlyWhenPrivate) {
    // With `relative` set, the variable holds just "runtime" although the private folder exists
    // under tmp_. `used` tells whether that folder is returned or the per-user one.
    struct Case { const char* what; unsigned mode; bool relative; bool used; };
    const Case cases[] = {
        {"private runtime folder", 0700, false, true},
        {"runtime folder open to everyone", 0777, false, false},
        {"relative path", 0700, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path runtime = tmp_ / "runtime";
        fs::remove_all(runtime);
        mkdir(runtime.c_str(), 0700);
        chmod(runtime.c_str(), c.mode);
        setenv("XDG_RUNTIME_DIR", c.relative ? "runtime" : runtime.c_str(), 1);
        const auto dir = os::runtime_dir();
        // An unsuitable runtime folder is no error; it leads to the fallback.
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(*dir, c.used ? runtime : user_dir());
        EXPECT_EQ(mode_of(runtime), c.mode) << "the runtime folder is never changed";
    }
}

TEST_F(LockFolderTest, CheckPlacesTheLockInThePrivateFolder) {
    const fs::path folder = "/opt/plenicast-test-install";
    ASSERT_EQ(os::check_single_instance(folder).status, os::InstanceStatus::acquired);
    const fs::path file = user_dir() / os::instance_lock_file_name(os::single_instance_name(folder));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(os::check_single_instance(folder).status, os::InstanceStatus::already_running);
    // Another install folder has another hash and so its own lock file, which is free.
    EXPECT_EQ(os::check_single_instance("/opt/another-install").status, os::InstanceStatus::acquired);
}

TEST_F(LockFolderTest, SquattedTempNameGivesAFreshPrivateFolder) {
    // Where runtime_dir refuses a link at this name, private_temp_base must step aside to a
    // different folder directly under TMPDIR.
    symlink("/", user_dir().c_str());
    const auto base = os::private_temp_base();
    ASSERT_TRUE(base.has_value()) << base.error();
    EXPECT_NE(*base, user_dir());
    EXPECT_EQ(base->parent_path(), tmp_.path());
    EXPECT_EQ(mode_of(*base), 0700u);
}

}  // namespace
