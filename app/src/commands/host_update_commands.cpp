/*
 * Carries out an update in separate page requests: ask the registry client for a newer build,
 * fetch and verify its package, then prepare the handover and request the exit. The download and
 * the apply share state through the host's core_update_files: the download records the verified
 * package with its checksum there, and the apply passes the same object to prepare_core_update.
 * Other values travel through the page, which supplies version, channel and checksum to the
 * download and a package path to the apply.
 */
#include "host_update_commands.hpp"

#include <fmt/format.h>

#include <plx/logging/log.hpp>
#include <plx/platform/os/folders.hpp>
#include <plx/updater/registry_client.hpp>
#include <string>
#include <utility>

#include "plx/app/updates/core_update.hpp"
#include "plx/app/version.hpp"

namespace plx::app::host_update_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Host = std::shared_ptr<const CommandHost>;

asio::awaitable<CommandResult> check_for_updates(CommandArgs, Host host) {
  PLX_INFO(main_target, "Checking for updates", log::field("current_version", product_version));
  auto client = host->registry.client();
  auto checked = co_await client.check_core_update(std::string(product_version));
  if (!checked) {
    const std::string error = checked.error().message();
    PLX_ERROR(main_target, "Failed to check for updates", log::field("error", error));
    co_return std::unexpected("Failed to check for updates: " + error);
  }
  // A successful check may still hold nothing: null then tells the page that it is up to date,
  // while a failed check is an error.
  if (!*checked) {
    PLX_INFO(main_target, "No update available");
    co_return nullptr;
  }
  PLX_INFO(main_target, "Update available", log::field("current_version", product_version),
           log::field("new_version", (*checked)->version));
  auto written = PageJson::record(**checked);
  if (!written) co_return std::unexpected(std::move(written.error().text));
  co_return std::move(*written);
}

asio::awaitable<CommandResult> download_core_update(CommandArgs args, Host host) {
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  auto channel = args.text("channel");
  if (!channel) co_return std::unexpected(channel.error());
  auto sha256 = args.text("sha256");
  if (!sha256) co_return std::unexpected(sha256.error());
  // Both go into the package's file name as they are.
  if (!is_package_name_part(*version))
    co_return std::unexpected(fmt::format("Invalid update version: {:?}", *version));
  if (!is_package_name_part(*channel))
    co_return std::unexpected(fmt::format("Invalid update channel: {:?}", *channel));

  auto client = host->registry.client();
  auto package = host->core_update_files->package_path(*version, *channel);
  if (!package) co_return std::unexpected(std::move(package.error()));
  // Drops an earlier record of this path before the file is replaced. Otherwise a failed download
  // or checksum would leave the old record standing for different contents.
  host->core_update_files->forget(*package);
  auto downloaded =
      co_await client.download_package(client.core_download_url(*version, *channel), *package);
  if (!downloaded)
    co_return std::unexpected("Failed to download update package: " + downloaded.error().message());
  if (auto verified = updater::verify_package_checksum(*package, *sha256); !verified)
    co_return std::unexpected("Failed to verify update package checksum: " +
                              verified.error().message());
  // Reached only after the checksum matched, so the order forget, download, verify, record must be
  // kept.
  host->core_update_files->record_verified(*package, *sha256);
  co_return package->string();
}

asio::awaitable<CommandResult> apply_core_update(CommandArgs args, Host host) {
  auto zip_path = args.text("zipPath");
  if (!zip_path) co_return std::unexpected(zip_path.error());
  auto executable = platform::os::executable_path();
  if (!executable)
    co_return std::unexpected("Failed to get current exe path: " + executable.error());
  ApplyCoreUpdate apply{*executable, *zip_path, host->core_update_files.get()};
  // A failed preparation returns before the exit is requested, so the host keeps running.
  if (auto prepared = prepare_core_update(apply); !prepared)
    co_return std::unexpected(std::move(prepared.error()));
  PLX_INFO(main_target, "Core update script launched, exiting plx");
  // The host may have no page; then no exit is requested and the command still answers null.
  if (host->page) host->page->request_exit(0);
  co_return nullptr;
}

}  // namespace plx::app::host_update_commands
