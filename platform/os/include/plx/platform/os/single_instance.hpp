#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plx::platform::os {

// "Local\Plenicast-SingleInstance-" followed by folder_hash(folder) in
// lower-case hexadecimal without leading zeros. One installation folder, one
// name: copies installed elsewhere run side by side.
std::string single_instance_name(const std::filesystem::path& folder);

// The instance name as a plain file name ("Local_Plenicast-...lock").
std::string instance_lock_file_name(std::string_view instance_name);

enum class InstanceStatus {
    acquired,         // we are the only instance; the lock is held until the process ends
    already_running,  // another process holds the lock
    check_skipped,    // the lock could not be set up; go on without the check
};

struct InstanceCheck {
    InstanceStatus status;
    std::string detail;  // why the check was skipped; empty otherwise
};

// Takes an exclusive, non-blocking flock on `lock_file` (created 0600 when
// missing, never through a link). On success the descriptor stays open for
// the life of the process and is not inherited by child processes, so a
// program started by us (the update helper) never holds our lock.
InstanceCheck lock_instance_file(const std::filesystem::path& lock_file);

// The whole check for an installation folder: the lock file named after
// single_instance_name(folder) in runtime_dir().
InstanceCheck check_single_instance(const std::filesystem::path& folder);

}  // namespace plx::platform::os
