#pragma once

// The page's own layout sections of core.json ("columns",
// "metadata_columns", "pinned_tabs") and its NG word list (ng-words.json).
// Reads never fail: a missing file or section is nothing, a damaged one is
// logged and read as nothing. A save that fails is logged and answers the
// text it was logged with.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plx/app/commands/arg_records.hpp"

namespace plx::app {

// The whole core.json; nothing when it is missing or cannot be used.
std::optional<nlohmann::json> read_core_json(const std::filesystem::path& settings_dir);

std::optional<ColumnSettings> load_column_settings(const std::filesystem::path& settings_dir, std::string_view section);
std::expected<void, std::string> store_column_settings(const std::filesystem::path& settings_dir,
                                                       std::mutex& core_json_lock, std::string_view section,
                                                       const ColumnSettings& settings);

std::optional<std::vector<std::string>> load_pinned_tabs(const std::filesystem::path& settings_dir);
std::expected<void, std::string> store_pinned_tabs(const std::filesystem::path& settings_dir,
                                                   std::mutex& core_json_lock, const std::vector<std::string>& tabs);

std::vector<std::string> load_ng_words(const std::filesystem::path& settings_dir);
std::expected<void, std::string> save_ng_words_file(const std::filesystem::path& settings_dir,
                                                    const std::vector<std::string>& words);

}  // namespace plx::app
