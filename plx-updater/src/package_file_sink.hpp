#pragma once
// Where a package download's body goes: a success is streamed into the destination
// file, chunk by chunk as it arrives; the body of a refusal is kept (its start) for the
// failure's text. Runs on the HTTP client's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <plx/platform/http/client.hpp>
#include <string>

namespace plx::updater {

class PackageFileSink final : public platform::http::BodySink {
 public:
  PackageFileSink(std::string url, std::filesystem::path dest);
  ~PackageFileSink() override;
  PackageFileSink(const PackageFileSink&) = delete;
  PackageFileSink& operator=(const PackageFileSink&) = delete;

  bool start(const platform::http::ResponseHead& head) override;
  bool write(std::string_view chunk) override;
  bool finish() override;

  /// The system's description of a failed folder, file or write step.
  const std::optional<std::string>& io_error() const { return io_error_; }
  const std::string& refusal_body() const { return refusal_body_; }
  std::uint64_t downloaded() const { return downloaded_; }

 private:
  bool fail_io(int error);

  std::string url_;
  std::filesystem::path dest_;
  bool refused_ = false;
  int fd_ = -1;
  std::uint64_t downloaded_ = 0;
  std::string refusal_body_;
  std::optional<std::string> io_error_;
};

}  // namespace plx::updater
