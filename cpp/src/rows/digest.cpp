#include "quorlin/rows/digest.hpp"

namespace quorlin::rows {

namespace {

// The finaliser of MurmurHash3: every input bit reaches every output bit.
inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

}  // namespace

void row_digests(const std::uint64_t *keys, i64 n, i64 p, std::uint64_t *out) {
  for (i64 i = 0; i < n; ++i) {
    const std::uint64_t *row = keys + i * p;
    std::uint64_t h = mix(static_cast<std::uint64_t>(p) ^ kGolden);
    for (i64 j = 0; j < p; ++j) {
      // The column's position enters with its key, then the state is stirred.
      h = mix(h ^ mix(row[j] + static_cast<std::uint64_t>(j + 1) * kGolden));
    }
    out[i] = h;
  }
}

}  // namespace quorlin::rows
