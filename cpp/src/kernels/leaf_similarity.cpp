#include "quorlin/kernels/leaf_similarity.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::kernels {
namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Rows of a handled together (each slice of b is read once per block) and columns of b
// per tile; the tile's counters stay in the first-level cache.
constexpr i64 kRowBlock = 8;
constexpr i64 kColBlock = 1024;

// Leaf indices re-coded per tree as 0..distinct-1, so that trees with few leaves can be
// compared on narrow integers (16 or 32 lanes per vector instruction instead of 4).
template <class Code>
struct Coded {
  std::vector<Code> a;   // n x trees, row-major
  std::vector<Code> bt;  // trees x m, so one tree's leaves of b are contiguous
};


// Per-tree smallest and largest leaf id over both matrices, read row by row (contiguous).
void leaf_ranges(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, std::vector<i32> &lo, std::vector<i32> &hi) {
  lo.assign(static_cast<size_t>(trees), std::numeric_limits<i32>::max());
  hi.assign(static_cast<size_t>(trees), std::numeric_limits<i32>::min());
  auto scan = [&](const i32 *x, i64 rows) {
    for (i64 i = 0; i < rows; ++i) {
      const i32 *row = x + i * trees;
      for (i64 t = 0; t < trees; ++t) {
        lo[static_cast<size_t>(t)] = std::min(lo[static_cast<size_t>(t)], row[t]);
        hi[static_cast<size_t>(t)] = std::max(hi[static_cast<size_t>(t)], row[t]);
      }
    }
  };
  scan(a, n);
  scan(b, m);
}

// Codes of one tree by rank among its distinct leaf ids: the slow path for trees whose
// leaf ids spread over more than 65,536 values.
void rank_tree(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, i64 t, i32 *code_a, i32 *code_b) {
  std::vector<i32> values;
  values.reserve(static_cast<size_t>(n + m));
  for (i64 i = 0; i < n; ++i) values.push_back(a[i * trees + t]);
  for (i64 j = 0; j < m; ++j) values.push_back(b[j * trees + t]);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  auto rank = [&](i32 v) { return static_cast<i32>(std::lower_bound(values.begin(), values.end(), v) - values.begin()); };
  for (i64 i = 0; i < n; ++i) code_a[i * trees + t] = rank(a[i * trees + t]);
  for (i64 j = 0; j < m; ++j) code_b[t * m + j] = rank(b[j * trees + t]);
}

// Leaf ids of fitted trees are small node numbers, so the offset from the tree's smallest
// id is a code that fits a byte or a 16-bit word in practice.
template <class Code>
Coded<Code> code_by_offset(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, const std::vector<i32> &lo,
                           int team) {
  Coded<Code> c;
  c.a.resize(static_cast<size_t>(n * trees));
  c.bt.resize(static_cast<size_t>(trees * m));
  // Plain stores that cannot throw: no guard needed inside these regions.
#pragma omp parallel for schedule(static) num_threads(team)
  for (i64 i = 0; i < n; ++i)
    for (i64 t = 0; t < trees; ++t)
      c.a[static_cast<size_t>(i * trees + t)] = static_cast<Code>(static_cast<i64>(a[i * trees + t]) - lo[static_cast<size_t>(t)]);
#pragma omp parallel for schedule(static) num_threads(team)
  for (i64 t = 0; t < trees; ++t)
    for (i64 j = 0; j < m; ++j)
      c.bt[static_cast<size_t>(t * m + j)] = static_cast<Code>(static_cast<i64>(b[j * trees + t]) - lo[static_cast<size_t>(t)]);
  return c;
}

Coded<i32> code_by_rank(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, int team) {
  Coded<i32> c;
  c.a.resize(static_cast<size_t>(n * trees));
  c.bt.resize(static_cast<size_t>(trees * m));
  FirstError error;
#pragma omp parallel for schedule(static) num_threads(team)
  for (i64 t = 0; t < trees; ++t) error.run([&] { rank_tree(a, n, b, m, trees, t, c.a.data(), c.bt.data()); });
  error.rethrow();
  return c;
}

// Counts of rows [i0, i0 + ib) of a against columns [j0, j0 + jb) of b into tile (ib x jb).
// Acc is a narrow counter flushed into the int32 tile every `chunk` trees before it can wrap.
template <class Code, class Acc>
[[gnu::always_inline]] inline void count_tile_body(const Code *a, const Code *bt, i64 m, i64 trees, i64 i0,
                                                   i64 ib, i64 j0, i64 jb, i32 *tile, Acc *acc) {
  constexpr i64 chunk = static_cast<i64>(std::numeric_limits<Acc>::max());
  std::fill(tile, tile + ib * jb, 0);
  for (i64 t0 = 0; t0 < trees; t0 += chunk) {
    const i64 t1 = std::min(trees, t0 + chunk);
    std::fill(acc, acc + ib * jb, Acc(0));
    for (i64 t = t0; t < t1; ++t) {
      const Code *brow = bt + t * m + j0;
      for (i64 r = 0; r < ib; ++r) {
        const Code v = a[(i0 + r) * trees + t];
        Acc *ar = acc + r * jb;
#pragma omp simd
        for (i64 j = 0; j < jb; ++j) ar[j] = static_cast<Acc>(ar[j] + static_cast<Acc>(brow[j] == v));
      }
    }
    for (i64 x = 0; x < ib * jb; ++x) tile[x] += static_cast<i32>(acc[x]);
  }
}

// The same loop compiled twice: the portable build and, picked at run time where the CPU
// has it, a 256-bit one. Counts are integers, so both give identical results.
template <class Code, class Acc>
void count_tile_portable(const Code *a, const Code *bt, i64 m, i64 trees, i64 i0, i64 ib, i64 j0, i64 jb,
                         i32 *tile, Acc *acc) {
  count_tile_body<Code, Acc>(a, bt, m, trees, i0, ib, j0, jb, tile, acc);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <class Code, class Acc>
[[gnu::target("avx2")]] void count_tile_avx2(const Code *a, const Code *bt, i64 m, i64 trees, i64 i0, i64 ib,
                                             i64 j0, i64 jb, i32 *tile, Acc *acc) {
  count_tile_body<Code, Acc>(a, bt, m, trees, i0, ib, j0, jb, tile, acc);
}
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

template <class Code, class Acc>
void count_tile(const Code *a, const Code *bt, i64 m, i64 trees, i64 i0, i64 ib, i64 j0, i64 jb, i32 *tile,
                Acc *acc) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) return count_tile_avx2<Code, Acc>(a, bt, m, trees, i0, ib, j0, jb, tile, acc);
#endif
  count_tile_portable<Code, Acc>(a, bt, m, trees, i0, ib, j0, jb, tile, acc);
}

// Drives the tiles over the whole matrix; `emit(i0, ib, rowbuf)` receives the counts of a
// row block against every column of b (ib x m, row-major). Row blocks are independent, so
// the result does not depend on the number of threads.
template <class Code, class Acc, class Emit>
void run_blocks(const Coded<Code> &c, i64 n, i64 m, i64 trees, int team, Emit emit) {
  const i64 blocks = (n + kRowBlock - 1) / kRowBlock;
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<i32> tile, rowbuf;
    std::vector<Acc> acc;
    // Every thread must reach the loop below (a work-sharing loop that a thread skips would
    // hang the others), so a failed allocation only marks the thread's blocks as skipped.
    const bool ready = error.run([&] {
      tile.resize(static_cast<size_t>(kRowBlock * kColBlock));
      acc.resize(static_cast<size_t>(kRowBlock * kColBlock));
      rowbuf.resize(static_cast<size_t>(kRowBlock * m));
    });
#pragma omp for schedule(dynamic, 4)
    for (i64 blk = 0; blk < blocks; ++blk) {
      if (!ready) continue;
      error.run([&] {
        const i64 i0 = blk * kRowBlock, ib = std::min(kRowBlock, n - i0);
        for (i64 j0 = 0; j0 < m; j0 += kColBlock) {
          stop.poll();
          const i64 jb = std::min(kColBlock, m - j0);
          count_tile<Code, Acc>(c.a.data(), c.bt.data(), m, trees, i0, ib, j0, jb, tile.data(), acc.data());
          for (i64 r = 0; r < ib; ++r)
            std::memcpy(rowbuf.data() + r * m + j0, tile.data() + r * jb, static_cast<size_t>(jb) * sizeof(i32));
        }
        emit(i0, ib, rowbuf.data());
      });
    }
  }
  error.rethrow();
}

template <class Emit>
void dispatch(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, int n_threads, Emit emit) {
  require(n >= 0 && m >= 0, "leaf matrices cannot have a negative number of rows");
  require(trees >= 1, "leaf matrices need at least one tree (column)");
  checked_mul(checked_mul(n, m, "leaf matrices"), trees, "leaf matrices");
  const double work = static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(trees);
  const int team = team_size(n_threads, (n + kRowBlock - 1) / kRowBlock, work / 8.0);
  if (n == 0 || m == 0) return;
  std::vector<i32> lo, hi;
  leaf_ranges(a, n, b, m, trees, lo, hi);
  i64 span = 0;
  for (i64 t = 0; t < trees; ++t)
    span = std::max(span, static_cast<i64>(hi[static_cast<size_t>(t)]) - lo[static_cast<size_t>(t)] + 1);
  if (span <= 256) {
    run_blocks<std::uint8_t, std::uint8_t>(code_by_offset<std::uint8_t>(a, n, b, m, trees, lo, team), n, m, trees,
                                           team, emit);
  } else if (span <= 65536) {
    run_blocks<std::uint16_t, std::uint16_t>(code_by_offset<std::uint16_t>(a, n, b, m, trees, lo, team), n, m,
                                             trees, team, emit);
  } else {
    // int32 counters cannot wrap: a count never exceeds the number of trees.
    run_blocks<i32, i32>(code_by_rank(a, n, b, m, trees, team), n, m, trees, team, emit);
  }
}

// Picks the kk largest counts of one row (counts lie in 0..trees) by a counting sort: the
// histogram gives the smallest count that still enters and where each count's run starts in
// the output, then one pass in index order places every chosen entry. Within one count the
// entries arrive by ascending index, so the order is count descending, then index ascending.
void top_of_row(const i32 *row, i64 m, i64 trees, i64 kk, std::vector<i64> &hist, i64 *idx, i32 *cnt) {
  hist.assign(static_cast<size_t>(trees + 1), 0);
  for (i64 j = 0; j < m; ++j) ++hist[static_cast<size_t>(row[j])];
  i64 floor_count = trees, above = 0;
  while (above + hist[static_cast<size_t>(floor_count)] < kk) above += hist[static_cast<size_t>(floor_count--)];
  // hist[c] becomes the next output position of count c (for the counts that enter).
  i64 start = 0;
  for (i64 c = trees; c >= floor_count; --c) {
    const i64 runs = hist[static_cast<size_t>(c)];
    hist[static_cast<size_t>(c)] = start;
    start += runs;
  }
  i64 placed = 0, at_floor = kk - above;
  for (i64 j = 0; j < m && placed < kk; ++j) {
    const i32 c = row[j];
    if (c < floor_count) continue;
    if (c == floor_count) {
      if (at_floor == 0) continue;
      --at_floor;
    }
    const i64 pos = hist[static_cast<size_t>(c)]++;
    idx[pos] = j;
    cnt[pos] = c;
    ++placed;
  }
}

}  // namespace

void leaf_cooccurrence_topk(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, i64 k, i64 *idx_out,
                            i32 *count_out, int n_threads) {
  require(k >= 0, "k must not be negative");
  const i64 kk = std::min(k, m);
  // Nothing to choose: the arguments are still checked.
  if (kk == 0) return dispatch(a, 0, b, m, trees, n_threads, [](i64, i64, const i32 *) {});
  dispatch(a, n, b, m, trees, n_threads, [&](i64 i0, i64 ib, const i32 *rows) {
    std::vector<i64> hist;
    for (i64 r = 0; r < ib; ++r)
      top_of_row(rows + r * m, m, trees, kk, hist, idx_out + (i0 + r) * kk, count_out + (i0 + r) * kk);
  });
}

void leaf_hamming(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, double *out, int n_threads) {
  // A true division (not a multiplication by 1/trees) gives the same doubles as the
  // mean of the mismatch flags that the library references compute.
  const double denom = static_cast<double>(trees);
  dispatch(a, n, b, m, trees, n_threads, [&](i64 i0, i64 ib, const i32 *rows) {
    double *dst = out + i0 * m;
    for (i64 x = 0; x < ib * m; ++x) dst[x] = static_cast<double>(trees - rows[x]) / denom;
  });
}

void leaf_shares(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, double denominator, float *out,
                 int n_threads) {
  // The share in double precision first, then one rounding to float: the values of a float32
  // cast of the mean of the equality flags.
  dispatch(a, n, b, m, trees, n_threads, [&](i64 i0, i64 ib, const i32 *rows) {
    float *dst = out + i0 * m;
    for (i64 x = 0; x < ib * m; ++x) dst[x] = static_cast<float>(static_cast<double>(rows[x]) / denominator);
  });
}

void leaf_proximity(const i32 *a, i64 n, const i32 *b, i64 m, i64 trees, float *out, int n_threads) {
  leaf_shares(a, n, b, m, trees, static_cast<double>(trees), out, n_threads);
}

}  // namespace quorlin::kernels
