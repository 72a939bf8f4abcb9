#include "plx/core/abi_detection.hpp"

#include "log.hpp"
#include "plx/core/library_open.hpp"

namespace plx::core {

namespace log = plx::plugin_loader::log;

boost::asio::awaitable<bool> detect_abi(const AbiProbe& probe, std::filesystem::path dll_path) {
  auto library = co_await load_library_with_retry(dll_path);
  if (!library) {
    log::warn(probe.log_target, probe.open_failed_text, log::field("dll_path", dll_path.string()),
              log::field("error", library.error().message),
              log::field("error_detail", library.error().detail));
    co_return false;
  }
  bool found = library->symbol(probe.symbol).has_value();
  if (!found) {
    log::info(probe.log_target, probe.symbol_missing_text,
              log::field("dll_path", dll_path.string()));
  }
  co_return found;
}

}  // namespace plx::core
