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

// The same digests built one column at a time from the columns' own buffers, without a table
// of keys: `digests_start` fills the n running digests of rows of p columns, then every column
// j = 0 .. p-1 is folded in, in that order, over any range of rows (`h` points at the first row
// of the range). The result equals row_digests over the columns' keys.
void digests_start(i64 p, std::uint64_t *h, i64 n);

// A view of n values, `stride` elements apart.
template <class T>
struct Column {
  const T *data = nullptr;
  i64 stride = 1;
};

// Numbers keyed by value: the key of an integer, a float or a bool is that of the same number
// as a double (-0.0 is 0.0); NaN, and rows whose `missing` entry is set (when given), key as
// missing.
template <class T>
void fold_numbers(std::uint64_t *h, i64 n, i64 j, Column<T> values, Column<bool> missing);

// Dates and time spans by their integer count (NaT, the smallest int64, keys as missing),
// tagged apart from numbers.
void fold_dates(std::uint64_t *h, i64 n, i64 j, Column<std::int64_t> values);

// Cells coded into a table of keys (the categories', or the unique values'): code -1 is
// missing; any other code must index the table.
template <class C>
void fold_codes(std::uint64_t *h, i64 n, i64 j, Column<C> codes, const std::uint64_t *table, i64 n_table);

// Cells keyed already.
void fold_keys(std::uint64_t *h, i64 n, i64 j, Column<std::uint64_t> keys);

}  // namespace quorlin::rows
