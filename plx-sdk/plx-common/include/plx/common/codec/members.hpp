#pragma once
// Members of an object as an enclosing reader collected them: in input order, repeated
// keys included, each value kept as a JSON value.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plx::common {

using Member = std::pair<std::string, nlohmann::json>;
using Members = std::vector<Member>;

// A view of one member; readers of collected members pass these on without copying.
struct MemberRef {
  std::string_view key;
  const nlohmann::json* value;
};

namespace codec_detail {
inline std::string_view member_key(const MemberRef& m) noexcept { return m.key; }
inline const nlohmann::json& member_value(const MemberRef& m) noexcept { return *m.value; }
inline std::string_view member_key(const std::pair<const std::string, nlohmann::json>& m) noexcept { return m.first; }
inline const nlohmann::json& member_value(const std::pair<const std::string, nlohmann::json>& m) noexcept {
  return m.second;
}

// Member views with room for the usual handful inline: a union read from a value passes
// its variant's members on without allocating.
class MemberRefList {
 public:
  void push_back(MemberRef m) {
    if (size_ == inline_.size()) spill_.assign(inline_.begin(), inline_.end());
    if (size_ < inline_.size()) {
      inline_[size_] = m;
    } else {
      spill_.push_back(m);
    }
    ++size_;
  }
  const MemberRef* begin() const noexcept { return size_ > inline_.size() ? spill_.data() : inline_.data(); }
  const MemberRef* end() const noexcept { return begin() + size_; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::array<MemberRef, 12> inline_{};
  std::vector<MemberRef> spill_;
  std::size_t size_ = 0;
};

inline std::vector<MemberRef> member_refs(std::span<const Member> members) {
  std::vector<MemberRef> refs;
  refs.reserve(members.size());
  for (const auto& [k, v] : members) refs.push_back({k, &v});
  return refs;
}
}  // namespace codec_detail

}  // namespace plx::common
