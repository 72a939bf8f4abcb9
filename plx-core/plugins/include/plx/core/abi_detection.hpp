#pragma once
// Which plugin binary interface a library implements, told by the one export each interface is
// known by: plugin_init (version 2) or create_plugin_v3 (version 3).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace plx::core {

struct AbiProbe {
  std::uint32_t abi_version;
  const char* log_target;
  const char* symbol;
  const char* open_failed_text;
  const char* symbol_missing_text;
};

inline constexpr AbiProbe kV2Probe{
    2, "plx::core::V2LoaderStrategy", "plugin_init", "Failed to load DLL for v2 ABI detection",
    "DLL loaded but 'plugin_init' symbol not found; skipping v2"};
inline constexpr AbiProbe kV3Probe{
    3, "plx::core::V3LoaderStrategy", "create_plugin_v3",
    "Failed to load DLL for v3 ABI detection (missing dependency or load error)",
    "DLL loaded but 'create_plugin_v3' symbol not found; skipping v3"};

// Opens the library (with the retry budget and, on failure, a diagnostic pass), looks for the
// probe's export and closes the library again. False when the library does not open.
boost::asio::awaitable<bool> detect_abi(const AbiProbe& probe, std::filesystem::path dll_path);

}  // namespace plx::core
