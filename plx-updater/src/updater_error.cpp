/*
 * Builds the text of an UpdaterError: a prefix chosen by its kind, then `detail`, which for a
 * checksum mismatch is the expected sum and is followed by `actual`.
 */
#include "plx/updater/updater_error.hpp"

namespace plx::updater {

std::string UpdaterError::message() const {
  switch (kind) {
    case Kind::Http:
      return "HTTP request failed: " + detail;
    case Kind::Version:
      return "Failed to parse version: " + detail;
    case Kind::Json:
      return "Failed to parse JSON: " + detail;
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::ChecksumMismatch:
      return "Checksum mismatch: expected " + detail + ", got " + actual;
    // Leaves the switch for the return below, so the function ends in a return on each path.
    case Kind::InvalidUrl:
      break;
  }
  return "Invalid URL: " + detail;
}

}  // namespace plx::updater
