// Leaf co-occurrence of tree ensembles: for two sets of rows given by their leaf indices
// (one column per tree), how many trees put row a and row b into the same leaf.
// Forest distances, leaf-kernel models and their neighbour tables all reduce to it.
#pragma once
#include <cstdint>

namespace quorlin::kernels {

// a: n x trees, b: m x trees (row-major int32 leaf indices). out: n x m, the share of trees
// that put the two rows into different leaves (the Hamming distance of the two leaf vectors).
// Runs on at most n_threads threads; the result does not depend on their number.
void leaf_hamming(const std::int32_t *a, std::int64_t n, const std::int32_t *b, std::int64_t m,
                  std::int64_t trees, double *out, int n_threads);

// Same comparison written as the share of trees that put the two rows into the same leaf
// (float32 n x m): the leaf proximity of random forests.
void leaf_proximity(const std::int32_t *a, std::int64_t n, const std::int32_t *b, std::int64_t m,
                    std::int64_t trees, float *out, int n_threads);

// The number of trees that put the two rows into the same leaf, divided by `denominator` in
// double precision and rounded once to float32 (leaf_proximity: denominator = trees).
void leaf_shares(const std::int32_t *a, std::int64_t n, const std::int32_t *b, std::int64_t m, std::int64_t trees,
                 double denominator, float *out, int n_threads);

// Per row of a, the min(k, m) rows of b that share the most leaves with it, most first and
// ties by the lower index of b (a total order, so the choice never depends on the threads).
// idx_out and count_out are n x min(k, m), row-major. Besides the output, the work keeps a few
// rows of counts per thread: memory O(n * k + threads * m), never the n x m matrix.
void leaf_cooccurrence_topk(const std::int32_t *a, std::int64_t n, const std::int32_t *b, std::int64_t m,
                            std::int64_t trees, std::int64_t k, std::int64_t *idx_out,
                            std::int32_t *count_out, int n_threads);

}  // namespace quorlin::kernels
