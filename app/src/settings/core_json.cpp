/*
 * Changes core.json as one read-change-replace step under the caller's mutex, so callers sharing
 * that mutex cannot lose each other's changes. Each failure names the step it came from.
 */
#include "plx/app/settings/core_json.hpp"

namespace plx::app {

std::expected<void, CoreJsonFailure> update_core_json(const std::filesystem::path& settings_dir, std::mutex& lock,
                                                      const std::function<void(nlohmann::json&)>& change) {
  using Step = CoreJsonFailure::Step;
  const auto path = core_json_path(settings_dir);
  std::lock_guard guard(lock);
  nlohmann::json doc = nlohmann::json::object();
  if (auto read = read_settings_file(path)) {
    // A null document counts as empty, while an array or a scalar is refused rather than
    // overwritten. A missing file matches neither error branch and starts from the empty object.
    if (read->is_object()) doc = std::move(*read);
    else if (!read->is_null()) return std::unexpected(CoreJsonFailure{Step::parse, "core.json holds no JSON object"});
  } else if (read.error().kind == SettingsFileError::Kind::unreadable) {
    return std::unexpected(CoreJsonFailure{Step::read, std::move(read.error().text)});
  } else if (read.error().kind == SettingsFileError::Kind::unparsable) {
    return std::unexpected(CoreJsonFailure{Step::parse, std::move(read.error().text)});
  }
  // Runs with the lock held, so `change` must not take the same mutex.
  change(doc);
  auto text = settings_file_text(doc);
  if (!text) return std::unexpected(CoreJsonFailure{Step::serialize, std::move(text.error())});
  if (auto written = replace_file(path, *text); !written)
    return std::unexpected(CoreJsonFailure{Step::write, std::move(written.error())});
  return {};
}

}  // namespace plx::app
