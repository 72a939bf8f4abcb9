/*
 * Names the log target; LogForwardLayer forwards only targets that begin with "plx::", as this one
 * does.
 */
#pragma once
#include <string_view>
namespace plx::scribola {
inline constexpr std::string_view kLogTarget = "plx::scribola";
}
