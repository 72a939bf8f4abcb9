#pragma once
// One opened plugin library (dlopen with RTLD_NOW | RTLD_LOCAL) and its exported symbols, with
// the error texts that plugin loading reports.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plx/platform/os/shared_library.hpp"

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

  SharedLibrary(SharedLibrary&& other) noexcept = default;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept = default;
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

  const std::filesystem::path& path() const noexcept { return library_.path(); }

 private:
  explicit SharedLibrary(platform::os::SharedLibrary library) noexcept
      : library_(std::move(library)) {}

  platform::os::SharedLibrary library_;
  bool pinned_ = false;
};

}  // namespace plx::plugin_loader
