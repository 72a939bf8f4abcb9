// Download and verify of a 200 MB package from the local test registry, against curl
// writing the same file and sha256sum reading it, in the same run. Run by hand:
//   build/dev/plx-updater/plx_updater_download_bench

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/run_sync.hpp>
#include <string>

#include "plx/updater/registry_client.hpp"

namespace {

namespace fs = std::filesystem;
using plx::fixtures::TestRegistry;

constexpr std::size_t package_size = 200u * 1000 * 1000;
constexpr std::string_view package_path = "/api/plx/plugins/sample/1.0.0/stable/download";

// One registry with one package for the whole run.
struct Setup {
  fs::path folder;
  std::string sha256;
  std::unique_ptr<TestRegistry> registry;

  Setup() {
    std::string name = (fs::temp_directory_path() / "plx-download-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the folder must be read from name after this
    // call.
    if (mkdtemp(name.data()) == nullptr) std::abort();
    folder = name;
    const fs::path root = folder / "root";
    registry = std::make_unique<TestRegistry>(folder, TestRegistry::Root(root));
    // Puts an empty file at the path first, so that file_for() has a file to point to. The content
    // is then streamed into it block by block instead of being held in memory as one 200 MB
    // string.
    registry->put_file(package_path, "");
    const auto file = registry->file_for(package_path);
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string block(1 << 20, '\0');
    // Writes and hashes the same bytes in one pass, so sha256 matches the file without reading it
    // back. Of the 191 blocks of 1048576 bytes, the last is cut to 200000000 - 199229440 = 770560
    // bytes.
    for (std::size_t written = 0; written < package_size; written += block.size()) {
      // Each byte depends only on its offset in the file, so the content and its digest are the
      // same on every run.
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((written + i) * 2654435761u >> 13);
      const std::size_t n = std::min(block.size(), package_size - written);
      out.write(block.data(), static_cast<std::streamsize>(n));
      EVP_DigestUpdate(ctx, block.data(), n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    static constexpr char hex[] = "0123456789abcdef";
    // High half first, so a byte 0xA7 becomes "a7".
    for (unsigned int i = 0; i < size; ++i) {
      sha256 += hex[digest[i] >> 4];
      sha256 += hex[digest[i] & 0x0F];
    }
  }
  ~Setup() {
    // The registry goes before its folder is deleted, so it does not outlive the files it was
    // built on.
    registry.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::string url() const { return registry->origin() + std::string(package_path); }
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops,
// so creating the package is not measured.
Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_RegistryDownloadAndVerify(benchmark::State& state) {
  Setup& s = setup();
  const fs::path dest = s.folder / "ours.zip";
  for (auto _ : state) {
    // Built anew in each iteration, so the time includes creating the client as well as the
    // transfer and the checksum.
    auto client = plx::updater::build_registry_client(
        s.registry->origin(), std::string(plx::updater::registry_user_agent),
        {.ca_file = s.registry->ca_file()});
    auto downloaded = plx::fixtures::run_sync(client.download_package(s.url(), dest));
    if (!downloaded) state.SkipWithError(downloaded.error().message().c_str());
    auto verified = plx::updater::verify_package_checksum(dest, s.sha256);
    if (!verified) state.SkipWithError(verified.error().message().c_str());
  }
  // Counts the package once per iteration although it is both downloaded and verified: 5
  // iterations give 1000000000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
}

void BM_CurlAndSha256sum(benchmark::State& state) {
  Setup& s = setup();
  const fs::path dest = s.folder / "curl.zip";
  // --fail turns an HTTP error status into a failing exit code, and && passes on a failure of
  // either program, so the single check on system() covers both.
  const std::string command = "curl -sS --fail --cacert '" + s.registry->ca_file().string() +
                              "' -o '" + dest.string() + "' '" + s.url() + "' && sha256sum '" +
                              dest.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl or sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
}

BENCHMARK(BM_RegistryDownloadAndVerify)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
// Wall time is needed because the work happens in child processes, whose CPU time is not charged
// to this thread. The iteration count equals that of the other benchmark, so both move the same
// amount of data.
BENCHMARK(BM_CurlAndSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
