/*
 * Lets one process at a time run for a given folder, by holding an flock on a file in the runtime
 * directory. The folder's hash gives the lock its name, so different folders normally do not block
 * each other. The lock counts, not the file's existence: the kernel drops it when the process
 * ends, even by a crash, and a file left behind does no harm. Trouble with the check itself is
 * reported as skipped, apart from an instance already running.
 */
#include "plx/platform/os/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "plx/platform/os/folder_hash.hpp"
#include "plx/platform/os/folders.hpp"

namespace plx::platform::os {

std::string single_instance_name(const std::filesystem::path& folder) {
    return fmt::format("Local\\Plenicast-SingleInstance-{:x}", folder_hash(folder.native()));
}

// Characters outside the plain set become underscores, so the backslash in "Local\..." cannot end
// up in the file name; a name "Local\x-1f" gives "Local_x-1f.lock".
std::string instance_lock_file_name(std::string_view instance_name) {
    std::string name;
    name.reserve(instance_name.size() + 5);
    for (char c : instance_name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        name.push_back(plain ? c : '_');
    }
    name += ".lock";
    return name;
}

InstanceCheck lock_instance_file(const std::filesystem::path& lock_file) {
    // O_CLOEXEC keeps programs started by exec from inheriting the descriptor, which would hold
    // the lock after this process has ended.
    const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {InstanceStatus::check_skipped,
                fmt::format("cannot open {}: {}", lock_file.string(), std::strerror(errno))};
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return {InstanceStatus::acquired, {}};  // fd kept open on purpose

    // Saved first, because close may change errno.
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return {InstanceStatus::already_running, {}};
    return {InstanceStatus::check_skipped,
            fmt::format("cannot lock {}: {}", lock_file.string(), std::strerror(err))};
}

InstanceCheck check_single_instance(const std::filesystem::path& folder) {
    auto dir = runtime_dir();
    if (!dir) return {InstanceStatus::check_skipped, dir.error()};
    return lock_instance_file(*dir / instance_lock_file_name(single_instance_name(folder)));
}

}  // namespace plx::platform::os
