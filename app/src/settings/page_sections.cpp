/*
 * Loads and stores the page's settings: named sections of core.json, and the NG words in a file of
 * their own. Loads of a section go through read_core_json and turn every failure into "no value",
 * so that the caller can use its defaults. Stores go through write_section and update_core_json,
 * which replace one member under the shared mutex and keep the others. Failures are logged here,
 * and stores also return a text for the caller.
 */
#include "plx/app/settings/page_sections.hpp"

#include <fmt/format.h>

#include <plx/logging/log.hpp>

#include "plx/app/settings/core_json.hpp"
#include "plx/app/version.hpp"

namespace plx::app {

namespace fs = std::filesystem;
using nlohmann::json;
using log::field;

namespace {

constexpr std::string_view pinned_tabs_key = "pinned_tabs";

std::string failure(std::string_view logged, std::string_view error) { return fmt::format("{}: {}", logged, error); }

// Words every kind other than unparsable as a read failure, so a caller that treats a missing file
// as normal must filter that kind out first.
void log_read_failure(const SettingsFileError& error, const fs::path& path) {
  if (error.kind == SettingsFileError::Kind::unparsable) {
    PLX_ERROR(main_target, "Failed to parse core.json (corrupted?); falling back to defaults",
              field("error", error.text), field("path", path.string()));
  } else {
    PLX_ERROR(main_target, "Failed to read core.json; falling back to defaults", field("error", error.text),
              field("path", path.string()));
  }
}

// The member `section` of core.json, when the file holds an object with it.
std::optional<json> read_section(const fs::path& settings_dir, std::string_view section) {
  auto doc = read_core_json(settings_dir);
  // A null or other non-object document is treated like an absent section. Read and parse failures
  // were already logged by read_core_json, so nothing is logged here.
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find(section);
  if (it == doc->end()) return std::nullopt;
  return std::move(*it);
}

std::expected<void, std::string> write_section(const fs::path& settings_dir, std::mutex& lock, std::string_view section,
                                               json value) {
  const auto path = core_json_path(settings_dir);
  // Replaces the whole section without merging into its old value. Moving `value` out is fine
  // because update_core_json calls the change at most once. It works on the document read under
  // the lock, so sections stored meanwhile by others survive.
  auto done = update_core_json(settings_dir, lock, [&](json& doc) { doc[std::string(section)] = std::move(value); });
  if (done) return {};
  const auto& f = done.error();
  switch (f.step) {
    case CoreJsonFailure::Step::read:
    case CoreJsonFailure::Step::parse:
      // Rebuilds the file error from the failed step, so that loads and stores log a damaged
      // core.json in the same words.
      log_read_failure({f.step == CoreJsonFailure::Step::read ? SettingsFileError::Kind::unreadable
                                                               : SettingsFileError::Kind::unparsable,
                        f.error},
                       path);
      // Written over, the settings the damaged file holds would be lost.
      return std::unexpected(failure("core.json could not be read; settings not saved", f.error));
    case CoreJsonFailure::Step::serialize:
      PLX_ERROR(main_target, "Failed to serialize core.json; settings not saved", field("error", f.error),
                field("section", section));
      return std::unexpected(failure("Failed to serialize core.json; settings not saved", f.error));
    case CoreJsonFailure::Step::write:
      PLX_ERROR(main_target, "Failed to write core.json; settings not saved", field("error", f.error),
                field("path", path.string()), field("section", section));
      return std::unexpected(failure("Failed to write core.json; settings not saved", f.error));
  }
  return {};
}

}  // namespace

// Takes no mutex. The value returned can be of any JSON kind, so callers check for an object
// themselves.
std::optional<json> read_core_json(const fs::path& settings_dir) {
  const auto path = core_json_path(settings_dir);
  auto value = read_settings_file(path);
  if (value) return std::move(*value);
  // A missing file is the normal state before the first save and is not worth an error line.
  if (value.error().kind != SettingsFileError::Kind::missing) log_read_failure(value.error(), path);
  return std::nullopt;
}

// Gives nullopt both for an absent section and for one that does not decode; only the second is
// logged here.
std::optional<ColumnSettings> load_column_settings(const fs::path& settings_dir, std::string_view section) {
  auto value = read_section(settings_dir, section);
  if (!value) return std::nullopt;
  ColumnSettings settings;
  // Decoding may stop partway with some fields already set, so on failure the local object is
  // dropped and never handed out half filled.
  if (auto read = common::Codec<ColumnSettings>::read(*value, settings); !read) {
    PLX_ERROR(main_target, "Failed to parse column settings section of core.json; falling back to defaults",
              field("error", read.error().text), field("section", section));
    return std::nullopt;
  }
  return settings;
}

std::expected<void, std::string> store_column_settings(const fs::path& settings_dir, std::mutex& core_json_lock,
                                                       std::string_view section, const ColumnSettings& settings) {
  json value;
  // Encoded before write_section takes the lock, so settings that cannot be encoded leave
  // core.json untouched.
  if (auto written = common::Codec<ColumnSettings>::write(settings, value); !written) {
    PLX_ERROR(main_target, "Failed to serialize ColumnSettings; settings not saved",
              field("error", written.error().text), field("section", section));
    return std::unexpected(failure("Failed to serialize ColumnSettings; settings not saved", written.error().text));
  }
  return write_section(settings_dir, core_json_lock, section, std::move(value));
}

// nullopt means that no list could be read, which lets the caller tell a first start from a user
// who has unpinned every tab.
std::optional<std::vector<std::string>> load_pinned_tabs(const fs::path& settings_dir) {
  auto value = read_section(settings_dir, pinned_tabs_key);
  if (!value) return std::nullopt;
  std::vector<std::string> tabs;
  if (auto read = common::Codec<std::vector<std::string>>::read(*value, tabs); !read) {
    PLX_ERROR(main_target, "Failed to parse 'pinned_tabs' section of core.json; falling back to defaults",
              field("error", read.error().text));
    return std::nullopt;
  }
  return tabs;
}

std::expected<void, std::string> store_pinned_tabs(const fs::path& settings_dir, std::mutex& core_json_lock,
                                                   const std::vector<std::string>& tabs) {
  // The vector becomes a JSON array of strings, the form load_pinned_tabs decodes.
  return write_section(settings_dir, core_json_lock, pinned_tabs_key, json(tabs));
}

// Unlike the loads above, this returns a plain list: a missing file, a damaged one and a saved
// empty list look the same to the caller, and only the log tells them apart.
std::vector<std::string> load_ng_words(const fs::path& settings_dir) {
  const auto path = settings_dir / "ng-words.json";
  auto doc = read_settings_file(path);
  if (!doc) {
    // Only these two kinds are logged; a missing file quietly means no words.
    if (doc.error().kind == SettingsFileError::Kind::unparsable) {
      PLX_ERROR(main_target, "Failed to parse ng-words.json (corrupted?); falling back to empty list",
                field("error", doc.error().text), field("path", path.string()));
    } else if (doc.error().kind == SettingsFileError::Kind::unreadable) {
      PLX_ERROR(main_target, "Failed to read ng-words.json; falling back to empty list",
                field("error", doc.error().text), field("path", path.string()));
    }
    return {};
  }
  // Stays an empty array when the document is no object or has no "words" member, so both cases
  // decode to an empty list without an error.
  json words = json::array();
  if (doc->is_object()) {
    if (auto it = doc->find("words"); it != doc->end()) words = std::move(*it);
  }
  std::vector<std::string> out;
  if (auto read = common::Codec<std::vector<std::string>>::read(words, out); !read) {
    PLX_ERROR(main_target, "Failed to parse 'words' in ng-words.json; falling back to empty list",
              field("error", read.error().text), field("path", path.string()));
    // One element of the wrong type discards the whole list, not just that element.
    return {};
  }
  return out;
}

// Writes the complete file from `words` without reading the old one, so other members in it are
// not kept. No mutex is taken: ordering concurrent saves is up to the caller.
std::expected<void, std::string> save_ng_words_file(const fs::path& settings_dir,
                                                    const std::vector<std::string>& words) {
  const auto path = settings_dir / "ng-words.json";
  // The inner braces form a key and value pair, so the words "a" and "b" give {"words": ["a",
  // "b"]}, the shape load_ng_words looks for.
  auto text = settings_file_text(json{{"words", words}});
  if (!text) {
    PLX_ERROR(main_target, "Failed to serialize NG words; not saved", field("error", text.error()));
    return std::unexpected(failure("Failed to serialize NG words; not saved", text.error()));
  }
  if (auto written = replace_file(path, *text); !written) {
    PLX_ERROR(main_target, "Failed to write ng-words.json; NG words not saved", field("error", written.error()),
              field("path", path.string()));
    return std::unexpected(failure("Failed to write ng-words.json; NG words not saved", written.error()));
  }
  return {};
}

}  // namespace plx::app
