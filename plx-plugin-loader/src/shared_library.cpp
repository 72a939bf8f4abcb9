/*
 * Wraps the platform's library handle and turns its failure reasons into LibraryError pairs, a
 * short message and a longer detail with the call's arguments. A library opened here is released
 * by its destructor unless pin() was called.
 */
#include "plx/plugin_loader/shared_library.hpp"

#include <fmt/format.h>

namespace plx::plugin_loader {
namespace {

LibraryError call_failed(std::string_view call, std::string_view arguments,
                         const std::string& reason) {
  // An empty reason gets its own wording, so the message does not end in a bare colon.
  if (reason.empty()) {
    return {fmt::format("{} failed, but system did not report the error", call),
            fmt::format("{}({}) failed without an error report", call, arguments)};
  }
  return {fmt::format("{} failed: {}", call, reason),
          fmt::format("{}({}) failed: {}", call, arguments, reason)};
}

}  // namespace

std::expected<SharedLibrary, LibraryError> SharedLibrary::open(const std::filesystem::path& path) {
  // A C path ends at its first NUL, so a different, shorter path would be opened.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(LibraryError{"interior zero element in parameter",
                                        "the library path holds a NUL character"});
  }
  auto library = platform::os::SharedLibrary::open(path);
  if (!library) {
    return std::unexpected(call_failed(
        "dlopen", fmt::format("\"{}\", RTLD_NOW | RTLD_LOCAL", path.string()), library.error()));
  }
  return SharedLibrary(std::move(*library));
}

SharedLibrary::~SharedLibrary() {
  // Must happen in the destructor body, before library_ is destroyed as a member.
  if (pinned_) library_.leak();
}

std::expected<void*, LibraryError> SharedLibrary::symbol(const char* name) const {
  auto address = library_.symbol(name);
  if (!address) {
    return std::unexpected(call_failed("dlsym", fmt::format("\"{}\"", name), address.error()));
  }
  return *address;
}

}  // namespace plx::plugin_loader
