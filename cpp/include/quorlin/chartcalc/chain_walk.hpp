#pragma once
#include <cstdint>
#include <vector>

namespace quorlin::chartcalc {

// Chains of segments walked from their free ends.
//
// `ends` holds the two end-point ids of each of m segments (2m entries, point
// ids in [0, p)); `degree[q]` is how often point q occurs among all ends. The
// free ends are the points of degree 1 in ascending id order; a free end's rank
// among them is its start index. Each free end not yet reached by an earlier
// walk is walked through points of degree 2 until a junction (degree > 2) or
// another free end, which then gets no walk of its own. A `degree` that does not count the
// ends is refused (std::invalid_argument): the walk relies on it to stop.
struct ChainWalk {
  std::vector<std::int64_t> start_index;  // start index of each walk, ascending
  std::vector<std::int64_t> offsets;      // walk w visits points[offsets[w] .. offsets[w + 1])
  std::vector<std::int64_t> points;       // visited point ids in walking order
};

ChainWalk walk_chains(const std::int64_t *ends, std::int64_t m, const std::int64_t *degree,
                      std::int64_t p);

}  // namespace quorlin::chartcalc
