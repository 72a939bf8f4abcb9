#pragma once

namespace plx::common {

// Base of the variants without data; all values of one such type are equal.
struct UnitVariant {
    friend bool operator==(const UnitVariant&, const UnitVariant&) = default;
};

}  // namespace plx::common
