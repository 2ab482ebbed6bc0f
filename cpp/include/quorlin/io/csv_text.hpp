// Rows of a table as comma-separated text, field for field as the data-frame library's CSV
// writer gives them with its defaults (no row labels, a missing value as an empty field,
// minimal quoting): floats in their shortest exact decimal form, in positional notation
// from 1e-4 up to a bound of their type and in scientific notation beyond; integers in
// decimal; booleans as True and False; texts as they are, quoted (with their quotes
// doubled) when they hold a comma, a double quote or a line break.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"

namespace quorlin::io {

enum CsvKind : int { kFloat64 = 0, kFloat32 = 1, kInt64 = 2, kUInt64 = 3, kBool = 4, kText = 5 };

// One column of n values. A float is missing where it is NaN, any value where `missing` (when
// given) is nonzero. A text column's values are int64 codes into its entries (-1 missing):
// entry e is the UTF-8 bytes [offsets[e], offsets[e + 1]).
struct CsvColumn {
  int kind = kFloat64;
  const void *values = nullptr;
  const std::uint8_t *missing = nullptr;
  const std::int64_t *offsets = nullptr;
  const char *bytes = nullptr;
  i64 n_entries = 0;
};

struct CsvDialect {
  std::string line_end = "\n";
  // Whether a text holding a carriage return is quoted (it is when the line end holds one).
  bool quote_carriage_return = false;
  // Whether the one field of a row of a one-column table is written as "" when it is empty.
  bool quote_lone_empty = true;
};

// The lines of rows [begin, end) of columns of n rows, each ended by the dialect's line end.
// Checks the columns (kinds, entry offsets, codes) and throws std::invalid_argument on a fault.
// Runs on at most n_threads threads; the text does not depend on their number.
Buffer<std::uint8_t> csv_rows(const std::vector<CsvColumn> &columns, i64 n, i64 begin, i64 end,
                                   const CsvDialect &dialect, int n_threads);

}  // namespace quorlin::io
