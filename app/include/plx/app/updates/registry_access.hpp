#pragma once

// Where the program reaches the maker's registry: the built-in origin, or in
// the program's test builds a local registry and the CA it trusts. Every
// operation builds its own client from it.

#include <filesystem>
#include <optional>
#include <plx/updater/registry_client.hpp>
#include <string>

namespace plx::app {

struct RegistryAccess {
  std::string base_url = std::string(updater::registry_base_url);
  std::optional<std::filesystem::path> ca_file;

  updater::RegistryClient client() const {
    updater::RegistryClientOptions options;
    options.ca_file = ca_file;
    return updater::build_registry_client(base_url, std::string(updater::registry_user_agent),
                                          options);
  }
};

}  // namespace plx::app
