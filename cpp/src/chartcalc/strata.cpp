#include "quorlin/chartcalc/strata.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quorlin/common.hpp"

namespace quorlin::chartcalc {

namespace {

// Keys whose unsigned order is the values' ascending order (NaN last, as NumPy sorts; -0.0 and
// 0.0 equal, so a stable sort keeps their row order).
inline std::uint64_t sort_key(double v) {
  if (std::isnan(v)) return ~std::uint64_t{0};
  if (v == 0.0) v = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & (std::uint64_t{1} << 63)) ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline std::uint64_t sort_key(i64 v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

struct Entry {
  std::uint64_t key;
  i64 row;
};

inline bool entry_less(const Entry &a, const Entry &b) { return a.key < b.key || (a.key == b.key && a.row < b.row); }

// Puts at every given (ascending, distinct) position of [lo, hi) the entry that a sort would
// place there, by selection on shrinking ranges.
template <class It>
void select_ranks(It entries, const std::vector<i64> &positions, std::size_t lo_pos, std::size_t hi_pos, i64 lo,
                  i64 hi) {
  if (lo_pos >= hi_pos) return;
  const std::size_t mid = (lo_pos + hi_pos) / 2;
  const i64 at = positions[mid];
  std::nth_element(entries + lo, entries + at, entries + hi, entry_less);
  select_ranks(entries, positions, lo_pos, mid, lo, at);
  select_ranks(entries, positions, mid + 1, hi_pos, at + 1, hi);
}

// The keys at the given ascending ranks (as a full sort would place them), by selection on
// shrinking ranges; `keys` is reordered.
void keys_at_ranks(std::vector<std::uint64_t> &keys, const std::vector<i64> &ranks, std::size_t lo_rank,
                   std::size_t hi_rank, std::size_t lo, std::size_t hi, std::vector<std::uint64_t> &out) {
  if (lo_rank >= hi_rank) return;
  const std::size_t mid = (lo_rank + hi_rank) / 2;
  const std::size_t at = static_cast<std::size_t>(ranks[mid]);
  std::nth_element(keys.begin() + lo, keys.begin() + at, keys.begin() + hi);
  out[mid] = keys[at];
  keys_at_ranks(keys, ranks, lo_rank, mid, lo, at, out);
  keys_at_ranks(keys, ranks, mid + 1, hi_rank, at + 1, hi, out);
}

}  // namespace

template <class T>
std::vector<i64> stratified_picks(const T *first, i64 first_stride, const T *second, i64 second_stride, i64 n,
                                  i64 bins, i64 per_bin) {
  require(n >= 0, "stratified picks: the number of rows must not be negative");
  require(bins >= 1 && bins <= std::max<i64>(n, 1), "stratified picks: bins must lie between 1 and the rows");
  require(per_bin >= 1, "stratified picks: at least one pick per stratum");
  if (n == 0) return {};
  const i64 bin_size = n / bins;
  require_allocatable(checked_mul(bins, per_bin, "stratified picks"), sizeof(i64), "stratified picks");
  require_allocatable(n, 4 * sizeof(i64), "stratified picks");
  require(bins <= (i64{1} << 30), "stratified picks: too many bins");

  // Stratum b holds the ranks [b * bin_size, (b + 1) * bin_size) of the first column (the last
  // to the end). The keys at the strata's first ranks, found by selection, place every row:
  // below the key at rank s means a rank below s; a row whose key equals one of those keys
  // takes the next rank of its key, counted in row order, as a stable sort would give it.
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(n));
  for (i64 r = 0; r < n; ++r) keys[r] = sort_key(first[r * first_stride]);
  std::vector<i64> ranks(static_cast<std::size_t>(bins - 1));
  for (i64 b = 1; b < bins; ++b) ranks[b - 1] = b * bin_size;
  std::vector<std::uint64_t> bounds(ranks.size());
  keys_at_ranks(keys, ranks, 0, ranks.size(), 0, keys.size(), bounds);
  keys.clear();
  keys.shrink_to_fit();
  // Every row's place among the distinct bounds' keys: j = how many are smaller, and whether
  // it equals the j-th. Counted without branches while there are few bounds.
  std::vector<std::uint64_t> distinct(bounds);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const i64 q = static_cast<i64>(distinct.size());
  auto place = [&](std::uint64_t k) {
    i64 j = 0;
    if (q <= 64) {
      for (i64 i = 0; i < q; ++i) j += distinct[i] < k;
    } else {
      j = static_cast<i64>(std::lower_bound(distinct.begin(), distinct.end(), k) - distinct.begin());
    }
    return j;
  };
  std::vector<std::int32_t> slot(static_cast<std::size_t>(n));  // 2j for "between", 2j + 1 for "equal"
  std::vector<i64> below(static_cast<std::size_t>(q) + 1, 0), equal(static_cast<std::size_t>(q), 0);
  for (i64 r = 0; r < n; ++r) {
    const std::uint64_t k = sort_key(first[r * first_stride]);
    const i64 j = place(k);
    const bool same = j < q && distinct[j] == k;
    slot[r] = static_cast<std::int32_t>(2 * j + (same ? 1 : 0));
    ++(same ? equal[j] : below[j]);
  }
  // A row between distinct[j - 1] and distinct[j] lies above every bound up to distinct[j - 1];
  // a row equal to distinct[j] takes the next rank of that key, after all rows below it.
  std::vector<i64> between_stratum(static_cast<std::size_t>(q) + 1, 0), next_rank(static_cast<std::size_t>(q), 0);
  i64 running = 0;
  for (i64 j = 0; j <= q; ++j) {
    between_stratum[j] = j == 0 ? 0
                                : static_cast<i64>(std::upper_bound(bounds.begin(), bounds.end(), distinct[j - 1]) -
                                                   bounds.begin());
    running += below[j];
    if (j < q) {
      next_rank[j] = running;
      running += equal[j];
    }
  }
  std::vector<std::int32_t> stratum(static_cast<std::size_t>(n));
  std::vector<i64> sizes(static_cast<std::size_t>(bins), 0);
  for (i64 r = 0; r < n; ++r) {
    const i64 j = slot[r] >> 1;
    const i64 s = (slot[r] & 1) ? static_cast<i64>(std::upper_bound(ranks.begin(), ranks.end(), next_rank[j]++) -
                                                   ranks.begin())
                                : between_stratum[j];
    stratum[r] = static_cast<std::int32_t>(s);
    ++sizes[s];
  }

  // Each stratum's rows in row order, then in ascending order of the second column.
  std::vector<i64> start(static_cast<std::size_t>(bins) + 1, 0);
  for (i64 b = 0; b < bins; ++b) start[b + 1] = start[b] + sizes[b];
  std::vector<Entry> grouped(static_cast<std::size_t>(n));
  {
    std::vector<i64> fill(start.begin(), start.end() - 1);
    for (i64 r = 0; r < n; ++r) grouped[fill[stratum[r]]++] = Entry{sort_key(second[r * second_stride]), r};
  }
  // The picks are order statistics of each stratum: selected, not sorted. Entries compare by
  // key, then by row, so equal keys come in row order as in a stable sort.
  std::vector<i64> out;
  out.reserve(static_cast<std::size_t>(bins * per_bin));
  std::vector<i64> positions;
  for (i64 b = 0; b < bins; ++b) {
    const auto first_entry = grouped.begin() + start[b];
    const i64 size = start[b + 1] - start[b], interval = (size / per_bin) / 2;
    positions.clear();
    for (i64 k = 0; k < per_bin && (k == 0 || interval > 0); ++k) positions.push_back((2 * k + 1) * interval);
    select_ranks(first_entry, positions, 0, positions.size(), 0, size);
    for (i64 k = 0; k < per_bin; ++k) out.push_back(first_entry[(2 * k + 1) * interval].row);
  }
  return out;
}

template std::vector<i64> stratified_picks<double>(const double *, i64, const double *, i64, i64, i64, i64);
template std::vector<i64> stratified_picks<i64>(const i64 *, i64, const i64 *, i64, i64, i64, i64);

}  // namespace quorlin::chartcalc
