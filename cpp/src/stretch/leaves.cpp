/*
 * Kernels over tree ensembles whose per-tree data lie end to end in flat arrays, each tree's slice
 * marked by an offsets array. One maps raw leaf ids through per-tree lookup tables, one averages
 * the splits on the leaves' paths into a feature-by-feature matrix, and one adds up the linear
 * models of the leaves a row falls in. They share no state, and each checks its shapes and offsets
 * before it writes any output, since the loops then slice by them unchecked.
 */
#include "quorlin/stretch/leaves.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/numpy_sum.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::stretch {
namespace {

// offsets[0 .. parts] must start at 0, never decrease and end at `total`.
void check_offsets(const i64 *offsets, i64 parts, i64 total, const char *what) {
  // Tested first, since a negative count would make the last test read before the start of
  // offsets.
  require(parts >= 0, std::string(what) + ": the number of parts must not be negative");
  require(offsets[0] == 0, std::string(what) + " must start at 0");
  for (i64 t = 0; t < parts; ++t)
    require(offsets[t + 1] >= offsets[t], std::string(what) + " must not decrease");
  // Together with the order test this keeps every slice inside the indexed array. With no parts,
  // offsets[0] is also the end, so total must be 0.
  require(offsets[parts] == total, std::string(what) + " must end at the number of entries they index");
}

std::string leaf_message(i64 leaf, i64 row, i64 tree, i64 count) {
  return "leaf index " + std::to_string(leaf) + " of row " + std::to_string(row) + " in tree " +
         std::to_string(tree) + " lies outside the tree's " + std::to_string(count) + " leaves";
}

}  // namespace

// Writes an n by trees matrix from the first `trees` columns of raw. With offsets {0, 3, 5}, id 1
// in tree 1 reads table[4], while id 2 is past that tree's two entries and gives 0.
void route_leaves(const i64 *raw, i64 n, i64 cols, const i64 *table, i64 table_size, const i64 *offsets,
                  i64 trees, i64 *out, int n_threads) {
  require(n >= 0 && cols >= 0, "route_leaves: shapes must not be negative");
  require(trees <= cols, "route_leaves: the leaf prediction has " + std::to_string(cols) +
                             " columns, fewer than the " + std::to_string(trees) + " trees asked for");
  check_offsets(offsets, trees, table_size, "route_leaves: offsets");
  checked_mul(n, cols, "route_leaves: leaf prediction");
  const int team = team_size(n_threads, n, static_cast<double>(n) * static_cast<double>(trees));
  // Plain loads and stores that cannot throw: no guard needed inside the region.
#pragma omp parallel for schedule(static) num_threads(team)
  for (i64 i = 0; i < n; ++i) {
    const i64 *row = raw + i * cols;
    i64 *dst = out + i * trees;
    for (i64 t = 0; t < trees; ++t) {
      const i64 id = row[t], lo = offsets[t], size = offsets[t + 1] - lo;
      // The range test guards the read, so an id outside its tree cannot pick up another tree's
      // entry.
      const i64 seq = (id >= 0 && id < size) ? table[lo + id] : -1;
      dst[t] = seq >= 0 ? seq : 0;
    }
  }
}

// Trees slice the leaves and leaves slice the steps, so two offset arrays are chained. Every leaf
// adds to G in proportion to its cover, and the sum is divided by the cover of all trees together.
// 'A' and 'M' fill the diagonal only, per step; 'B' and 'C' fill every pair of features that share
// a path.
void operator_matrix(char construction, i64 d, const i64 *tree_offsets, i64 trees, const double *cover,
                     const double *value, const i64 *path_offsets, i64 leaves, const i64 *step_feature,
                     const double *step_gain, i64 steps, double *G) {
  require(construction == 'A' || construction == 'B' || construction == 'C' || construction == 'M',
          std::string("Unknown construction: ") + construction);
  require(d >= 0, "operator_matrix: the number of features must not be negative");
  check_offsets(tree_offsets, trees, leaves, "operator_matrix: tree offsets");
  check_offsets(path_offsets, leaves, steps, "operator_matrix: path offsets");
  const i64 cells = checked_mul(d, d, "operator_matrix: G");
  // Features become indices into G below, so all are checked before G is touched.
  for (i64 s = 0; s < steps; ++s)
    require(step_feature[s] >= 0 && step_feature[s] < d,
            "operator_matrix: split feature " + std::to_string(step_feature[s]) + " lies outside the model's " +
                std::to_string(d) + " features");
  std::fill(G, G + cells, 0.0);
  double weight = 0.0;
  std::vector<i64> on_path;
  for (i64 t = 0; t < trees; ++t) {
    const i64 first = tree_offsets[t], last = tree_offsets[t + 1];
    double mean = 0.0;
    // Only 'C' needs the tree's cover-weighted mean value; a tree without cover takes 0 instead of
    // dividing by zero.
    if (construction == 'C') {
      double tc = 0.0, tv = 0.0;
      for (i64 l = first; l < last; ++l) {
        tc += cover[l];
        tv += cover[l] * value[l];
      }
      mean = tc > 0.0 ? tv / tc : 0.0;
    }
    for (i64 l = first; l < last; ++l) {
      const double w = cover[l];
      const i64 s0 = path_offsets[l], s1 = path_offsets[l + 1];
      if (construction == 'A' || construction == 'M') {
        for (i64 s = s0; s < s1; ++s) {
          const i64 j = step_feature[s];
          // Repeated splits add up here: a path over features 2, 0, 2 with cover 3 adds 6 to G[2,
          // 2] under 'M'.
          G[j * d + j] += w * (construction == 'A' ? step_gain[s] : 1.0);
        }
      } else {
        // A feature split on several times along the path counts once.
        on_path.assign(step_feature + s0, step_feature + s1);
        std::sort(on_path.begin(), on_path.end());
        on_path.erase(std::unique(on_path.begin(), on_path.end()), on_path.end());
        double scale = 1.0;
        if (construction == 'C') {
          const double dev = value[l] - mean;
          scale = dev * dev;
        }
        const double add = w * scale;
        // Both orders of each pair are visited, which keeps G symmetric. The path 2, 0, 2 with
        // cover 3 adds 3 once to each of (0,0), (0,2), (2,0) and (2,2) under 'B'.
        for (i64 a : on_path)
          for (i64 b : on_path) G[a * d + b] += add;
      }
      weight += w;
    }
  }
  if (weight > 0.0)
    for (i64 c = 0; c < cells; ++c) G[c] /= weight;
}

// Row i's leaf in tree t is regions[i * trees + t], counted within the tree. With leaf_offsets {0,
// 4, 7}, leaf 2 of tree 1 is row 6 of slopes. A null contributions is allowed: the sums then go to
// a per-thread buffer.
void decompose_rows(const double *X, i64 n, i64 d, const i64 *regions, i64 trees, const i64 *leaf_offsets,
                    const double *slopes, const double *intercepts, i64 leaves, double bias, double *intercept,
                    double *contributions, double *prediction, int n_threads) {
  require(n >= 0 && d >= 0 && trees >= 0, "decompose_rows: shapes must not be negative");
  check_offsets(leaf_offsets, trees, leaves, "decompose_rows: leaf offsets");
  checked_mul(n, d, "decompose_rows: rows");
  checked_mul(leaves, d, "decompose_rows: slopes");
  const double work = static_cast<double>(n) * static_cast<double>(trees) * static_cast<double>(d + 1);
  const int team = team_size(n_threads, n, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<double> local;
    // The allocation can throw, and an exception must not leave an OpenMP region, so it is caught
    // here and remembered per thread.
    const bool ready = error.run([&] { local.resize(static_cast<size_t>(d)); });
#pragma omp for schedule(static)
    for (i64 i = 0; i < n; ++i) {
      // Every thread of the team has to enter the loop, so one without its buffer skips its rows
      // rather than the loop.
      if (!ready) continue;
      error.run([&] {
        if (i % 1024 == 0) stop.poll();
        const double *x = X + i * d;
        double *c = contributions ? contributions + i * d : local.data();
        // The buffer is reused from row to row and the sums below accumulate, so it must start at
        // zero.
        std::fill(c, c + d, 0.0);
        double icpt = bias;
        for (i64 t = 0; t < trees; ++t) {
          const i64 k = regions[i * trees + t], count = leaf_offsets[t + 1] - leaf_offsets[t];
          if (k < 0 || k >= count) throw std::invalid_argument("decompose_rows: " + leaf_message(k, i, t, count));
          const i64 l = leaf_offsets[t] + k;
          icpt += intercepts[l];
          const double *s = slopes + l * d;
          for (i64 j = 0; j < d; ++j) c[j] += s[j] * x[j];
        }
        intercept[i] = icpt;
        // Summed as NumPy sums a row, so that intercept + contributions.sum(axis=1) is the
        // prediction to the last bit.
        prediction[i] = icpt + numpy_sum(c, d);
      });
    }
  }
  // Raised only after the region has ended; other rows' outputs may already be written by then.
  error.rethrow();
}

}  // namespace quorlin::stretch
