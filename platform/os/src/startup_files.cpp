#include "plx/platform/os/startup_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace plx::platform::os {
namespace {

// Each level holds one descriptor open; nesting deeper than this is left alone.
constexpr int max_depth = 128;

// The extension is the text after the last dot; a name whose only dot is its
// first character (".old") is a hidden file without an extension.
bool has_old_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "old";
}

// Walks the folder open as `dir_fd` (the descriptor is taken over).
bool remove_old_below(int dir_fd, int depth) {
    DIR* dir = fdopendir(dir_fd);
    if (dir == nullptr) {
        close(dir_fd);
        return false;
    }
    bool deleted = false;
    while (dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;

        struct stat st{};
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;

        if (S_ISDIR(st.st_mode)) {
            if (depth >= max_depth) continue;
            const int child = openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            if (remove_old_below(child, depth + 1)) {
                deleted = true;
                // Fails harmlessly unless the folder is empty now.
                unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR);
            }
        } else if (has_old_extension(name)) {
            // Removes the entry itself; for a link that is the link, not its target.
            unlinkat(dir_fd, entry->d_name, 0);
            deleted = true;
        }
    }
    closedir(dir);
    return deleted;
}

}  // namespace

std::expected<void, std::string> write_test(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / ".plx_write_test";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", file.string(), std::strerror(errno)));
    unlink(file.c_str());
    close(fd);
    return {};
}

bool remove_old_files(const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    return remove_old_below(fd, 0);
}

}  // namespace plx::platform::os
