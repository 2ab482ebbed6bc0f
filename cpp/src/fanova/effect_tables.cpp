#define EIGEN_DONT_PARALLELIZE
#include "quorlin/fanova/effect_tables.hpp"

#include <Eigen/Core>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::fanova {
namespace {

// The fibres along one axis: fibre q starts at (q / inner) * len * inner + q % inner and
// steps by inner; it belongs to cell q of the marginal table of that axis.
struct Fibres {
  i64 len = 1, inner = 1, count = 1;
  Fibres(const TableShape &shape, int axis) {
    len = shape.dims[static_cast<size_t>(axis)];
    for (size_t j = static_cast<size_t>(axis) + 1; j < shape.dims.size(); ++j) inner *= shape.dims[j];
    count = shape.cells_without(axis);
  }
  i64 start(i64 q) const { return (q / inner) * len * inner + q % inner; }
};

double fibre_mean(const double *mat, const double *weights, i64 start, i64 len, i64 stride) {
  if (weights != nullptr) {
    double sw = 0.0, swx = 0.0;
    for (i64 k = 0; k < len; ++k) {
      const double w = weights[start + k * stride];
      sw += w;
      swx += w * mat[start + k * stride];
    }
    if (sw > 0.0) return swx / sw;
  }
  double sx = 0.0;
  for (i64 k = 0; k < len; ++k) sx += mat[start + k * stride];
  return sx / static_cast<double>(len);
}

// The sweeps of a weighted two-way table are block coordinate descent on the weighted least
// squares of mat[i][j] - a[i] - b[j]; where the weights follow a diagonal (two features that
// move together) they need many thousands of sweeps. This solves for their fixed point at
// once: every fibre's mean (weighted, or plain where its weights add up to 0) of
// mat - a - b is 0. `a` lands in the marginal of axis 1 (one cell per row), `b` in that of
// axis 0.
void solve_two_way(double *mat, const TableShape &shape, const double *weights, double *marginal0,
                   double *marginal1) {
  const i64 n1 = shape.dims[0], n2 = shape.dims[1];
  const i64 n = checked_add(n1, n2, "a two-way table");
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n);
  auto at = [&](i64 i, i64 j) { return i * n2 + j; };
  for (i64 i = 0; i < n1; ++i) {
    double total = 0.0;
    for (i64 j = 0; j < n2; ++j) total += weights[at(i, j)];
    const bool plain = !(total > 0.0);
    const double sum = plain ? static_cast<double>(n2) : total;
    for (i64 j = 0; j < n2; ++j) {
      const double w = (plain ? 1.0 : weights[at(i, j)]) / sum;
      A(i, i) += w;
      A(i, n1 + j) += w;
      rhs(i) += w * mat[at(i, j)];
    }
  }
  for (i64 j = 0; j < n2; ++j) {
    double total = 0.0;
    for (i64 i = 0; i < n1; ++i) total += weights[at(i, j)];
    const bool plain = !(total > 0.0);
    const double sum = plain ? static_cast<double>(n1) : total;
    for (i64 i = 0; i < n1; ++i) {
      const double w = (plain ? 1.0 : weights[at(i, j)]) / sum;
      A(n1 + j, i) += w;
      A(n1 + j, n1 + j) += w;
      rhs(n1 + j) += w * mat[at(i, j)];
    }
  }
  // The levels of a and b trade off (a + c, b - c): the smallest solution is taken.
  const Eigen::VectorXd x = A.completeOrthogonalDecomposition().solve(rhs);
  if (!x.allFinite()) return;
  for (i64 i = 0; i < n1; ++i) {
    marginal1[i] += x(i);
    for (i64 j = 0; j < n2; ++j) mat[at(i, j)] -= x(i) + x(n1 + j);
  }
  for (i64 j = 0; j < n2; ++j) marginal0[j] += x(n1 + j);
}

void check_shape(const TableShape &shape) {
  for (i64 d : shape.dims) require(d >= 1, "a table needs at least one cell along every axis");
  shape.cells();
}

}  // namespace

i64 TableShape::cells() const {
  i64 n = 1;
  for (i64 d : dims) n = checked_mul(n, d, "a table");
  return n;
}

i64 TableShape::cells_without(int axis) const {
  i64 n = 1;
  for (size_t j = 0; j < dims.size(); ++j)
    if (static_cast<int>(j) != axis) n = checked_mul(n, dims[j], "a table");
  return n;
}

double fibre_impurity(const double *mat, const TableShape &shape, const double *weights, int n_threads) {
  team_size(n_threads, 1, 0.0);
  check_shape(shape);
  double best = -std::numeric_limits<double>::infinity();
  const double work = 4.0 * static_cast<double>(shape.cells());
  for (int axis = 0; axis < static_cast<int>(shape.dims.size()); ++axis) {
    const Fibres fibres(shape, axis);
    double largest = 0.0;
    bool missing = false;
    const int threads = team_size(n_threads, fibres.count, work);
#pragma omp parallel for schedule(static) num_threads(threads) reduction(max : largest) reduction(|| : missing)
    for (i64 q = 0; q < fibres.count; ++q) {
      const double m = fibre_mean(mat, weights, fibres.start(q), fibres.len, fibres.inner);
      if (std::isnan(m))
        missing = true;
      else
        largest = std::max(largest, std::fabs(m));
    }
    // A missing mean makes the axis's largest mean missing too: the axis does not count.
    if (!missing && largest > best) best = largest;
  }
  return best;
}

void purify_sweep(double *mat, const TableShape &shape, double *const *marginals, const double *weights,
                  int n_threads) {
  team_size(n_threads, 1, 0.0);
  check_shape(shape);
  const double work = 4.0 * static_cast<double>(shape.cells());
  for (int axis = 0; axis < static_cast<int>(shape.dims.size()); ++axis) {
    const Fibres fibres(shape, axis);
    double *marginal = marginals[axis];
    const int threads = team_size(n_threads, fibres.count, work);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (i64 q = 0; q < fibres.count; ++q) {
      const i64 start = fibres.start(q);
      const double m = fibre_mean(mat, weights, start, fibres.len, fibres.inner);
      marginal[q] += m;
      for (i64 k = 0; k < fibres.len; ++k) mat[start + k * fibres.inner] -= m;
    }
  }
}

namespace {

i64 purify_watched(double *mat, const TableShape &shape, std::vector<std::vector<double>> &marginals,
                   const double *weights, double tolerance, i64 max_sweeps, int n_threads, Interruption &stop) {
  check_shape(shape);
  require(max_sweeps >= 1, "max_sweeps must be at least 1");
  marginals.assign(shape.dims.size(), {});
  std::vector<double *> pointers;
  for (int axis = 0; axis < static_cast<int>(shape.dims.size()); ++axis) {
    marginals[static_cast<size_t>(axis)].assign(static_cast<size_t>(shape.cells_without(axis)), 0.0);
    pointers.push_back(marginals[static_cast<size_t>(axis)].data());
  }
  // The dense solve stays small (at most 8 MB); larger tables are left to the sweeps. It
  // reaches rounding in one step whatever the table holds, so it runs on every table it can
  // take, pure or not: whether a table is purified then never hangs on how its impurity
  // compares with the tolerance.
  constexpr i64 kLargestSolve = 1024;
  if (weights != nullptr && shape.dims.size() == 2 && shape.dims[0] + shape.dims[1] <= kLargestSolve)
    solve_two_way(mat, shape, weights, pointers[0], pointers[1]);
  double impurity = fibre_impurity(mat, shape, weights, n_threads);
  i64 sweeps = 0;
  while (!(impurity < tolerance)) {
    if (sweeps == max_sweeps)
      throw std::runtime_error("the table did not purify to the tolerance " + std::to_string(tolerance) +
                               " within " + std::to_string(max_sweeps) + " sweeps");
    stop.poll();
    purify_sweep(mat, shape, pointers.data(), weights, n_threads);
    ++sweeps;
    const double after = fibre_impurity(mat, shape, weights, n_threads);
    if (!(after < impurity)) break;  // what is left is rounding: another sweep changes nothing
    impurity = after;
  }
  return sweeps;
}

}  // namespace

i64 purify_repeated(double *mat, const TableShape &shape, std::vector<std::vector<double>> &marginals,
                    const double *weights, double tolerance, i64 max_sweeps, int n_threads) {
  Interruption stop;
  return purify_watched(mat, shape, marginals, weights, tolerance, max_sweeps, n_threads, stop);
}

void purify_all(std::vector<PurifyJob> &jobs, double tolerance, i64 max_sweeps, int n_threads) {
  team_size(n_threads, 1, 0.0);
  double work = 0.0;
  for (const PurifyJob &job : jobs) work += 12.0 * static_cast<double>(job.shape.cells());
  Interruption stop;
  FirstError error;
  const int threads = team_size(n_threads, static_cast<i64>(jobs.size()), work);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 i = 0; i < static_cast<i64>(jobs.size()); ++i) {
    error.run([&] {
      PurifyJob &job = jobs[static_cast<size_t>(i)];
      purify_watched(job.mat, job.shape, job.marginals, job.weights, tolerance, max_sweeps, 1, stop);
    });
  }
  error.rethrow();
}

void check_lookup(const LookupTable &table, const Rows &rows) {
  require(rows.n_rows >= 0 && rows.n_cols >= 0, "negative sizes");
  const size_t d = table.fidx.size();
  require(d >= 1, "an effect table needs at least one feature");
  require(table.interior.size() == d && table.n_interior.size() == d && table.missing_cell.size() == d,
          "one edge array per feature is needed");
  i64 cells = 1;
  for (size_t j = 0; j < d; ++j) {
    const i64 f = table.fidx[j];
    require(f >= 0 && f < rows.n_cols, "feature index " + std::to_string(f) + " is outside the " +
                                           std::to_string(rows.n_cols) + " columns of X");
    const i64 m = table.n_interior[j];
    require(m >= 0, "an edge array needs at least two edges");
    const double *e = table.interior[j];
    for (i64 k = 0; k < m; ++k) require(!std::isnan(e[k]), "edges must not be missing");
    for (i64 k = 1; k < m; ++k) require(e[k - 1] <= e[k], "edges must ascend");
    cells = checked_mul(cells, m + 1 + (table.missing_cell[j] ? 1 : 0), "an effect table");
  }
  require(table.values != nullptr || cells == 0, "no values");
}

namespace {

double lookup_work(const LookupTable &table, i64 n_rows) {
  double per_row = 0.0;
  for (i64 m : table.n_interior) per_row += std::log2(static_cast<double>(m) + 2.0) + 3.0;
  return per_row * static_cast<double>(n_rows);
}

// Index, in C order, of the cell of the table that a row reads.
inline i64 cell_index(const LookupTable &table, const double *row, i64 col_stride) {
  i64 idx = 0;
  for (size_t j = 0; j < table.fidx.size(); ++j) {
    const double v = row[table.fidx[j] * col_stride];
    const double *e = table.interior[j];
    const i64 m = table.n_interior[j];
    const i64 missing = table.missing_cell[j] ? 1 : 0;
    i64 cell;
    if (std::isnan(v))
      cell = m + missing;
    else if (table.right_inclusive)
      cell = std::lower_bound(e, e + m, v) - e;
    else
      cell = std::upper_bound(e, e + m, v) - e;
    idx = idx * (m + 1 + missing) + cell;
  }
  return idx;
}

inline double cell_of(const LookupTable &table, const double *row, i64 col_stride) {
  return table.values[cell_index(table, row, col_stride)];
}

i64 table_cells(const LookupTable &table) {
  i64 cells = 1;
  for (size_t j = 0; j < table.fidx.size(); ++j)
    cells = checked_mul(cells, table.n_interior[j] + 1 + (table.missing_cell[j] ? 1 : 0), "an effect table");
  return cells;
}

}  // namespace

void lookup(const LookupTable &table, const Rows &rows, double *out, int n_threads) {
  team_size(n_threads, 1, 0.0);
  check_lookup(table, rows);
  const int threads = team_size(n_threads, rows.n_rows, lookup_work(table, rows.n_rows));
#pragma omp parallel for schedule(static) num_threads(threads)
  for (i64 r = 0; r < rows.n_rows; ++r) out[r] = cell_of(table, rows.x + r * rows.row_stride, rows.col_stride);
}

void cell_shares(const LookupTable &table, const Rows &rows, double *shares, i64 n_cells, int n_threads) {
  team_size(n_threads, 1, 0.0);
  check_lookup(table, rows);
  require(n_cells == table_cells(table), "the shares need one entry per cell of the table");
  std::vector<i64> cell(static_cast<size_t>(rows.n_rows));
  const int threads = team_size(n_threads, rows.n_rows, lookup_work(table, rows.n_rows));
#pragma omp parallel for schedule(static) num_threads(threads)
  for (i64 r = 0; r < rows.n_rows; ++r)
    cell[static_cast<size_t>(r)] = cell_index(table, rows.x + r * rows.row_stride, rows.col_stride);
  // Whole counts first, so that the shares do not depend on the order rows are added in.
  std::vector<i64> counts(static_cast<size_t>(n_cells), 0);
  for (i64 c : cell) ++counts[static_cast<size_t>(c)];
  for (i64 c = 0; c < n_cells; ++c)
    shares[c] = rows.n_rows > 0 ? static_cast<double>(counts[static_cast<size_t>(c)]) / static_cast<double>(rows.n_rows)
                                : 0.0;
}

void lookup_sum(const std::vector<LookupTable> &tables, const Rows &rows, double start, double *out,
                int n_threads) {
  team_size(n_threads, 1, 0.0);
  double work = 0.0;
  for (const LookupTable &table : tables) {
    check_lookup(table, rows);
    work += lookup_work(table, rows.n_rows);
  }
  const int threads = team_size(n_threads, rows.n_rows, work);
  // Each row adds its tables in their order, whatever the number of threads.
#pragma omp parallel for schedule(static) num_threads(threads)
  for (i64 r = 0; r < rows.n_rows; ++r) {
    const double *row = rows.x + r * rows.row_stride;
    double total = start;
    for (const LookupTable &table : tables) total += cell_of(table, row, rows.col_stride);
    out[r] = total;
  }
}

}  // namespace quorlin::fanova
