// One 64-bit digest per table row, from one 64-bit key per cell: the rows a model was fitted
// on are recorded, and compared with the rows of a split, as these digests.
#pragma once
#include <cstdint>

#include "quorlin/common.hpp"

namespace quorlin::rows {

// keys: n x p row-major cell keys; out: n digests. Two rows get the same digest when their
// keys are equal in the same order; the column position is part of the digest, so two rows
// holding the same keys in other columns differ.
void row_digests(const std::uint64_t *keys, i64 n, i64 p, std::uint64_t *out);

}  // namespace quorlin::rows
