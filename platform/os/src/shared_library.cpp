/*
 * Owns a dlopen handle and turns the loader's error text into returned errors. A null handle means
 * not open: moving, closing and leaking all leave that state behind, so a library is closed at
 * most once per owner. Addresses handed out by a lookup hold only while the library stays loaded.
 */
#include "plx/platform/os/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

#include <fmt/format.h>

namespace plx::platform::os {
namespace {

// dlerror hands out the pending message and clears it, so it is read once and copied.
std::string last_error(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::filesystem::path& path) {
    std::error_code ec;
    // dlopen searches the library path for a name without a slash; an absolute path names exactly
    // one file.
    std::filesystem::path full = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", path.string(), ec.message()));
    dlerror();
    // RTLD_NOW makes unresolved functions fail here and not at their first call.
    void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(last_error("cannot open the library"));
    return SharedLibrary(handle, std::move(full));
}

SharedLibrary::SharedLibrary(void* handle, std::filesystem::path path) noexcept
    : handle_(handle), path_(std::move(path)) {}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is closed before its handle is overwritten; the self check keeps
        // an object from closing what it is about to keep.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() { close(); }

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return std::unexpected(fmt::format("{}: library is not open", path_.string()));
    // dlsym may return null for a symbol that exists, so failure is told by dlerror, which must be
    // emptied of older messages first.
    dlerror();
    void* address = dlsym(handle_, name);
    if (const char* error = dlerror()) return std::unexpected(std::string(error));
    if (address == nullptr) return std::unexpected(fmt::format("{}: symbol {} is null", path_.string(), name));
    return address;
}

void SharedLibrary::close() noexcept {
    if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

// Forgets the handle without dlclose, so the library stays loaded and its addresses stay valid
// until the process ends.
void SharedLibrary::leak() noexcept { handle_ = nullptr; }

}  // namespace plx::platform::os
