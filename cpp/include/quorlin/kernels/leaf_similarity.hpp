// Leaf co-occurrence of tree ensembles: for two sets of rows given by their leaf indices
// (one column per tree), how many trees put row a and row b into the same leaf.
// Forest proximities, leaf-kernel models and co-membership kernels all reduce to it.
#pragma once
#include <cstdint>

namespace quorlin::kernels {

// a: n x trees, b: m x trees (row-major int32 leaf indices). out: n x m counts.
void leaf_cooccurrence(const std::int32_t *a, std::int64_t n, const std::int32_t *b, std::int64_t m,
                       std::int64_t trees, std::int32_t *out);

// Same, written as the share of trees that put the two rows into different leaves
// (the Hamming distance of the two leaf vectors).
void leaf_hamming(const std::int32_t *a, std::int64_t n, const std::int32_t *b, std::int64_t m,
                  std::int64_t trees, double *out);

// Per row of a, the k rows of b sharing the most leaves, most first (ties: lower index
// first). idx_out and count_out are n x k. Memory beyond the output stays O(threads * m).
void leaf_cooccurrence_topk(const std::int32_t *a, std::int64_t n, const std::int32_t *b,
                            std::int64_t m, std::int64_t trees, std::int64_t k,
                            std::int64_t *idx_out, std::int32_t *count_out);

}  // namespace quorlin::kernels
