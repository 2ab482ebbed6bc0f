#include "quorlin/fusekernel/comembership.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "quorlin/common.hpp"
#include "quorlin/kernels/leaf_similarity.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::fusekernel {
namespace {

using i64 = std::int64_t;

std::string named(const char *name, const char *rest) { return std::string(name) + rest; }

// A matching pair walked by the bucket route costs about as much as this many tree
// comparisons of the leaf-code route (narrow codes, many lanes per instruction).
constexpr double kPairCost = 20.0;

}  // namespace

void check_membership(const i64 *indptr, i64 rows, const i64 *indices, i64 nnz, i64 n_columns, const char *name) {
  // The loops only test (a message built for every entry cost more than the kernel's own
  // work); the message is made once a test fails.
  require(n_columns >= 0, "the number of columns must not be negative");
  require(indptr[0] == 0, named(name, "_indptr must start at 0"));
  bool ascending = true;
  for (i64 i = 0; i < rows; ++i) ascending &= indptr[i + 1] >= indptr[i];
  require(ascending, named(name, "_indptr must not decrease"));
  require(indptr[rows] == nnz, named(name, "_indptr must end at the number of entries of its indices"));
  bool inside = true;
  for (i64 k = 0; k < nnz; ++k) inside &= (indices[k] >= 0) & (indices[k] < n_columns);
  require(inside, named(name, "_indices holds a column out of range"));
}

LeafVocabulary leaf_vocabulary(const i64 *leaves, i64 n, i64 trees, int n_threads) {
  require(n >= 0 && trees >= 0, "the leaf matrix cannot have a negative size");
  require_allocatable(checked_mul(n, trees, "leaf vocabulary"), sizeof(i64), "leaf vocabulary");
  const int team = team_size(n_threads, trees, static_cast<double>(n) * static_cast<double>(trees) * 8.0);
  std::vector<std::vector<i64>> per_tree(static_cast<size_t>(trees));
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 4) num_threads(team)
  for (i64 t = 0; t < trees; ++t) {
    error.run([&] {
      stop.poll();
      std::vector<i64> &v = per_tree[static_cast<size_t>(t)];
      v.resize(static_cast<size_t>(n));
      for (i64 i = 0; i < n; ++i) v[static_cast<size_t>(i)] = leaves[i * trees + t];
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
      v.shrink_to_fit();
    });
  }
  error.rethrow();
  LeafVocabulary out;
  out.offsets.assign(static_cast<size_t>(trees + 1), 0);
  for (i64 t = 0; t < trees; ++t)
    out.offsets[static_cast<size_t>(t + 1)] = out.offsets[static_cast<size_t>(t)] +
                                              static_cast<i64>(per_tree[static_cast<size_t>(t)].size());
  out.values.reserve(static_cast<size_t>(out.offsets.back()));
  for (auto &v : per_tree) out.values.insert(out.values.end(), v.begin(), v.end());
  return out;
}

MembershipRows leaf_membership(const i64 *leaves, i64 n, i64 trees, const i64 *values, i64 n_values,
                               const i64 *offsets, int n_threads) {
  require(n >= 0 && trees >= 0, "the leaf matrix cannot have a negative size");
  require(offsets[0] == 0, "offsets must start at 0");
  for (i64 t = 0; t < trees; ++t) {
    const i64 lo = offsets[t], hi = offsets[t + 1];
    require(hi >= lo, "offsets must not decrease");
    require(hi <= n_values, "offsets must end at the number of vocabulary values");
    for (i64 k = lo + 1; k < hi; ++k) require(values[k] > values[k - 1], "the leaf ids of each tree must be ascending");
  }
  require(offsets[trees] == n_values, "offsets must end at the number of vocabulary values");
  const i64 cells = checked_mul(n, trees, "leaf membership");
  require_allocatable(cells, 2 * sizeof(i64), "leaf membership");
  const double work = static_cast<double>(cells) * 16.0;
  const int team = team_size(n_threads, n, work);
  std::vector<i64> codes(static_cast<size_t>(cells));
  MembershipRows out;
  out.indptr.assign(static_cast<size_t>(n + 1), 0);
  // Plain lookups and stores that cannot throw: no guard needed inside this region.
#pragma omp parallel for schedule(static) num_threads(team)
  for (i64 i = 0; i < n; ++i) {
    i64 found = 0;
    for (i64 t = 0; t < trees; ++t) {
      const i64 *begin = values + offsets[t], *end = values + offsets[t + 1];
      const i64 id = leaves[i * trees + t];
      const i64 *at = std::lower_bound(begin, end, id);
      const i64 column = (at != end && *at == id) ? offsets[t] + (at - begin) : -1;
      codes[static_cast<size_t>(i * trees + t)] = column;
      found += column >= 0;
    }
    out.indptr[static_cast<size_t>(i + 1)] = found;
  }
  for (i64 i = 0; i < n; ++i) out.indptr[static_cast<size_t>(i + 1)] += out.indptr[static_cast<size_t>(i)];
  out.indices.resize(static_cast<size_t>(out.indptr.back()));
#pragma omp parallel for schedule(static) num_threads(team)
  for (i64 i = 0; i < n; ++i) {
    i64 k = out.indptr[static_cast<size_t>(i)];
    for (i64 t = 0; t < trees; ++t) {
      const i64 column = codes[static_cast<size_t>(i * trees + t)];
      if (column >= 0) out.indices[static_cast<size_t>(k++)] = column;
    }
  }
  return out;
}

namespace {

// Per-tree codes of membership rows (rows x trees, row-major): the rank of a row's column in
// its tree's block, or `missing` where the row has no entry in that tree. False when a row has
// two entries in one tree (then only the bucket walk counts its shared columns right).
bool tree_codes(const i64 *indptr, i64 rows, const i64 *indices, const std::vector<std::int32_t> &tree_of,
                const i64 *offsets, i64 trees, std::int32_t missing, std::vector<std::int32_t> &codes) {
  codes.assign(static_cast<size_t>(rows * trees), missing);
  for (i64 i = 0; i < rows; ++i) {
    std::int32_t *row = codes.data() + i * trees;
    for (i64 k = indptr[i]; k < indptr[i + 1]; ++k) {
      const i64 c = indices[k], t = tree_of[static_cast<size_t>(c)];
      if (row[t] != missing) return false;
      row[t] = static_cast<std::int32_t>(c - offsets[t]);
    }
  }
  return true;
}

// The bucket walk: each row of a counts its matches by walking the rows of b that hold each
// of its columns. Work: the matching pairs.
void comembership_buckets(const i64 *a_indptr, i64 n, const i64 *a_indices, const i64 *b_indptr, i64 m,
                          const i64 *b_indices, i64 n_columns, double n_trees, float *out, int n_threads) {
  const i64 b_nnz = b_indptr[m];
  // The rows of b bucketed by column (a counting sort), each bucket in ascending row order.
  require_allocatable(checked_add(n_columns, 1, "co-membership buckets"), sizeof(i64), "co-membership buckets");
  std::vector<i64> start(static_cast<size_t>(n_columns + 1), 0);
  for (i64 k = 0; k < b_nnz; ++k) ++start[static_cast<size_t>(b_indices[k] + 1)];
  for (i64 c = 0; c < n_columns; ++c) start[static_cast<size_t>(c + 1)] += start[static_cast<size_t>(c)];
  std::vector<i64> rows(static_cast<size_t>(b_nnz));
  {
    std::vector<i64> fill(start.begin(), start.end() - 1);
    for (i64 j = 0; j < m; ++j)
      for (i64 k = b_indptr[j]; k < b_indptr[j + 1]; ++k)
        rows[static_cast<size_t>(fill[static_cast<size_t>(b_indices[k])]++)] = j;
  }
  const double work = static_cast<double>(n) * static_cast<double>(m) + static_cast<double>(a_indptr[n]) * 8.0;
  const int team = team_size(n_threads, n, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<std::int32_t> count;
    // Every thread must reach the loop (a thread that skipped it would hang the others), so
    // a failed allocation only marks this thread's rows as skipped.
    const bool ready = error.run([&] { count.resize(static_cast<size_t>(m)); });
#pragma omp for schedule(dynamic, 16)
    for (i64 i = 0; i < n; ++i) {
      if (!ready || error.failed()) continue;
      if (i % 16 == 0 && !error.run([&] { stop.poll(); })) continue;
      std::fill(count.begin(), count.end(), 0);
      for (i64 k = a_indptr[i]; k < a_indptr[i + 1]; ++k) {
        const i64 c = a_indices[k];
        for (i64 r = start[static_cast<size_t>(c)]; r < start[static_cast<size_t>(c + 1)]; ++r)
          ++count[static_cast<size_t>(rows[static_cast<size_t>(r)])];
      }
      float *row = out + i * m;
      for (i64 j = 0; j < m; ++j) row[j] = static_cast<float>(static_cast<double>(count[static_cast<size_t>(j)]) / n_trees);
    }
  }
  error.rethrow();
}

}  // namespace

void comembership(const i64 *a_indptr, i64 n, const i64 *a_indices, const i64 *b_indptr, i64 m,
                  const i64 *b_indices, i64 n_columns, double n_trees, float *out, int n_threads,
                  const i64 *offsets, i64 trees) {
  require(n_trees > 0.0, "the number of trees must be positive");
  team_size(n_threads, 1, 0.0);  // checks the count whichever route runs
  if (offsets == nullptr || n == 0 || m == 0)
    return comembership_buckets(a_indptr, n, a_indices, b_indptr, m, b_indices, n_columns, n_trees, out, n_threads);
  require(trees >= 1, "offsets need at least one tree");
  require(offsets[0] == 0 && offsets[trees] == n_columns, "offsets must run from 0 to the number of columns");
  for (i64 t = 0; t < trees; ++t) require(offsets[t + 1] >= offsets[t], "offsets must not decrease");
  require(trees <= std::numeric_limits<std::int32_t>::max(), "too many trees");
  require_allocatable(checked_mul(checked_add(n, m, "co-membership codes"), trees, "co-membership codes"),
                      sizeof(std::int32_t), "co-membership codes");
  // Matching pairs, which the bucket walk visits one by one, against the trees that the
  // leaf-code comparison runs through for every pair of rows (many lanes per instruction).
  std::vector<i64> in_a(static_cast<size_t>(n_columns), 0), in_b(static_cast<size_t>(n_columns), 0);
  for (i64 k = 0; k < a_indptr[n]; ++k) ++in_a[static_cast<size_t>(a_indices[k])];
  for (i64 k = 0; k < b_indptr[m]; ++k) ++in_b[static_cast<size_t>(b_indices[k])];
  double pairs = 0.0;
  for (i64 c = 0; c < n_columns; ++c)
    pairs += static_cast<double>(in_a[static_cast<size_t>(c)]) * static_cast<double>(in_b[static_cast<size_t>(c)]);
  const double compares = static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(trees);
  if (pairs * kPairCost < compares)
    return comembership_buckets(a_indptr, n, a_indices, b_indptr, m, b_indices, n_columns, n_trees, out, n_threads);
  std::vector<std::int32_t> tree_of(static_cast<size_t>(n_columns));
  for (i64 t = 0; t < trees; ++t)
    std::fill(tree_of.begin() + offsets[t], tree_of.begin() + offsets[t + 1], static_cast<std::int32_t>(t));
  // Different markers for a missing entry in a and in b: two missing entries share nothing.
  std::vector<std::int32_t> codes_a, codes_b;
  if (!tree_codes(a_indptr, n, a_indices, tree_of, offsets, trees, -1, codes_a) ||
      !tree_codes(b_indptr, m, b_indices, tree_of, offsets, trees, -2, codes_b))
    return comembership_buckets(a_indptr, n, a_indices, b_indptr, m, b_indices, n_columns, n_trees, out, n_threads);
  kernels::leaf_shares(codes_a.data(), n, codes_b.data(), m, trees, n_trees, out, n_threads);
}

}  // namespace quorlin::fusekernel
