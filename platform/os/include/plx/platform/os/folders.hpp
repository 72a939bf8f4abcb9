#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plx::platform::os {

// The running executable, as the kernel reports it (/proc/self/exe).
std::expected<std::filesystem::path, std::string> executable_path();
// The folder that holds the running executable.
std::expected<std::filesystem::path, std::string> executable_dir();

// Per-user application data and configuration bases: $XDG_DATA_HOME and
// $XDG_CONFIG_HOME when they hold absolute paths, else ~/.local/share and
// ~/.config. The folders are not created.
std::expected<std::filesystem::path, std::string> user_data_dir();
std::expected<std::filesystem::path, std::string> user_config_dir();

// Creates `dir` with mode 0700 if missing and makes sure it is a real folder
// (not a link) owned by this user that no one else can enter; an existing
// folder of ours with wider rights is narrowed to 0700. Anything else is an
// error: the folder may belong to someone else.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// A private per-user temporary folder: "plenicast-<uid>" under $TMPDIR (or
// /tmp). When that name is taken by something we cannot trust, a fresh
// folder with a random name is made instead and used for the rest of the run.
std::expected<std::filesystem::path, std::string> private_temp_base();

// A stable private per-user folder for lock files: $XDG_RUNTIME_DIR when it
// is a private folder of ours, else "plenicast-<uid>" under $TMPDIR (or
// /tmp). Never a random name, since other processes must find the same one.
std::expected<std::filesystem::path, std::string> runtime_dir();

}  // namespace plx::platform::os
