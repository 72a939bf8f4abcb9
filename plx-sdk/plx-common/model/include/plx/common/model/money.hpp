#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plx::common {

// An amount in the smallest counting unit of its currency (500 = five dollars,
// 500 = five hundred yen). Neither the currency nor the sign is checked: the
// site's figures are carried as given.
struct Money {
    std::string currency;
    std::int64_t value_minor = 0;

    friend bool operator==(const Money&, const Money&) = default;
};

// The data of a paid message. On the wire it has no object of its own: its
// members sit in the kind object beside "kind": "monetary".
struct MonetaryInfo {
    Money amount;
    std::optional<std::string> tier;
    bool recurring = false;

    friend bool operator==(const MonetaryInfo&, const MonetaryInfo&) = default;
};

}  // namespace plx::common
