#include "plx/plugin_loader/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <utility>

namespace plx::plugin_loader {
namespace {

// dlerror() is per thread and cleared by reading it, so it is read exactly once per failure.
LibraryError last_dl_error(std::string_view call, std::string_view arguments) {
  const char* reason = dlerror();
  if (reason == nullptr) {
    return {fmt::format("{} failed, but system did not report the error", call),
            fmt::format("{}({}) failed without an error report", call, arguments)};
  }
  return {fmt::format("{} failed: {}", call, reason),
          fmt::format("{}({}) failed: {}", call, arguments, reason)};
}

}  // namespace

std::expected<SharedLibrary, LibraryError> SharedLibrary::open(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) {
    return std::unexpected(LibraryError{"interior zero element in parameter",
                                        "the library path holds a NUL character"});
  }
  dlerror();
  void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(
        last_dl_error("dlopen", fmt::format("\"{}\", RTLD_NOW | RTLD_LOCAL", native)));
  }
  return SharedLibrary(handle, path);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      pinned_(other.pinned_),
      path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    pinned_ = other.pinned_;
    path_ = std::move(other.path_);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() { close(); }

void SharedLibrary::close() noexcept {
  if (handle_ != nullptr && !pinned_) {
    dlclose(handle_);
  }
  handle_ = nullptr;
}

std::expected<void*, LibraryError> SharedLibrary::symbol(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    return std::unexpected(last_dl_error("dlsym", fmt::format("\"{}\"", name)));
  }
  return address;
}

}  // namespace plx::plugin_loader
