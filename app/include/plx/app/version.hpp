#pragma once

#include <string_view>

namespace plx::app {

inline constexpr std::string_view product_name = "Plenicast";
inline constexpr std::string_view product_version = "0.8.19";
inline constexpr std::string_view build_profile = "beta";
inline constexpr std::string_view app_identifier = "com.plx.desktop";
// The main window's title: "Plenicast v0.8.19 (ベータ版)".
inline constexpr std::string_view window_title = "Plenicast v0.8.19 (ベータ版)";

// The maker's server for the log upload, fixed at build time (PLX_LOG_UPLOAD_BASE_URL).
inline constexpr std::string_view log_upload_base_url = PLX_LOG_UPLOAD_BASE_URL;

inline constexpr std::string_view main_target = "plx::main";

}  // namespace plx::app
