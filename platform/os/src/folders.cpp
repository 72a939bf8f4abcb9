/*
 * Finds the program's own path and the user's data, configuration, temporary and runtime folders.
 * Environment variables come first, and a fixed default or the password database stands in when
 * they are unset or not absolute. Folders the program makes for itself go through
 * ensure_private_dir, which insists on the user's ownership and on mode bits that shut others out.
 * Failures come back as text.
 */
#include "plx/platform/os/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace plx::platform::os {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// An unset, empty or relative value counts as absent, so the result never depends on the current
// folder.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::expected<fs::path, std::string> home_dir() {
    if (auto home = absolute_env("HOME")) return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings in entry point into buffer, so the path is copied out before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return std::unexpected(std::string("the home folder of this user is unknown"));
}

// With the variable unset and HOME set to /home/u, the fallback ".local/share" gives
// /home/u/.local/share.
std::expected<fs::path, std::string> xdg_dir(const char* variable, const char* fallback) {
    if (auto dir = absolute_env(variable)) return *dir;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / fallback;
}

fs::path temp_root() { return absolute_env("TMPDIR").value_or("/tmp"); }

fs::path stable_user_dir() { return temp_root() / fmt::format("plenicast-{}", geteuid()); }

}  // namespace

std::expected<fs::path, std::string> executable_path() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(fmt::format("failed to get current_exe: {}", errno_text(errno)));
        // readlink cuts a long path silently and adds no NUL. A result that fills the buffer may
        // have been cut, so it is read again into one twice the size.
        if (static_cast<std::size_t>(n) < buffer.size()) return fs::path(std::string(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<fs::path, std::string> executable_dir() {
    auto exe = executable_path();
    if (!exe) return exe;
    if (!exe->has_parent_path() || exe->parent_path() == *exe) {
        return std::unexpected(std::string("exe has no parent"));
    }
    return exe->parent_path();
}

std::expected<fs::path, std::string> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::expected<fs::path, std::string> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    // mkdir makes one level, so the parent must exist. EEXIST also covers files and links, which
    // the open below refuses.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
    }
    // Check the folder we actually opened, so a link swapped in between
    // cannot redirect us.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(fmt::format("{} is not a usable folder: {}", dir.string(), errno_text(errno)));
    }
    struct stat st{};
    std::expected<void, std::string> result;
    if (fstat(fd, &st) != 0) {
        result = std::unexpected(fmt::format("cannot inspect {}: {}", dir.string(), errno_text(errno)));
    } else if (st.st_uid != geteuid()) {
        // Mode 0755 leaves 055 under the mask and is narrowed to 0700. The owner is checked first,
        // so another user's folder is refused and not changed.
        result = std::unexpected(fmt::format("{} belongs to another user", dir.string()));
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        result = std::unexpected(fmt::format("cannot restrict {}: {}", dir.string(), errno_text(errno)));
    }
    close(fd);
    return result;
}

// Prefers the stable per-user folder and tries it on each call until it fails once. From then on
// the randomly named folder is remembered, so that later calls in this process get the same one
// rather than a new one each time.
std::expected<fs::path, std::string> private_temp_base() {
    static std::mutex mutex;
    static std::optional<fs::path> fallback;
    std::lock_guard lock(mutex);
    if (fallback) return *fallback;

    const fs::path stable = stable_user_dir();
    if (ensure_private_dir(stable)) return stable;

    std::string pattern = (temp_root() / fmt::format("plenicast-{}-XXXXXX", geteuid())).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(fmt::format("cannot create a private temporary folder: {}", errno_text(errno)));
    }
    fallback = fs::path(pattern);
    return *fallback;
}

// Takes XDG_RUNTIME_DIR if it is a real folder, owned by this user and closed to others; otherwise
// the stable folder. There is no random fallback as in private_temp_base: processes that meet
// through a lock file here must all arrive at the same path.
std::expected<fs::path, std::string> runtime_dir() {
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
        struct stat st{};
        if (lstat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0) {
            return *runtime;
        }
    }
    const fs::path stable = stable_user_dir();
    if (auto ok = ensure_private_dir(stable); !ok) return std::unexpected(ok.error());
    return stable;
}

}  // namespace plx::platform::os
