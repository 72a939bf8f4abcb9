#pragma once
// Semantic versions in the strict Semantic Versioning 2.0.0 syntax, ordered for the host
// update check: major, minor and patch numerically, then pre-release by SemVer precedence
// (a pre-release orders before its release), then, where SemVer would call two versions
// equal, the build part: none orders before any, then identifier by identifier as
// pre-release identifiers compare (numbers by value, a number before a word, a shorter
// list first), with a number's leading zeros, which build identifiers may have, deciding
// last ("01" before "1"). Two versions are thus equal only when their texts are.
//
// The plugin constraints use the loose order of version_compare.hpp instead.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace plx::updater {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release{};  // the identifiers after "-"
  std::vector<std::string> build{};        // the identifiers after "+"

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

// Why a text is not a semantic version, in English, e.g.
// "unexpected character `v` at offset 0, expected the major number".
struct VersionParseError {
  std::string text;
};

// Three dot-separated numbers without leading zeros (each at most 18446744073709551615),
// then optionally "-" and dot-separated pre-release identifiers, then optionally "+" and
// dot-separated build identifiers; identifiers are non-empty ASCII letters, digits and
// "-", and a numeric pre-release identifier has no leading zero. Nothing may come before
// or after: no "v", no whitespace.
std::expected<SemanticVersion, VersionParseError> parse_semantic_version(std::string_view text);

// Whether the registry's offered version orders after the running one. The running
// version is parsed first, so its fault is the one reported when both are bad.
std::expected<bool, VersionParseError> offer_is_newer(std::string_view running, std::string_view offered);

}  // namespace plx::updater
