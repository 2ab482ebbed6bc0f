// Which rows of a table occur more than once: rows are grouped by their 64-bit digest
// (digest.hpp), and two rows whose digests meet are compared cell by cell, so that a digest
// shared by rows that differ never counts them.
#pragma once
#include <cstdint>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin::rows {

// One column as its buffer holds it. A float column's cells are equal when their values are
// (-0.0 and 0.0 alike) or both are NaN; any other column's when their bytes are (integers,
// booleans, time counts, codes). With `missing` (one byte a cell, nonzero = missing), two
// missing cells are equal whatever their values, a missing cell equals no present one.
struct ExactColumn {
  bool floating = false;
  int width = 8;  // bytes of a cell: 1, 2, 4 or 8 (a float: 4 or 8)
  const void *data = nullptr;
  i64 stride = 1;  // in cells
  const std::uint8_t *missing = nullptr;
  i64 missing_stride = 1;
};

// out[i] = 1 when another row of the n rows holds the same cells in every column, else 0.
// The answer does not depend on n_threads.
void duplicated_rows(const std::vector<ExactColumn> &columns, i64 n, std::uint8_t *out, int n_threads);

}  // namespace quorlin::rows
