#pragma once
// The loose version order of the plugin constraints and the host's minimum version.
//
// A version text is split at every "."; each piece that is an unsigned decimal number
// (an optional single "+", then digits only, at most 18446744073709551615) is kept, every
// other piece is dropped without a gap, so "1.x.3" counts as 1.3 and "v1.2.3" as 2.3. The
// first three kept numbers decide, a missing one counting 0; later ones are ignored.
// Pre-release and build labels get no special meaning. Texts are taken as they are (no
// trimming, no case folding). Blocked versions are not found with this order: they match
// by exact text.

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plx::updater {

// The numbers kept from `text`, in order.
std::vector<std::uint64_t> parse_version_parts(std::string_view text);

// `a` against `b`: less when a is older, equal when they count as the same version.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace plx::updater
