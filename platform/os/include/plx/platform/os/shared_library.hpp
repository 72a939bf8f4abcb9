#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plx::platform::os {

// A shared library opened with dlopen(RTLD_NOW | RTLD_LOCAL).
//
// The wrapper unloads the library when it is destroyed or closed. A library
// whose threads may still call back into us must not be unloaded: call
// leak() once it has been handed a callback, and it stays loaded for the
// rest of the process whatever happens to the wrapper.
class SharedLibrary {
public:
    // A relative path is taken relative to the current folder, never looked
    // up in the system library path.
    static std::expected<SharedLibrary, std::string> open(const std::filesystem::path& path);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The address of an exported symbol, or the loader's reason.
    std::expected<void*, std::string> symbol(const char* name) const;

    template <typename Function>
    std::expected<Function*, std::string> function(const char* name) const {
        auto address = symbol(name);
        if (!address) return std::unexpected(address.error());
        return reinterpret_cast<Function*>(*address);
    }

    bool is_open() const noexcept { return handle_ != nullptr; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // Unloads now. Afterwards symbol() fails.
    void close() noexcept;
    // Keeps the library loaded until the process ends; the wrapper lets go.
    void leak() noexcept;

private:
    SharedLibrary(void* handle, std::filesystem::path path) noexcept;

    void* handle_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace plx::platform::os
