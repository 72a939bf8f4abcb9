/*
 * Computes SipHash with selectable round counts, and a folder hash built on its 1-3 variant with a
 * zero key. folder_hash feeds the pieces between separators into one SipState, then a counter
 * derived from their lengths, so different spellings such as "/a//b", "/a/./b" and "/a/b/" give
 * the value of "/a/b". Changing any step changes the names derived from the hash.
 */
#include "plx/platform/os/folder_hash.hpp"

#include <bit>
#include <vector>

namespace plx::platform::os {
namespace {

class SipState {
public:
    SipState(int c, int d, std::uint64_t k0, std::uint64_t k1) noexcept
        : c_(c), d_(d),
          v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL), v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::span<const std::uint8_t> bytes) noexcept {
        for (std::uint8_t b : bytes) {
            // Bytes fill the word from the low end, whatever the machine's byte order: 01 02 03
            // gives 0x030201.
            tail_ |= std::uint64_t{b} << (8 * (length_ % 8));
            ++length_;
            if (length_ % 8 == 0) {
                compress(tail_);
                tail_ = 0;
            }
        }
    }

    std::uint64_t finish() noexcept {
        // The low byte of the total length takes the top byte, which the tail never reaches as it
        // holds at most seven bytes. After 01 02 03 the last word is 0x0300000000030201.
        const std::uint64_t last = tail_ | (std::uint64_t{length_ & 0xff} << 56);
        compress(last);
        v2_ ^= 0xff;
        for (int i = 0; i < d_; ++i) round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void compress(std::uint64_t m) noexcept {
        v3_ ^= m;
        for (int i = 0; i < c_; ++i) round();
        v0_ ^= m;
    }

    void round() noexcept {
        v0_ += v1_; v1_ = std::rotl(v1_, 13); v1_ ^= v0_; v0_ = std::rotl(v0_, 32);
        v2_ += v3_; v3_ = std::rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = std::rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = std::rotl(v1_, 17); v1_ ^= v2_; v2_ = std::rotl(v2_, 32);
    }

    int c_, d_;
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

std::span<const std::uint8_t> bytes_of(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) noexcept {
    SipState state(c_rounds, d_rounds, k0, k1);
    state.write(data);
    return state.finish();
}

std::uint64_t siphash13(std::span<const std::uint8_t> data) noexcept {
    return siphash(1, 3, 0, 0, data);
}

std::uint64_t folder_hash(std::string_view path) noexcept {
    SipState state(1, 3, 0, 0);
    std::uint64_t counter = 0;
    auto feed = [&](std::string_view piece) {
        state.write(bytes_of(piece));
        // Keeps the piece boundaries in the hash: "/ab/c" and "/a/bc" feed the same bytes, but
        // their counters end as 0x6000000000000000 and 0x9000000000000000.
        counter = std::rotr(counter + piece.size(), 2);
    };

    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        if (i > start) feed(path.substr(start, i - start));
        start = i + 1;
        // A "." piece right after a separator names the same folder.
        const std::string_view tail = path.substr(start);
        if (tail == "." || tail.starts_with("./")) start += 1;
    }
    if (start < path.size()) feed(path.substr(start));

    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    state.write(le);
    return state.finish();
}

}  // namespace plx::platform::os
