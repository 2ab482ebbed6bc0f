// Work on functional-ANOVA value tables: purification (moving what a table owes to fewer
// of its axes into marginal tables) and lookup of table cells for rows of data.
#pragma once
#include <cstdint>
#include <vector>

namespace quorlin::fanova {

using i64 = std::int64_t;

// Shape of a row-major table; a table without axes has one cell.
struct TableShape {
  std::vector<i64> dims;
  i64 cells() const;
  // Number of cells with axis `axis` removed.
  i64 cells_without(int axis) const;
};

// Largest absolute fibre mean over all axes of `mat`, each axis measured on the unchanged
// table. A fibre's mean is weighted by `weights` (same shape as the table) when its weights
// add up to more than 0, else plain. An axis with a missing (NaN) mean does not count; a
// table without axes gives minus infinity.
double fibre_impurity(const double *mat, const TableShape &shape, const double *weights, int n_threads);

// One sweep: for each axis in turn, every fibre's mean (on the table as the earlier axes
// left it) is taken out of the fibre and added to marginal table `axis` at the fibre's
// position. marginals[axis] points to shape.cells_without(axis) values.
void purify_sweep(double *mat, const TableShape &shape, double *const *marginals, const double *weights,
                  int n_threads);

// Sweeps until the impurity is below `tolerance`. Stops as well when a sweep no longer
// lowers the impurity (rounding then decides what is left); throws std::runtime_error when
// `max_sweeps` sweeps still did not reach the tolerance while the impurity kept falling.
// A weighted two-way table small enough for a dense solve is first solved for its fixed
// point, which leaves rounding only, whatever its impurity was. Returns the number of sweeps.
i64 purify_repeated(double *mat, const TableShape &shape, std::vector<std::vector<double>> &marginals,
                    const double *weights, double tolerance, i64 max_sweeps, int n_threads);

// Several tables purified, one table per thread; each with its own cell weights, or with
// equal weights when `weights` is null.
struct PurifyJob {
  double *mat = nullptr;
  const double *weights = nullptr;
  TableShape shape;
  std::vector<std::vector<double>> marginals;
};
void purify_all(std::vector<PurifyJob> &jobs, double tolerance, i64 max_sweeps, int n_threads);

// A table to look rows up in: axis j reads column fidx[j] of the rows and has
// n_interior[j] + 1 cells between its interior edges interior[j][0..n_interior[j]), followed
// by the cell of a missing value where missing_cell[j] is set.
struct LookupTable {
  std::vector<i64> fidx;
  std::vector<const double *> interior;
  std::vector<i64> n_interior;
  std::vector<char> missing_cell;
  const double *values = nullptr;
  bool right_inclusive = false;
};

// Rows: x[r * row_stride + c * col_stride] for r < n_rows, c < n_cols.
struct Rows {
  const double *x = nullptr;
  i64 n_rows = 0, n_cols = 0, row_stride = 0, col_stride = 1;
};

// Checks a table against the rows (indices, ascending edges); throws std::invalid_argument.
void check_lookup(const LookupTable &table, const Rows &rows);

// out[r] = the cell of each row: along each axis, the number of interior edges <= x
// (right_inclusive false) or < x (true); a missing value takes the axis's missing cell, or,
// on an axis without one, the last cell.
void lookup(const LookupTable &table, const Rows &rows, double *out, int n_threads);

// shares[c] = the share of the rows that read cell c of the table (cells in C order, as
// lookup finds them; n_cells must be the table's number of cells); all 0 without rows.
void cell_shares(const LookupTable &table, const Rows &rows, double *shares, i64 n_cells, int n_threads);

// out[r] = start plus the cells of every table, added in the tables' order.
void lookup_sum(const std::vector<LookupTable> &tables, const Rows &rows, double start, double *out,
                int n_threads);

}  // namespace quorlin::fanova
