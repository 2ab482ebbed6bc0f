// Tree co-membership of the fused-kernel models: rows are coded by the (tree, leaf) cells
// they reach, over a vocabulary of the leaves that the fitting rows reached, and two rows are
// similar in proportion to the trees in which they share a cell.
#pragma once
#include <cstdint>
#include <vector>

namespace quorlin::fusekernel {

// Per-tree vocabulary of a leaf-id matrix (n x trees, row-major): tree t owns the sorted
// distinct ids values[offsets[t] .. offsets[t + 1]).
struct LeafVocabulary {
  std::vector<std::int64_t> values;
  std::vector<std::int64_t> offsets;  // trees + 1 entries, offsets[0] = 0
};
LeafVocabulary leaf_vocabulary(const std::int64_t *leaves, std::int64_t n, std::int64_t trees, int n_threads);

// Membership code of a leaf-id matrix against a vocabulary, as compressed rows: row i holds,
// in tree order, the global column offsets[t] + rank of its leaf id in tree t for every tree
// whose id is in the vocabulary (a tree whose id is not gives no entry).
struct MembershipRows {
  std::vector<std::int64_t> indptr;   // n + 1 entries
  std::vector<std::int64_t> indices;  // column of each entry
};
MembershipRows leaf_membership(const std::int64_t *leaves, std::int64_t n, std::int64_t trees,
                               const std::int64_t *values, std::int64_t n_values, const std::int64_t *offsets,
                               int n_threads);

// Dense co-membership block of two membership codes (compressed rows over n_columns columns):
// out[i * m + j] = (entries that row i of a and row j of b share) / n_trees, as float32.
// Two routes give the same counts. The bucket walk: the rows of b are bucketed by column once;
// each row of a counts its matches by walking the buckets of its own columns, so the work is
// the number of matching pairs. With the vocabulary's `offsets` (trees + 1 entries: tree t owns
// the columns offsets[t] .. offsets[t + 1]), rows holding at most one entry per tree can also be
// compared as per-tree leaf codes, many trees per vector instruction (the leaf-proximity
// kernel); that route is taken when the matching pairs are many. Runs on at most n_threads
// threads; the result does not depend on their number.
void comembership(const std::int64_t *a_indptr, std::int64_t n, const std::int64_t *a_indices,
                  const std::int64_t *b_indptr, std::int64_t m, const std::int64_t *b_indices,
                  std::int64_t n_columns, double n_trees, float *out, int n_threads,
                  const std::int64_t *offsets = nullptr, std::int64_t trees = 0);

// Checks a compressed-row code (indptr of rows + 1 entries from 0 to nnz, non-decreasing;
// every index within [0, n_columns)); `name` prefixes the message.
void check_membership(const std::int64_t *indptr, std::int64_t rows, const std::int64_t *indices, std::int64_t nnz,
                      std::int64_t n_columns, const char *name);

}  // namespace quorlin::fusekernel
