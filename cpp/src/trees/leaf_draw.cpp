#include "quorlin/trees/leaf_draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/counter_rng.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::trees {
namespace {

using i32 = std::int32_t;

// Drawn rows one task writes: a few microseconds of work per row at most, so that a block is
// worth its scheduling and many blocks share the rows among the threads.
constexpr i64 kDrawBlock = 512;

// The real rows of every tree grouped by leaf: tree t's rows in leaf order at
// order[t * n_rows ...], and for real row r the block [begin, end) of that list holding the
// rows of r's leaf at begin[t * n_rows + r], end[t * n_rows + r].
struct LeafBlocks {
  std::vector<i32> order, begin, end;
};

LeafBlocks group_by_leaf(const i64 *leaves, i64 n_rows, i64 n_trees, int n_threads) {
  const i64 cells = checked_mul(n_rows, n_trees, "leaf table");
  require_allocatable(checked_mul(cells, 3, "leaf table"), sizeof(i32), "leaf table");
  LeafBlocks g;
  g.order.resize(static_cast<size_t>(cells));
  g.begin.resize(static_cast<size_t>(cells));
  g.end.resize(static_cast<size_t>(cells));
  const double work = static_cast<double>(cells) * (std::log2(static_cast<double>(n_rows) + 1.0) + 4.0) * 4.0;
  const int team = team_size(n_threads, n_trees, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<std::pair<i64, i32>> keyed;
#pragma omp for schedule(dynamic, 1)
    for (i64 t = 0; t < n_trees; ++t)
      error.run([&] {
        stop.poll();
        keyed.resize(static_cast<size_t>(n_rows));
        for (i64 r = 0; r < n_rows; ++r) keyed[static_cast<size_t>(r)] = {leaves[r * n_trees + t], static_cast<i32>(r)};
        std::sort(keyed.begin(), keyed.end());  // (leaf, row): the same order on every thread
        i32 *order = g.order.data() + t * n_rows;
        i32 *begin = g.begin.data() + t * n_rows;
        i32 *end = g.end.data() + t * n_rows;
        for (i64 k = 0; k < n_rows; ++k) order[k] = keyed[static_cast<size_t>(k)].second;
        for (i64 b = 0; b < n_rows;) {
          i64 e = b + 1;
          while (e < n_rows && keyed[static_cast<size_t>(e)].first == keyed[static_cast<size_t>(b)].first) ++e;
          for (i64 k = b; k < e; ++k) {
            begin[order[k]] = static_cast<i32>(b);
            end[order[k]] = static_cast<i32>(e);
          }
          b = e;
        }
      });
  }
  error.rethrow();
  return g;
}

}  // namespace

void draw_from_leaves(const double *x, i64 n_rows, i64 n_cols, const i64 *leaves, i64 n_trees, i64 n_draws,
                      std::uint64_t seed, double *out, int n_threads) {
  require(n_rows >= 0 && n_cols >= 0 && n_trees >= 0, "the real rows and their leaves cannot have negative sizes");
  require(n_draws >= 0, "n_draws must not be negative, got " + std::to_string(n_draws));
  team_size(n_threads, 1, 0.0);  // checks the thread count even when there is nothing to draw
  const i64 values = checked_mul(n_draws, n_cols, "drawn rows");
  if (n_draws == 0) return;
  require(n_rows > 0, "cannot draw rows from the leaves of no real rows");
  require(n_trees > 0, "cannot draw rows from a forest without trees");
  require(n_rows <= std::numeric_limits<i32>::max(), "too many real rows to draw from");
  const i64 cells = checked_mul(n_rows, n_trees, "leaf table");
  for (i64 c = 0; c < cells; ++c)
    if (leaves[c] < 0)
      throw std::invalid_argument("leaves must not be negative, got " + std::to_string(leaves[c]) + " (row " +
                                  std::to_string(c / n_trees) + ", tree " + std::to_string(c % n_trees) + ")");
  const LeafBlocks g = group_by_leaf(leaves, n_rows, n_trees, n_threads);

  const i64 blocks = (n_draws + kDrawBlock - 1) / kDrawBlock;
  const int team = team_size(n_threads, blocks, static_cast<double>(values) * 6.0 + static_cast<double>(n_draws) * 20.0);
  const auto trees = static_cast<std::uint64_t>(n_trees), rows = static_cast<std::uint64_t>(n_rows);
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 b = 0; b < blocks; ++b)
    error.run([&] {
      stop.poll();
      const i64 r1 = std::min(n_draws, (b + 1) * kDrawBlock);
      for (i64 i = b * kDrawBlock; i < r1; ++i) {
        ItemStream stream(seed, static_cast<std::uint64_t>(i));
        const i64 t = static_cast<i64>(stream.below(trees));
        const i64 cell = t * n_rows + static_cast<i64>(stream.below(rows));
        const i32 *order = g.order.data() + t * n_rows;
        const i64 first = g.begin[static_cast<size_t>(cell)];
        const auto size = static_cast<std::uint64_t>(g.end[static_cast<size_t>(cell)] - first);
        double *row = out + i * n_cols;
        for (i64 j = 0; j < n_cols; ++j) {
          const i64 source = order[first + static_cast<i64>(stream.below(size))];
          row[j] = x[source * n_cols + j];
        }
      }
    });
  error.rethrow();
}

}  // namespace quorlin::trees
