// Random numbers that do not depend on how work is shared among threads: every work item (a
// drawn row, say) has its own stream, made from the caller's seed and the item's number, so
// an item draws the same numbers whichever thread runs it and in whatever order.
#pragma once
#include <cstdint>

namespace quorlin {

// SplitMix64's output mix: a bijection of 64-bit words that spreads every input bit.
inline std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// SplitMix64 started at a point given by (seed, item).
class ItemStream {
 public:
  ItemStream(std::uint64_t seed, std::uint64_t item) : state_(mix64(seed) ^ mix64(item * kGamma + kGamma)) {}

  std::uint64_t next() {
    state_ += kGamma;
    return mix64(state_);
  }

  // Uniform on 0 .. bound - 1 without bias (Lemire's multiply and reject); bound >= 1.
  std::uint64_t below(std::uint64_t bound) {
    __uint128_t product = static_cast<__uint128_t>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
      const std::uint64_t floor = (0 - bound) % bound;
      while (low < floor) {
        product = static_cast<__uint128_t>(next()) * bound;
        low = static_cast<std::uint64_t>(product);
      }
    }
    return static_cast<std::uint64_t>(product >> 64);
  }

 private:
  static constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;
  std::uint64_t state_;
};

}  // namespace quorlin
