#pragma once

#include <string>
#include <string_view>

#include "plx/common/model/kind.hpp"
#include "plx/common/model/money.hpp"

namespace plx::common {

// The text form of a kind, as the recorder stores it in its session files:
//   Chat
//   Monetary(MonetaryInfo { amount: Money { currency: "JPY", value_minor: 500 }, tier: None, recurring: false })
//   Moderation(Timeout { target_user_id: "u1", duration_sec: 600 })
//   System(MessageDeleteAll { user_id: "u1" })
// Stored files depend on it byte for byte: change nothing here lightly.
std::string debug_text(const ProviderMessageKind& kind);
std::string debug_text(const MonetaryInfo& info);
std::string debug_text(const Money& money);
std::string debug_text(const ModerationAction& action);
std::string debug_text(const SystemKind& kind);

// Appends `text` in double quotes: \" \\ \n \r \t \0 escaped, every other
// character that is not printable or that only extends the one before it
// (combining marks, variation selectors) as \u{hex}; all else as it is.
// Bytes that are no UTF-8 come out as U+FFFD.
void append_quoted(std::string& out, std::string_view text);

}  // namespace plx::common
