#include "deflate64.hpp"

#include <array>

namespace plx::core::detail {
namespace {

constexpr int kMaxBits = 15;
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 32;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                    15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase{
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra{0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,
                                                      4, 5, 5, 6, 6, 7, 7,  8,  8,  9,  9,
                                                      10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

struct Failure {
  const char* what;
};

// Canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kLiteralCodes> symbol{};

  // Builds the code from code lengths; an over-subscribed set of lengths is malformed.
  void build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) throw Failure{"invalid Huffman code lengths"};
    }
    std::array<std::uint16_t, kMaxBits + 1> offset{};
    for (int len = 1; len < kMaxBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (int i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
  }
};

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> input, std::size_t max_output)
      : in_(input), max_output_(max_output) {}

  std::vector<std::uint8_t> run() {
    bool last = false;
    while (!last) {
      last = bits(1) == 1;
      switch (bits(2)) {
        case 0:
          stored();
          break;
        case 1:
          fixed();
          break;
        case 2:
          dynamic();
          break;
        default:
          throw Failure{"invalid block type"};
      }
    }
    return std::move(out_);
  }

 private:
  std::uint32_t bits(int need) {
    std::uint32_t value = bit_buffer_;
    while (bit_count_ < need) {
      if (pos_ == in_.size()) throw Failure{"compressed data ends early"};
      value |= static_cast<std::uint32_t>(in_[pos_++]) << bit_count_;
      bit_count_ += 8;
    }
    bit_buffer_ = need == 32 ? 0 : value >> need;
    bit_count_ -= need;
    return need == 32 ? value : value & ((1u << need) - 1);
  }

  void put(std::uint8_t byte) {
    if (out_.size() == max_output_) throw Failure{"decompressed data is larger than declared"};
    out_.push_back(byte);
  }

  void stored() {
    bit_buffer_ = 0;
    bit_count_ = 0;
    if (in_.size() - pos_ < 4) throw Failure{"compressed data ends early"};
    unsigned len = in_[pos_] | (in_[pos_ + 1] << 8);
    unsigned check = in_[pos_ + 2] | (in_[pos_ + 3] << 8);
    pos_ += 4;
    if (len != (~check & 0xffffu)) throw Failure{"stored block length does not match"};
    if (in_.size() - pos_ < len) throw Failure{"compressed data ends early"};
    for (unsigned i = 0; i < len; ++i) put(in_[pos_++]);
  }

  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bits(1));
      int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw Failure{"invalid Huffman code"};
  }

  void codes(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      int symbol = decode(literals);
      if (symbol < 256) {
        put(static_cast<std::uint8_t>(symbol));
        continue;
      }
      if (symbol == 256) return;
      symbol -= 257;
      if (symbol >= static_cast<int>(kLengthBase.size())) throw Failure{"invalid length code"};
      std::size_t length = kLengthBase[symbol] + bits(kLengthExtra[symbol]);
      int dsym = decode(distances);
      if (dsym >= kDistanceCodes) throw Failure{"invalid distance code"};
      std::size_t distance = kDistanceBase[dsym] + bits(kDistanceExtra[dsym]);
      if (distance > out_.size()) throw Failure{"distance reaches before the start of the data"};
      for (std::size_t i = 0; i < length; ++i) put(out_[out_.size() - distance]);
    }
  }

  void fixed() {
    if (!fixed_built_) {
      std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
      int i = 0;
      for (; i < 144; ++i) lengths[i] = 8;
      for (; i < 256; ++i) lengths[i] = 9;
      for (; i < 280; ++i) lengths[i] = 7;
      for (; i < kLiteralCodes; ++i) lengths[i] = 8;
      for (; i < kLiteralCodes + kDistanceCodes; ++i) lengths[i] = 5;
      fixed_literals_.build(lengths.data(), kLiteralCodes);
      fixed_distances_.build(lengths.data() + kLiteralCodes, kDistanceCodes);
      fixed_built_ = true;
    }
    codes(fixed_literals_, fixed_distances_);
  }

  void dynamic() {
    static constexpr std::array<std::uint8_t, 19> kOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
    int nlen = static_cast<int>(bits(5)) + 257;
    int ndist = static_cast<int>(bits(5)) + 1;
    int ncode = static_cast<int>(bits(4)) + 4;
    if (nlen > kLiteralCodes) throw Failure{"too many length codes"};

    std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman lencode;
    lencode.build(lengths.data(), 19);

    lengths.fill(0);
    for (int index = 0; index < nlen + ndist;) {
      int symbol = decode(lencode);
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      if (symbol == 16) {
        if (index == 0) throw Failure{"repeat with no previous length"};
        value = lengths[index - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (index + repeat > nlen + ndist) throw Failure{"too many code lengths"};
      while (repeat-- > 0) lengths[index++] = value;
    }
    if (lengths[256] == 0) throw Failure{"no end-of-block code"};

    Huffman literals, distances;
    literals.build(lengths.data(), nlen);
    distances.build(lengths.data() + nlen, ndist);
    codes(literals, distances);
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;
  std::size_t max_output_;
  std::vector<std::uint8_t> out_;
  bool fixed_built_ = false;
  Huffman fixed_literals_, fixed_distances_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> inflate64(std::span<const std::uint8_t> input,
                                                                std::size_t max_output) {
  try {
    return Inflater(input, max_output).run();
  } catch (const Failure& failure) {
    return std::unexpected(std::string("Deflate64: ") + failure.what);
  }
}

}  // namespace plx::core::detail
