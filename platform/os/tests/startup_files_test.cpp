/*
 * Tests two operations on an install folder: remove_old_files, which deletes leftover .old files
 * and the folders this empties, and write_test, which reports whether a probe file can be written.
 * The deletion test compares whole listings made by tree, so an entry wrongly kept or wrongly
 * removed shows up either way. The access test runs its probe in a forked child without root.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "plx/platform/os/startup_files.hpp"
#include "temp_dir.hpp"

namespace os = plx::platform::os;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the byte is written before the
    // caller goes on.
    std::ofstream(p) << "x";
}

// Every entry below `root`, links listed as links, as relative paths.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> entries;
    // By default the iterator does not enter linked folders, so a link counts as one entry.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        entries.insert(it->path().lexically_relative(root).string() + (it->is_symlink() ? "@" : ""));
    }
    return entries;
}

TEST(RemoveOldFiles, DeletesLeftoversAndTheFoldersTheyEmptied) {
    TempDir dir;
    const fs::path install = dir / "install";
    const fs::path outside = dir / "outside";

    // Only a lower-case .old after a non-empty stem counts, so x.old goes while the next four
    // files stay.
    touch(install / "x.old");
    touch(install / "x.OLD");
    touch(install / "old");
    touch(install / ".old");
    touch(install / "notes.old.txt");
    touch(install / "Plenicast");
    touch(install / "sub" / "y.old");                // sub becomes empty: removed
    touch(install / "deep" / "a" / "b" / "z.old");   // the whole chain goes
    touch(install / "mixed" / "c.old");
    touch(install / "mixed" / "keep.json");          // mixed stays
    fs::create_directories(install / "empty");       // nothing deleted in it: stays

    touch(outside / "victim.old");
    touch(outside / "inner" / "w.old");
    touch(outside / "target.txt");
    // A link is judged by its own name: this one stays, the two ending in .old are deleted, and
    // their targets remain.
    fs::create_directory_symlink(outside, install / "link_to_outside");
    fs::create_directory_symlink(outside / "inner", install / "linkdir.old");
    fs::create_symlink(outside / "target.txt", install / "link.old");
    const auto outside_before = tree(outside);

    EXPECT_TRUE(os::remove_old_files(install));

    EXPECT_EQ(tree(install), (std::set<std::string>{
                                 "x.OLD", "old", ".old", "notes.old.txt", "Plenicast", "mixed",
                                 "mixed/keep.json", "empty", "link_to_outside@"}));
    EXPECT_EQ(tree(outside), outside_before) << "nothing outside the folder is touched";
}

TEST(RemoveOldFiles, ReportsWhetherAnythingWasDeleted) {
    TempDir dir;
    touch(dir / "a" / "keep.txt");
    EXPECT_FALSE(os::remove_old_files(dir.path()));
    // A missing folder counts as nothing deleted, not as a failure.
    EXPECT_FALSE(os::remove_old_files(dir / "missing"));
    touch(dir / "a" / "b.old");
    EXPECT_TRUE(os::remove_old_files(dir.path()));
    EXPECT_TRUE(fs::exists(dir / "a" / "keep.txt"));
}

// Root may write anywhere, so the refused cases run in a child that gives up
// root first.
int write_test_as_unprivileged(const fs::path& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process may no longer do so. Exit
        // status 2 keeps a failed switch apart from both answers of write_test.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        _exit(os::write_test(folder) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriteTest, FailsOnAFolderWithoutWriteAccess) {
    struct Case { const char* what; unsigned mode; int expected; };
    const Case cases[] = {
        {"writable", 0777, 0},
        {"read-only", 0555, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir / "install";
        fs::create_directory(folder);
        // mkdtemp makes the folder 0700, which would stop the unprivileged child before it reached
        // install.
        chmod(dir.path().c_str(), 0755);
        chmod(folder.c_str(), c.mode);
        EXPECT_EQ(write_test_as_unprivileged(folder), c.expected);
        EXPECT_FALSE(fs::exists(folder / ".plx_write_test")) << "the probe never stays behind";
    }
}

TEST(WriteTest, ReportsTheReasonAndNeverFollowsALink) {
    TempDir dir;
    const auto missing = os::write_test(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find(".plx_write_test"), std::string::npos) << missing.error();

    std::ofstream(dir / "precious.txt") << "keep me";
    fs::create_directory(dir / "install");
    fs::create_symlink(dir / "precious.txt", dir / "install" / ".plx_write_test");
    EXPECT_FALSE(os::write_test(dir / "install").has_value());
    // "keep me" is 7 bytes; a probe written through the link would have truncated it.
    EXPECT_EQ(fs::file_size(dir / "precious.txt"), 7u);
}

}  // namespace
