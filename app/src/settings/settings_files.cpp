/*
 * Keeps settings as JSON files, one per name, in a folder meant for its owner alone. Every name
 * passes through path_of, which keeps it inside the folder. Reading sorts failures into missing,
 * unreadable and unparsable, and callers choose their fallback by that kind. Writing turns the
 * value into text first, so a value that cannot be serialized never touches the file. Both factory
 * functions prepare the folder before they build the storage on it.
 */
#include "plx/app/settings/settings_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include <plx/common/json/value.hpp>
#include <plx/common/utf8.hpp>
#include <plx/platform/os/read_file.hpp>
#include <plx/platform/os/replace_file.hpp>

namespace plx::app {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must be called right after the failed system call, before anything else can
// change it.
std::string errno_text(std::string_view what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// A plain name of a file in the folder: no separators, no hidden names.
bool plain_name(std::string_view name) {
  // The leading dot also rules out "." and "..".
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    // Without the cast, bytes of non-ASCII UTF-8 characters would be negative where char is
    // signed, fall below 0x20 and get the name refused.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

std::expected<std::string, std::string> settings_file_text(const nlohmann::json& value) {
  try {
    // The strict handler throws on a string that is not valid UTF-8, so bad text becomes an error
    // instead of being silently altered.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<nlohmann::json, SettingsFileError> read_settings_file(const fs::path& path) {
  using Kind = SettingsFileError::Kind;
  auto text = platform::os::read_file(path);
  if (!text) {
    const bool missing = text.error().kind == platform::os::FileReadError::Kind::missing;
    return std::unexpected(SettingsFileError{missing ? Kind::missing : Kind::unreadable, std::move(text.error().text)});
  }
  // Checked before parsing, so bad encoding is reported as unreadable, not as unparsable.
  if (!common::is_valid_utf8(*text))
    return std::unexpected(SettingsFileError{Kind::unreadable, "stream did not contain valid UTF-8: " + path.string()});
  auto value = common::json_value_from_text(*text);
  if (!value) return std::unexpected(SettingsFileError{Kind::unparsable, std::move(value.error().text)});
  return std::move(*value);
}

std::expected<void, std::string> make_settings_folder(const fs::path& folder) {
  std::error_code ec;
  // Missing parents get the default mode; only the last folder is made private. A bare relative
  // name has no parent to create.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // The mode is given at creation, so there is no moment at which others could open the new
  // folder.
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(errno_text("cannot create", folder));
  struct stat st {};
  // Something of that name exists already. stat follows links, so a link to a folder is accepted
  // and a plain file is not.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  // A folder an earlier build made for everybody to read; one that is not
  // ours stays as its owner set it.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::chmod(folder.c_str(), 0700);
  return {};
}

std::expected<fs::path, std::string> FileSettingsStorage::path_of(std::string_view name) const {
  if (!plain_name(name)) return std::unexpected(fmt::format("not a settings name: {:?}", name));
  return folder_ / (std::string(name) + ".json");
}

std::expected<std::optional<core::Settings>, std::string> FileSettingsStorage::load(std::string_view name) {
  auto path = path_of(name);
  if (!path) return std::unexpected(path.error());
  auto value = read_settings_file(*path);
  if (!value) {
    // No file yet is a successful load with no value, distinct from the error returned for a
    // damaged file.
    if (value.error().kind == SettingsFileError::Kind::missing) return std::nullopt;
    return std::unexpected(std::move(value.error().text));
  }
  return core::Settings{std::string(name), nullptr, std::move(*value), 0};
}

std::expected<void, std::string> FileSettingsStorage::save(const core::Settings& settings) {
  auto path = path_of(settings.name);
  if (!path) return std::unexpected(path.error());
  auto text = settings_file_text(settings.data);
  if (!text) return std::unexpected(text.error());
  return platform::os::replace_file(*path, *text);
}

// Renames a settings file so that its content is kept while the name becomes free. Returns the new
// file name without the folder.
std::expected<std::string, std::string> FileSettingsStorage::set_aside(std::string_view name) {
  auto path = path_of(name);
  if (!path) return std::unexpected(path.error());
  const std::string base = path->filename().string() + ".corrupt-" + utc_stamp();
  std::string kept = base;
  std::error_code ec;
  // The stamp counts whole seconds and rename replaces an existing target, so a second call within
  // one second needs its own name: "core.json.corrupt-<stamp>", then the same with "-2", then
  // "-3".
  for (int n = 2; fs::exists(folder_ / kept, ec); ++n) kept = fmt::format("{}-{}", base, n);
  // A file that is already gone counts as success, so the returned name need not exist.
  if (::rename(path->c_str(), (folder_ / kept).c_str()) != 0 && errno != ENOENT)
    return std::unexpected(errno_text("cannot keep aside", *path));
  return kept;
}

// Leaves temporary files alone, unlike open_settings_storage.
std::expected<std::unique_ptr<core::SettingsStorage>, std::string> make_settings_storage(const fs::path& folder) {
  if (auto made = make_settings_folder(folder); !made) return std::unexpected(made.error());
  return std::make_unique<FileSettingsStorage>(folder);
}

// Call this before anything writes to the folder: the sweep goes by file name and would also
// remove the temporary file of a write in progress.
std::expected<std::shared_ptr<core::SharedSettingsStorage>, std::string> open_settings_storage(const fs::path& folder) {
  if (auto made = make_settings_folder(folder); !made) return std::unexpected(made.error());
  // Errors collected here are ignored on purpose: a folder that cannot be listed yields no
  // entries, and a leftover that cannot be removed does not stop the storage from opening.
  std::error_code ec;
  // Temporary files of writes that a crash cut short; the files they were
  // to replace are whole.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (platform::os::is_replace_temporary(name) && entry.is_regular_file(ec))
      fs::remove(entry.path(), ec);
  }
  return std::make_shared<core::SharedSettingsStorage>(std::make_unique<FileSettingsStorage>(folder));
}

}  // namespace plx::app
