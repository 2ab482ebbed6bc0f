/*
 * Turns table rows into 64-bit digests, starting from a state derived from the column count and
 * folding in one key per column. Either whole rows of ready keys are digested at once, or
 * digests_start sets the states and one fold call per column updates them in place. Each step
 * stirs the previous state, so both routes agree only when the columns are folded once each, in
 * ascending j.
 */
#include "quorlin/rows/digest.hpp"

#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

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
// The keys the toolkit has always given a missing value (NaN's bits) and the tag of dates;
// digests kept in stored models and split files depend on them.
constexpr std::uint64_t kMissing = 0x7ff8000000000000ULL;
constexpr std::uint64_t kDateTag = 0x0DA7E0DA7E0DA7E0ULL;

// The column's position enters with its key, then the state is stirred.
inline std::uint64_t fold(std::uint64_t h, std::uint64_t key, std::uint64_t position) {
  return mix(h ^ mix(key + position));
}

// Counting from 1 keeps column 0 from adding nothing: mix(0) is 0, so a key of 0 there would leave
// the state unchanged before its stirring. The product wraps modulo 2^64.
inline std::uint64_t position_of(i64 j) { return static_cast<std::uint64_t>(j + 1) * kGolden; }

inline std::uint64_t number_key(double v) {
  // Adding 0.0 turns -0.0 into 0.0 and leaves every other number as it is.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v + 0.0);
  // Only NaN differs from itself, so NaNs of every bit pattern share one key.
  return v != v ? kMissing : bits;
}

}  // namespace

void row_digests(const std::uint64_t *keys, i64 n, i64 p, std::uint64_t *out) {
  for (i64 i = 0; i < n; ++i) {
    const std::uint64_t *row = keys + i * p;
    // The width enters first, so rows of different widths start from different states; with p = 0
    // this is the digest.
    std::uint64_t h = mix(static_cast<std::uint64_t>(p) ^ kGolden);
    for (i64 j = 0; j < p; ++j) h = fold(h, row[j], position_of(j));
    out[i] = h;
  }
}

void digests_start(i64 p, std::uint64_t *h, i64 n) {
  const std::uint64_t start = mix(static_cast<std::uint64_t>(p) ^ kGolden);
  for (i64 i = 0; i < n; ++i) h[i] = start;
}

// Values are keyed as doubles, so 1, 1.0f and true agree across types. Integers beyond 2^53 can
// collide: 2^53 and 2^53 + 1 both become 9007199254740992.
template <class T>
void fold_numbers(std::uint64_t *h, i64 n, i64 j, Column<T> values, Column<bool> missing) {
  const std::uint64_t position = position_of(j);
  for (i64 i = 0; i < n; ++i) {
    // Strides count elements, not bytes; a null mask means no gaps beyond NaN itself.
    const bool gap = missing.data != nullptr && missing.data[i * missing.stride];
    const std::uint64_t key = gap ? kMissing : number_key(static_cast<double>(values.data[i * values.stride]));
    h[i] = fold(h[i], key, position);
  }
}

void fold_dates(std::uint64_t *h, i64 n, i64 j, Column<std::int64_t> values) {
  const std::uint64_t position = position_of(j);
  for (i64 i = 0; i < n; ++i) {
    const std::int64_t v = values.data[i * values.stride];
    // The tag separates dates from numbers: date 0 gets kDateTag, while the number 0.0 gets key 0.
    // XOR keeps distinct dates distinct.
    const std::uint64_t key =
        v == std::numeric_limits<std::int64_t>::min() ? kMissing : static_cast<std::uint64_t>(v) ^ kDateTag;
    h[i] = fold(h[i], key, position);
  }
}

template <class C>
void fold_codes(std::uint64_t *h, i64 n, i64 j, Column<C> codes, const std::uint64_t *table, i64 n_table) {
  const std::uint64_t position = position_of(j);
  for (i64 i = 0; i < n; ++i) {
    const i64 code = static_cast<i64>(codes.data[i * codes.stride]);
    // Checked before the table is read: with 3 keys, -1 (missing) to 2 pass. A throw leaves the
    // earlier rows already folded.
    if (code < -1 || code >= n_table)
      throw std::invalid_argument("code " + std::to_string(code) + " of row " + std::to_string(i) +
                                  " is outside the table of " + std::to_string(n_table) + " keys");
    h[i] = fold(h[i], code < 0 ? kMissing : table[code], position);
  }
}

// Keys enter unchanged, so a missing cell must already carry its key.
void fold_keys(std::uint64_t *h, i64 n, i64 j, Column<std::uint64_t> keys) {
  const std::uint64_t position = position_of(j);
  for (i64 i = 0; i < n; ++i) h[i] = fold(h[i], keys.data[i * keys.stride], position);
}

// The template bodies live in this source file, so other sources can link only the types
// instantiated here.
#define QUORLIN_FOLD_NUMBERS(T) template void fold_numbers<T>(std::uint64_t *, i64, i64, Column<T>, Column<bool>);
QUORLIN_FOLD_NUMBERS(double)
QUORLIN_FOLD_NUMBERS(float)
QUORLIN_FOLD_NUMBERS(std::int64_t)
QUORLIN_FOLD_NUMBERS(std::int32_t)
QUORLIN_FOLD_NUMBERS(std::int16_t)
QUORLIN_FOLD_NUMBERS(std::int8_t)
QUORLIN_FOLD_NUMBERS(std::uint64_t)
QUORLIN_FOLD_NUMBERS(std::uint32_t)
QUORLIN_FOLD_NUMBERS(std::uint16_t)
QUORLIN_FOLD_NUMBERS(std::uint8_t)
QUORLIN_FOLD_NUMBERS(bool)
#undef QUORLIN_FOLD_NUMBERS

#define QUORLIN_FOLD_CODES(C) \
  template void fold_codes<C>(std::uint64_t *, i64, i64, Column<C>, const std::uint64_t *, i64);
QUORLIN_FOLD_CODES(std::int8_t)
QUORLIN_FOLD_CODES(std::int16_t)
QUORLIN_FOLD_CODES(std::int32_t)
QUORLIN_FOLD_CODES(std::int64_t)
#undef QUORLIN_FOLD_CODES

}  // namespace quorlin::rows
