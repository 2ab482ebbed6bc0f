// Blade energies of row neighbourhoods: the lengths, parallelogram areas and parallelepiped
// volumes spanned by the (whitened) vectors of each row's nearest neighbours.
#pragma once
#include <cstdint>

#include "quorlin/common.hpp"

namespace quorlin::geometry {

// pool: n_pool x d float64 (the vectors neighbours are taken from); neighbours: n x k int64
// rows of the pool, per query row; triples: s x 3 int32 positions in 0..k-1 (the sampled
// neighbour triples, shared by all rows). out: n x 3 float64, per row
//   E1 = sum over the k neighbours of |v|,
//   E2 = sum over the pairs a < b of sqrt(max(det Gram(v_a, v_b), 0)),
//   E3 = scale * sum over the triples of sqrt(max(det Gram(v_a, v_b, v_c), 0)),
// all from one Gram matrix of the neighbourhood per row. Runs on at most n_threads threads;
// rows are independent, so the result does not depend on their number.
void blade_energies(const double *pool, i64 n_pool, i64 d, const i64 *neighbours, i64 n, i64 k,
                    const std::int32_t *triples, i64 s, double scale, double *out, int n_threads);

}  // namespace quorlin::geometry
