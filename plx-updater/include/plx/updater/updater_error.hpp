#pragma once
// The failure of every registry operation: six kinds, each shown behind a fixed English prefix.

#include <string>

namespace plx::updater {

struct UpdaterError {
  enum class Kind {
    Http,              ///< detail: the HTTP description ("error sending request for url (…)")
    Version,           ///< detail: why a version text is not a semantic version
    Json,              ///< detail: why a record did not decode
    Io,                ///< detail: the system's description of a file failure
    ChecksumMismatch,  ///< detail: the expected digest as given; actual: the computed one
    InvalidUrl,        ///< detail: "HTTP <status>: <body>" of a refused download
  };
  Kind kind;
  std::string detail;
  std::string actual{};

  /// "HTTP request failed: …", "Failed to parse version: …", "Failed to parse JSON: …",
  /// "IO error: …", "Checksum mismatch: expected …, got …", "Invalid URL: …".
  std::string message() const;

  friend bool operator==(const UpdaterError&, const UpdaterError&) = default;
};

}  // namespace plx::updater
