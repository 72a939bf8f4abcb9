/*
 * Tests a library for one interface by opening it and looking up the probe's export, without
 * calling it.
 */
#include "plx/core/abi_detection.hpp"

#include "plx/logging/log.hpp"
#include "plx/core/library_open.hpp"

namespace plx::core {


boost::asio::awaitable<bool> detect_abi(const AbiProbe& probe, std::filesystem::path dll_path) {
  // The path is copied into the call because both log records below still need it.
  auto library = co_await load_library_with_retry(dll_path);
  if (!library) {
    PLX_WARN(probe.log_target, plx::log::verbatim(probe.open_failed_text), plx::log::field("dll_path", dll_path.string()),
              plx::log::field("error", library.error().message),
              plx::log::field("error_detail", library.error().detail));
    co_return false;
  }
  // A missing export and a failed open both give false; only the log tells them apart.
  bool found = library->symbol(probe.symbol).has_value();
  if (!found) {
    PLX_INFO(probe.log_target, plx::log::verbatim(probe.symbol_missing_text),
              plx::log::field("dll_path", dll_path.string()));
  }
  co_return found;
}

}  // namespace plx::core
