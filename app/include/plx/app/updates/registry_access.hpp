#pragma once

// Where the host's registry clients go: the built-in registry, or in test
// builds the local registry that the black-box tests start (with the CA file
// it made). Every operation builds a fresh client from it.

#include <filesystem>
#include <optional>
#include <string>

#include <plx/updater/registry_client.hpp>

namespace plx::app {

struct RegistryAccess {
  std::string base_url{updater::registry_base_url};
  std::optional<std::filesystem::path> ca_file;

  // Throws as build_registry_client does.
  updater::RegistryClient build() const {
    updater::RegistryClientOptions options;
    options.ca_file = ca_file;
    return updater::build_registry_client(base_url, std::string(updater::registry_user_agent), options);
  }
};

}  // namespace plx::app
