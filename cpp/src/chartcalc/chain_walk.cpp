/*
 * Traces chains of segments from free ends (points of degree 1) through points of degree 2, until
 * a branching point or another free end. An index of the segments at each point is built first and
 * drives the walk. Closed loops have no free end and yield no chain.
 */
#include "quorlin/chartcalc/chain_walk.hpp"

#include "quorlin/common.hpp"

namespace quorlin::chartcalc {

ChainWalk walk_chains(const std::int64_t *ends, std::int64_t m, const std::int64_t *degree,
                      std::int64_t p) {
  require(m >= 0 && p >= 0, "walk_chains: negative sizes");
  checked_mul(m, 2, "walk_chains: segments");
  for (std::int64_t e = 0; e < 2 * m; ++e)
    require(ends[e] >= 0 && ends[e] < p, "walk_chains: segment end id out of range");

  // Segments touching each point, in segment order (CSR).
  std::vector<std::int64_t> start(p + 1, 0);
  for (std::int64_t e = 0; e < 2 * m; ++e) ++start[ends[e] + 1];
  for (std::int64_t q = 0; q < p; ++q) {
    // start[q + 1] still holds q's own count here, before the running sum reaches it.
    require(degree[q] == start[q + 1], "walk_chains: degree must count the segment ends at each point");
    start[q + 1] += start[q];
  }
  std::vector<std::int64_t> fill(start.begin(), start.end() - 1), touching(2 * m);
  for (std::int64_t e = 0; e < 2 * m; ++e) touching[fill[ends[e]]++] = e / 2;

  std::vector<std::int64_t> rank(p, -1);
  std::int64_t n_free = 0;
  for (std::int64_t q = 0; q < p; ++q)
    if (degree[q] == 1) rank[q] = n_free++;

  std::vector<char> dropped(n_free, 0);
  ChainWalk out;
  out.offsets.push_back(0);
  for (std::int64_t q = 0; q < p; ++q) {
    if (rank[q] < 0 || dropped[rank[q]]) continue;
    // Stores the position among free ends, not the point id.
    out.start_index.push_back(rank[q]);
    std::int64_t point = q, came_by = -1;
    while (true) {
      // The first segment touching the point other than the one just followed.
      std::int64_t next_seg = -1;
      // Compares segments, not points, so parallel segments between two points stay distinct.
      for (std::int64_t t = start[point]; t < start[point + 1]; ++t)
        if (touching[t] != came_by) { next_seg = touching[t]; break; }
      if (next_seg < 0) break;
      const std::int64_t a = ends[2 * next_seg], b = ends[2 * next_seg + 1];
      const std::int64_t next = (a == point) ? b : a;
      out.points.push_back(next);
      if (degree[next] > 2) break;
      // Keeps the chain from being walked again backwards: segments 0-1 and 1-2 give start_index
      // {0}, points {1, 2}, offsets {0, 2}.
      if (degree[next] == 1) { dropped[rank[next]] = 1; break; }
      point = next;
      came_by = next_seg;
    }
    out.offsets.push_back(static_cast<std::int64_t>(out.points.size()));
  }
  return out;
}

}  // namespace quorlin::chartcalc
