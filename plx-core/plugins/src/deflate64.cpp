/*
 * Unpacks a Deflate64 stream with a fixed amount of memory. inflate64 makes one Inflater and calls
 * run, which reads each block's header and hands control to stored, fixed or dynamic; the last two
 * set up Huffman codes and share one symbol loop. Compressed data is pulled in through byte and
 * bits, and decoded bytes all go through put, whose buffer is both the history for back references
 * and the pending output. Errors at any depth are thrown as Failure and turned into the returned
 * text at the top.
 */
#include "deflate64.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace plx::core::detail {
namespace {

constexpr int kMaxBits = 15;
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 32;

// Indexed by symbol minus 257: symbol 266 gives index 9, base 13 and one extra bit, so a length of
// 13 or 14. The last entry restarts at 3 because its 16 extra bits cover 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                    15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Code 31 starts at 49153 and adds at most 16383, so the farthest distance is 65536, exactly
// kWindow.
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
    // `left` counts the codes still free at each length: lengths {2, 1, 2} leave 1, then 0, while
    // three codes of length 1 give -1. Free codes at the end are accepted here; decode throws if
    // the data uses one.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) throw Failure{"invalid Huffman code lengths"};
    }
    // Shorter codes come first, equal lengths in symbol order: {2, 1, 2} gives offset[2] = 1 and
    // the symbols 1, 0, 2.
    std::array<std::uint16_t, kMaxBits + 1> offset{};
    for (int len = 1; len < kMaxBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (int i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
  }
};

// Keeps the last 64 KiB of output for back references and hands the rest on in blocks.
constexpr std::size_t kWindow = 64 * 1024;
constexpr std::size_t kOutputBuffer = 4 * kWindow;
constexpr std::size_t kInputBuffer = 64 * 1024;

class Inflater {
 public:
  Inflater(const Inflate64Input& input, const Inflate64Output& output)
      : input_(input), output_(output), in_(kInputBuffer), out_(kOutputBuffer) {}

  // The input's own error text when reading it failed, else empty.
  const std::string& read_error() const { return read_error_; }

  void run() {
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
    // put sends data on only when the buffer is full, so the tail still has to go out.
    flush();
  }

 private:
  std::uint8_t byte() {
    if (in_pos_ == in_end_) {
      auto n = input_(in_);
      if (!n) {
        read_error_ = std::move(n.error());
        throw Failure{"read error"};
      }
      if (*n == 0) throw Failure{"compressed data ends early"};
      in_pos_ = 0;
      in_end_ = *n;
    }
    return in_[in_pos_++];
  }

  std::uint32_t bits(int need) {
    // The first bit read is the lowest: from byte 0x05, bits(1) gives 1 and bits(2) gives 2, a
    // last block with dynamic codes. Bytes are fetched only as needed, so fewer than 8 bits stay
    // buffered.
    std::uint32_t value = bit_buffer_;
    while (bit_count_ < need) {
      value |= static_cast<std::uint32_t>(byte()) << bit_count_;
      bit_count_ += 8;
    }
    bit_buffer_ = need == 32 ? 0 : value >> need;
    bit_count_ -= need;
    return need == 32 ? value : value & ((1u << need) - 1);
  }

  void flush() {
    if (end_ == emitted_) return;
    if (!output_(std::span<const std::uint8_t>(out_).subspan(emitted_, end_ - emitted_))) {
      throw Failure{"output stopped"};
    }
    emitted_ = end_;
  }

  void put(std::uint8_t value) {
    if (end_ == out_.size()) {
      // Flushing comes first because the slide overwrites the front. The last 64 KiB stay as
      // history, and emitted_ is set past them so that they are not sent twice.
      flush();
      std::copy(out_.end() - kWindow, out_.end(), out_.begin());
      end_ = emitted_ = kWindow;
    }
    out_[end_++] = value;
    ++total_;
  }

  void stored() {
    // Stored data begins at a byte boundary; the bits dropped here are the rest of a byte already
    // begun.
    bit_buffer_ = 0;
    bit_count_ = 0;
    unsigned len = byte();
    len |= static_cast<unsigned>(byte()) << 8;
    unsigned check = byte();
    check |= static_cast<unsigned>(byte()) << 8;
    if (len != (~check & 0xffffu)) throw Failure{"stored block length does not match"};
    for (unsigned i = 0; i < len; ++i) put(byte());
  }

  int decode(const Huffman& h) {
    // Code bits arrive highest first. `first` is the lowest code of the current length and `index`
    // its place in the symbol table. With lengths {2, 1, 2}, the bits 1, 1 miss at length 1; then
    // code 3, first 2 and index 1 pick symbol[2], which is 2.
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
      // Until the first slide end_ equals total_, so a larger distance would index before the
      // buffer. The copy below goes byte by byte because length may exceed distance: distance 1
      // repeats the last byte.
      if (distance > total_) throw Failure{"distance reaches before the start of the data"};
      // The window always holds at least `distance` bytes before `end_`, also right after a slide.
      for (std::size_t i = 0; i < length; ++i) put(out_[end_ - distance]);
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
    // Lengths past ncode are not sent and stay 0, which marks their symbols as unused.
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman lencode;
    lencode.build(lengths.data(), 19);

    lengths.fill(0);
    // Literal and distance lengths form one run, so a repeat may cross from one set into the
    // other. With 258 lengths in all, a repeat of 11 at index 250 would reach 261 and is refused.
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
    // Symbol 256 is the only normal way out of the loop in codes.
    if (lengths[256] == 0) throw Failure{"no end-of-block code"};

    Huffman literals, distances;
    literals.build(lengths.data(), nlen);
    distances.build(lengths.data() + nlen, ndist);
    codes(literals, distances);
  }

  const Inflate64Input& input_;
  const Inflate64Output& output_;
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0, in_end_ = 0;
  std::uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;
  std::vector<std::uint8_t> out_;
  std::size_t end_ = 0, emitted_ = 0;  // bytes in `out_`, and how many of them went out
  std::uint64_t total_ = 0;
  std::string read_error_;  // set when the input failed
  bool fixed_built_ = false;
  Huffman fixed_literals_, fixed_distances_;
};

}  // namespace

std::expected<void, std::string> inflate64(const Inflate64Input& input, const Inflate64Output& output) {
  Inflater inflater(input, output);
  try {
    inflater.run();
    return {};
  } catch (const Failure& failure) {
    // The input's own error text takes precedence over the general "read error" thrown with it.
    if (!inflater.read_error().empty()) return std::unexpected(inflater.read_error());
    return std::unexpected(std::string("Deflate64: ") + failure.what);
  }
}

}  // namespace plx::core::detail
