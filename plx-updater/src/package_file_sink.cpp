/*
 * Receives a package download from the HTTP client, which calls `start`, then `write` for the
 * chunks, then `finish`. `start` decides by the status where the body goes: into the destination
 * file, or into memory as the text of a refusal. File failures are kept in `io_error_` while the
 * step returns false, so the caller can report the real cause.
 */
#include "package_file_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <plx/logging/log.hpp>
#include <system_error>

#include "http_description.hpp"
#include "plx/updater/registry_client.hpp"

namespace plx::updater {

namespace {
// Enough of a refusal's body for its texts (500 characters of at most 4 bytes).
constexpr std::size_t refusal_body_limit = 64 * 1024;
}  // namespace

PackageFileSink::PackageFileSink(std::string url, std::filesystem::path dest)
    : url_(std::move(url)), dest_(std::move(dest)) {}

PackageFileSink::~PackageFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool PackageFileSink::fail_io(int error) {
  io_error_ = std::error_code(error, std::system_category()).message();
  return false;
}

bool PackageFileSink::start(const platform::http::ResponseHead& head) {
  // Returning true keeps the refusal's body coming, and no folder or file is touched, so an
  // existing package survives a refusal.
  if (!head.is_success()) {
    refused_ = true;
    return true;
  }
  PLX_DEBUG(updater_target, "ダウンロードサイズ取得", log::field("url", url_),
            log::field("total_size", head.content_length.value_or(0)));
  if (dest_.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(dest_.parent_path(), ec);
    if (ec) return fail_io(ec.value());
  }
  fd_ = ::open(dest_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return fail_io(errno);
  return true;
}

bool PackageFileSink::write(std::string_view chunk) {
  if (refused_) {
    // Cannot wrap below zero, since no more than `room` bytes are ever appended.
    const std::size_t room = refusal_body_limit - refusal_body_.size();
    refusal_body_.append(chunk.substr(0, room));
    return chunk.size() <= room;  // the rest is not needed
  }
  while (!chunk.empty()) {
    const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_io(errno);
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
    downloaded_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool PackageFileSink::finish() {
  if (refused_) return true;
  const int fd = fd_;
  // Cleared before closing, so the destructor cannot close the same number again after another
  // file has taken it.
  fd_ = -1;
  if (::close(fd) != 0) return fail_io(errno);
  return true;
}

}  // namespace plx::updater
