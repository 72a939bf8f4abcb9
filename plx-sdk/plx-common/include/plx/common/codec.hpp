#pragma once
// The JSON record codec. Declaring a record:
//
//   #include "plx/common/codec.hpp"
//   namespace pc = plx::common;
//
//   struct Money {
//     std::string currency;
//     std::int64_t value_minor = 0;
//
//     static constexpr std::string_view json_name = "Money";
//     static constexpr auto json_fields = std::tuple{
//         pc::field("currency", &Money::currency),          // required, always written
//         pc::field("value_minor", &Money::value_minor),
//     };
//   };
//
//   struct MonetaryInfo {
//     Money amount;                       // nested records just work
//     std::optional<std::string> tier;
//     bool recurring = false;
//     std::vector<std::string> notes;
//
//     static constexpr std::string_view json_name = "MonetaryInfo";
//     static constexpr auto json_fields = std::tuple{
//         pc::field("amount", &MonetaryInfo::amount),
//         pc::optional_field("tier", &MonetaryInfo::tier),  // missing/null = absent; left out
//         pc::field("recurring", &MonetaryInfo::recurring),
//         pc::defaulted_field("notes", &MonetaryInfo::notes).omit_when_empty(),
//     };
//   };
//
// Field kinds: `field` (required; on a std::optional member: missing/null = absent, written
// as null), `optional_field` (missing/null = absent, left out when absent),
// `defaulted_field(key, &T::m [, []{ return value; }])` (the default when the key is
// missing), `flattened(&T::json_member)` (unknown members kept in one JSON object written
// beside the fields). Modifiers: `.omit_when_empty()`, `.omit_when_absent()`,
// `.null_when_absent()`. A field may name its codec: `pc::field<MyCodec>("k", &T::m)`.
// Instead of the static members a record may specialise `pc::RecordTraits<T>` with
// `name` and `fields`.
//
// Tagged unions derive from std::variant; one VariantSpec per alternative:
//
//   struct Chat {};
//   struct Ban { std::string target_user_id; /* json_name, json_fields */ };
//   struct Kind : std::variant<Chat, MonetaryInfo, Ban> {
//     using variant::variant;
//     static constexpr std::string_view json_name = "Kind";
//     static constexpr std::string_view json_tag = "kind";
//     static constexpr std::array json_variants = {
//         pc::unit_variant("chat"),
//         pc::newtype_variant("monetary"),      // MonetaryInfo's members beside the tag
//         pc::struct_variant("ban", "Ban"),     // Ban's fields beside the tag
//     };
//   };
//
// Enums without data: specialise `pc::EnumTraits<E>` with `name` and `texts`.
//
// Use: pc::to_json_value(x), pc::to_json_text(x), pc::from_json_value<T>(v),
// pc::from_json_text<T>(text), pc::from_json_bytes<T>(bytes), pc::from_json_members<T>(m).

#include "plx/common/codec/codec.hpp"
#include "plx/common/codec/enum.hpp"
#include "plx/common/codec/error.hpp"
#include "plx/common/codec/members.hpp"
#include "plx/common/codec/operations.hpp"
#include "plx/common/codec/record.hpp"
#include "plx/common/codec/union.hpp"
#include "plx/common/json/value.hpp"
#include "plx/common/uuid.hpp"
