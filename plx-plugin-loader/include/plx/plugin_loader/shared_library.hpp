#pragma once
// One opened plugin library (dlopen with RTLD_NOW | RTLD_LOCAL) and its exported symbols.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plx::plugin_loader {

// Why opening a library or finding one of its exports failed.
struct LibraryError {
  // Short text, used in error values and log fields ("dlopen failed: <reason>").
  std::string message;
  // Longer form naming the failing call and its arguments, for diagnostics.
  std::string detail;
};

class SharedLibrary {
 public:
  // One attempt at opening `path`. Never retries.
  static std::expected<SharedLibrary, LibraryError> open(const std::filesystem::path& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Looks up an exported symbol by its exact name.
  std::expected<void*, LibraryError> symbol(const char* name) const;

  template <class Fn>
  std::expected<Fn*, LibraryError> function(const char* name) const {
    auto address = symbol(name);
    if (!address) return std::unexpected(std::move(address.error()));
    return reinterpret_cast<Fn*>(*address);
  }

  // Keeps the library mapped for the rest of the process: once plugin code has been handed a host
  // callback it may have threads of its own, and unmapping their code would crash them.
  void pin() noexcept { pinned_ = true; }
  bool pinned() const noexcept { return pinned_; }

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  SharedLibrary(void* handle, std::filesystem::path path) noexcept
      : handle_(handle), path_(std::move(path)) {}
  void close() noexcept;

  void* handle_ = nullptr;
  bool pinned_ = false;
  std::filesystem::path path_;
};

}  // namespace plx::plugin_loader
