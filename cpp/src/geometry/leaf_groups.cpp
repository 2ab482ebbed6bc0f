/*
 * Works on matrices of leaf indices, one row per sample and one column per tree, in two ways. One
 * entry point summarises the table rows that fall in each leaf by count, centroid and variance;
 * the other gives every query row the summed weights of the training rows that share its leaf,
 * added over the trees. Both first renumber a tree's leaf indices densely through group_rows, so
 * storage depends on the leaves present and not on the size of the indices. Trees are processed in
 * parallel into separate slots.
 */
#include "quorlin/geometry/leaf_groups.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::geometry {
namespace {

using i32 = std::int32_t;

// The distinct leaf indices of one tree (ascending) and every row's position among them.
struct TreeLeaves {
  std::vector<i32> ids;
  std::vector<i64> code;
};

// Reads column t of the row-major leaf matrix. Leaves 7, 3, 7 give ids {3, 7} and code {1, 0, 1}.
TreeLeaves group_rows(const i32 *leaves, i64 n, i64 trees, i64 t) {
  TreeLeaves g;
  g.ids.resize(static_cast<std::size_t>(n));
  for (i64 i = 0; i < n; ++i) g.ids[static_cast<std::size_t>(i)] = leaves[i * trees + t];
  std::sort(g.ids.begin(), g.ids.end());
  // std::unique drops only adjacent duplicates, so the sort has to come first.
  g.ids.erase(std::unique(g.ids.begin(), g.ids.end()), g.ids.end());
  g.code.resize(static_cast<std::size_t>(n));
  // The search always lands on an exact match, since ids was built from these same values.
  for (i64 i = 0; i < n; ++i)
    g.code[static_cast<std::size_t>(i)] =
        std::lower_bound(g.ids.begin(), g.ids.end(), leaves[i * trees + t]) - g.ids.begin();
  return g;
}

// One entry per distinct leaf, in the ascending order of TreeLeaves::ids. The centroid holds d
// values per leaf, while the variance is a single number over all of the leaf's present cells,
// taken around their common mean and not column by column.
struct TreeCentroids {
  std::vector<i64> count;
  std::vector<double> centroid, variance;
};

// Means are taken over the present values only: one missing cell must not turn a leaf's centroid
// into NaN. A column with no present value in a leaf takes that column's mean over the table.
TreeCentroids tree_centroids(const float *x, i64 n, i64 d, const i32 *leaves, i64 trees, i64 t,
                             const std::vector<double> &column_mean) {
  const TreeLeaves g = group_rows(leaves, n, trees, t);
  const i64 u = static_cast<i64>(g.ids.size());
  TreeCentroids out;
  out.count.assign(static_cast<std::size_t>(u), 0);
  out.centroid.assign(static_cast<std::size_t>(checked_mul(u, d, "leaf centroids")), 0.0);
  out.variance.assign(static_cast<std::size_t>(u), 0.0);
  // The product u * d was already checked for overflow when the centroid was sized.
  std::vector<i64> present(static_cast<std::size_t>(u * d), 0);
  for (i64 i = 0; i < n; ++i) {
    const i64 c = g.code[static_cast<std::size_t>(i)];
    ++out.count[static_cast<std::size_t>(c)];
    // The centroid buffer holds plain sums during this pass; they are divided into means in place
    // further down.
    double *sum = out.centroid.data() + c * d;
    i64 *seen = present.data() + c * d;
    for (i64 j = 0; j < d; ++j) {
      const float v = x[i * d + j];
      if (std::isnan(v)) continue;
      sum[j] += static_cast<double>(v);
      ++seen[j];
    }
  }
  std::vector<double> grand(static_cast<std::size_t>(u), 0.0);  // mean of the present values of the leaf
  std::vector<i64> values(static_cast<std::size_t>(u), 0);
  for (i64 c = 0; c < u; ++c) {
    double *sum = out.centroid.data() + c * d;
    const i64 *seen = present.data() + c * d;
    double all = 0.0;
    i64 k = 0;
    // The leaf's overall mean needs the raw sums, so it is taken before the loop below overwrites
    // them with column means. For rows (1, 3) and (NaN, 5) the sums are 1 and 8 over 3 present
    // cells: the overall mean is 3 and the centroid (1, 4).
    for (i64 j = 0; j < d; ++j) {
      all += sum[j];
      k += seen[j];
    }
    grand[static_cast<std::size_t>(c)] = k > 0 ? all / static_cast<double>(k) : 0.0;
    values[static_cast<std::size_t>(c)] = k;
    for (i64 j = 0; j < d; ++j)
      sum[j] = seen[j] > 0 ? sum[j] / static_cast<double>(seen[j]) : column_mean[static_cast<std::size_t>(j)];
  }
  // Two passes (mean first, then squared deviations) keep the variance accurate when the values
  // lie far from zero.
  for (i64 i = 0; i < n; ++i) {
    const i64 c = g.code[static_cast<std::size_t>(i)];
    const double mean = grand[static_cast<std::size_t>(c)];
    double s = 0.0;
    for (i64 j = 0; j < d; ++j) {
      const float v = x[i * d + j];
      if (std::isnan(v)) continue;
      const double dev = static_cast<double>(v) - mean;
      s += dev * dev;
    }
    out.variance[static_cast<std::size_t>(c)] += s;
  }
  for (i64 c = 0; c < u; ++c) {
    const i64 k = values[static_cast<std::size_t>(c)];
    // Divides by the present cells, not the rows: in the example above (4 + 0 + 4) / 3, about
    // 2.67. A leaf with no present cell gets 0.
    out.variance[static_cast<std::size_t>(c)] = k > 0 ? out.variance[static_cast<std::size_t>(c)] / static_cast<double>(k) : 0.0;
  }
  return out;
}

// Mean of each column over its present values (0 for a column without any).
std::vector<double> present_column_means(const float *x, i64 n, i64 d) {
  std::vector<double> sum(static_cast<std::size_t>(d), 0.0);
  std::vector<i64> seen(static_cast<std::size_t>(d), 0);
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j < d; ++j) {
      const float v = x[i * d + j];
      if (std::isnan(v)) continue;
      sum[static_cast<std::size_t>(j)] += static_cast<double>(v);
      ++seen[static_cast<std::size_t>(j)];
    }
  for (i64 j = 0; j < d; ++j)
    sum[static_cast<std::size_t>(j)] = seen[static_cast<std::size_t>(j)] > 0 ? sum[static_cast<std::size_t>(j)] / static_cast<double>(seen[static_cast<std::size_t>(j)]) : 0.0;
  return sum;
}

// The overflow check covers the whole matrix, so index expressions such as i * trees + t stay in
// range for every row and tree.
void check_leaves(i64 n, i64 trees) {
  require(n >= 0, "leaf matrices cannot have a negative number of rows");
  require(trees >= 1, "leaf matrices need at least one tree (column)");
  checked_mul(n, trees, "leaf matrix");
}

}  // namespace

LeafCentroids leaf_centroids(const float *x, i64 n, i64 d, const i32 *leaves, i64 trees, int n_threads) {
  check_leaves(n, trees);
  require(d >= 0, "the table cannot have a negative number of columns");
  const double work = static_cast<double>(n) * static_cast<double>(trees) * (2.0 * static_cast<double>(d) + 20.0);
  const int team = team_size(n_threads, trees, work);
  std::vector<TreeCentroids> per_tree(static_cast<std::size_t>(trees));
  // Computed once before the parallel loop; the threads only read it.
  const std::vector<double> column_mean = present_column_means(x, n, d);
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 t = 0; t < trees; ++t)
    error.run([&] {
      stop.poll();
      per_tree[static_cast<std::size_t>(t)] = tree_centroids(x, n, d, leaves, trees, t, column_mean);
    });
  // Must come before the merge: a tree that failed leaves an empty slot, which would otherwise
  // pass for a tree without leaves.
  error.rethrow();

  LeafCentroids out;
  // Holds trees + 1 entries; the leaves of tree t lie from tree_offset[t] up to, not including,
  // tree_offset[t + 1]. Trees with 3 and 2 leaves give 0, 3, 5.
  out.tree_offset.assign(1, 0);
  for (const TreeCentroids &tree : per_tree)
    out.tree_offset.push_back(checked_add(out.tree_offset.back(), static_cast<i64>(tree.count.size()), "leaves"));
  const i64 total = out.tree_offset.back();
  out.count.reserve(static_cast<std::size_t>(total));
  out.variance.reserve(static_cast<std::size_t>(total));
  out.centroid.reserve(static_cast<std::size_t>(checked_mul(total, d, "leaf centroids")));
  for (TreeCentroids &tree : per_tree) {
    out.count.insert(out.count.end(), tree.count.begin(), tree.count.end());
    out.variance.insert(out.variance.end(), tree.variance.begin(), tree.variance.end());
    out.centroid.insert(out.centroid.end(), tree.centroid.begin(), tree.centroid.end());
    // Frees each tree's arrays once they are copied, so the merge does not hold two full copies to
    // the end.
    tree = TreeCentroids();
  }
  return out;
}

// Row q of out receives k sums: for every tree, the weight rows of the training rows in the same
// leaf as query row q. The two leaf matrices must have the same trees in the same columns.
void leaf_weighted_sums(const i32 *train, i64 n, const double *weights, i64 k, const i32 *query, i64 m, i64 trees,
                        double *out, int n_threads) {
  check_leaves(n, trees);
  check_leaves(m, trees);
  require(k >= 0, "the weights cannot have a negative number of columns");
  const i64 cells = checked_mul(m, k, "leaf sums");
  // The batches below only add to out, so it has to start at zero.
  std::fill(out, out + cells, 0.0);
  const double work = static_cast<double>(trees) * (static_cast<double>(n) * (static_cast<double>(k) + 20.0) +
                                                   static_cast<double>(m) * (static_cast<double>(k) + 10.0));
  const int team = team_size(n_threads, std::max(trees, (m + 255) / 256), work);
  // Trees are taken in batches: the tables of a batch are built side by side, then every query
  // row adds them in tree order.
  const i64 batch = std::max<i64>(team, 1);
  struct Table {
    std::vector<i32> ids;
    std::vector<double> sums;  // ids x k
  };
  // Slots are reused from batch to batch, which bounds memory by the team size and not by the
  // number of trees. With a batch of 4, ten trees run as 0..3, 4..7 and 8..9, and the last batch
  // fills only two slots.
  std::vector<Table> tables(static_cast<std::size_t>(batch));
  Interruption stop;
  FirstError error;
  for (i64 t0 = 0; t0 < trees && !error.failed(); t0 += batch) {
    const i64 t1 = std::min(trees, t0 + batch);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (i64 t = t0; t < t1; ++t) {
      error.run([&] {
        stop.poll();
        const TreeLeaves g = group_rows(train, n, trees, t);
        Table &table = tables[static_cast<std::size_t>(t - t0)];
        table.ids = g.ids;
        // assign also clears the sums left in this slot by the previous batch.
        table.sums.assign(static_cast<std::size_t>(checked_mul(static_cast<i64>(g.ids.size()), k, "leaf sums")), 0.0);
        for (i64 i = 0; i < n; ++i) {
          double *dst = table.sums.data() + g.code[static_cast<std::size_t>(i)] * k;
          const double *w = weights + i * k;
          for (i64 c = 0; c < k; ++c) dst[c] += w[c];
        }
      });
    }
    // After a failure some tables may be incomplete or belong to an earlier batch, so none are
    // added.
    if (error.failed()) break;
#pragma omp parallel for schedule(static) num_threads(team)
    // Each query row writes only its own k cells, so no locking is needed. Trees are added in
    // ascending order within and across batches, which keeps the rounding of the sums independent
    // of the team size.
    for (i64 q = 0; q < m; ++q) {
      double *dst = out + q * k;
      for (i64 t = t0; t < t1; ++t) {
        const Table &table = tables[static_cast<std::size_t>(t - t0)];
        const i32 leaf = query[q * trees + t];
        const auto at = std::lower_bound(table.ids.begin(), table.ids.end(), leaf);
        if (at == table.ids.end() || *at != leaf) continue;  // a leaf no training row reached
        const double *src = table.sums.data() + (at - table.ids.begin()) * k;
        for (i64 c = 0; c < k; ++c) dst[c] += src[c];
      }
    }
  }
  error.rethrow();
}

}  // namespace quorlin::geometry
