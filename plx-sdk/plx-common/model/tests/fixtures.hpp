#pragma once
// Small JSON texts shared by the model's tests. Object texts are written in
// the form a JSON value gives back (keys sorted, absent optionals left out),
// so that writing a read record must reproduce them exactly.

#include <ostream>
#include <string>

#include "plx/common/codec.hpp"

namespace plx::common::test {

inline const std::string event_id = "6f1c0a6e-2b7d-4c1e-9a53-0d2e8f4b7a10";
inline const std::string connection_id = "0b8e1f2a-3c4d-4e5f-8a9b-112233445566";

inline const std::string sender_object =
    R"({"avatar_url":"https://a/x.png",)"
    R"("badges":[{"id":"b1","image_url":"https://a/b.png","name":"Mod"},{"id":"b2","name":"Sub"}],)"
    R"("display_name":[{"text":"Ann","type":"text"},)"
    R"({"alt":"smile","height":16,"type":"image","url":"https://a/e.png","width":16}],)"
    R"("id":"u1","role":"moderator","show_id_with_display_name":true})";
inline const std::string sender_array =
    R"(["u1",[["text","Ann"],["image","https://a/e.png",16,16,"smile"]],true,)"
    R"([["b1","Mod","https://a/b.png"],["b2","Sub",null]],"moderator","https://a/x.png"])";

inline const std::string plain_sender_object =
    R"({"badges":[],"display_name":[],"id":"","show_id_with_display_name":false})";

inline std::string message_object(const std::string& id, const std::string& kind) {
    return R"({"channel":"ch","content":{"content_type":"text","text":[{"text":"hi","type":"text"}]},)"
           R"("id":")" + id + R"(","kind":)" + kind +
           R"(,"metadata":null,"sender":)" + plain_sender_object +
           R"(,"service":"yt","timestamp":1700000000})";
}

inline std::string envelope_object(const std::string& messages) {
    return R"({"connection_id":")" + connection_id + R"(","event_id":")" + event_id +
           R"(","messages":[)" + messages + R"(],"received_at":0})";
}

}  // namespace plx::common::test

namespace plx::common {

// Failed comparisons show records as the JSON text they write.
template <class T>
    requires requires(const T& v, nlohmann::json& out) { Codec<T>::write(v, out); }
void PrintTo(const T& value, std::ostream* os) {
    auto written = to_json_value(value);
    *os << (written ? json_value_to_text(*written) : written.error().text);
}

}  // namespace plx::common
