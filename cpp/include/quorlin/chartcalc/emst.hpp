#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace quorlin::chartcalc {

// Edges (i, j), i < j, of the Euclidean minimum spanning tree of n points in k
// dimensions (row-major coordinates), sorted by (i, j). Two points at distance
// zero are not adjacent, so equal points are only ever joined to other points;
// fewer than two distinct points give no edge. Ties between equal lengths are
// broken by the point indices, so the result is the same for any thread count (at most
// n_threads threads run).
std::vector<std::pair<std::int64_t, std::int64_t>> euclidean_mst(const double *points,
                                                                 std::int64_t n,
                                                                 std::int64_t k, int n_threads);

}  // namespace quorlin::chartcalc
