#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "plx/common/codec.hpp"

namespace plx::common {

// An amount in the smallest counting unit of its currency (500 = five dollars,
// 500 = five hundred yen). Neither the currency nor the sign is checked: the
// site's figures are carried as given.
struct Money {
    std::string currency;
    std::int64_t value_minor = 0;

    friend bool operator==(const Money&, const Money&) = default;

    static constexpr std::string_view json_name = "Money";
    static constexpr auto json_fields = std::tuple{
        field("currency", &Money::currency),
        field("value_minor", &Money::value_minor),
    };
};

// The data of a paid message. On the wire it has no object of its own: its
// members sit in the kind object beside "kind": "monetary".
struct MonetaryInfo {
    Money amount;
    std::optional<std::string> tier;
    bool recurring = false;

    friend bool operator==(const MonetaryInfo&, const MonetaryInfo&) = default;

    static constexpr std::string_view json_name = "MonetaryInfo";
    static constexpr auto json_fields = std::tuple{
        field("amount", &MonetaryInfo::amount),
        optional_field("tier", &MonetaryInfo::tier),
        field("recurring", &MonetaryInfo::recurring),
    };
};

}  // namespace plx::common
