// Native kernels of the slicing core (quorlin.testsuite.utils.slicing_*) and of the
// batched PSI (quorlin.testsuite.utils.distance_utils).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <optional>

#include "numpy.hpp"
#include "quorlin/slicing/segments.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;
using qbind::In;
using qbind::to_numpy;
namespace slicing = quorlin::slicing;

namespace {

using Column = std::optional<In<double, 1>>;
using Order = std::optional<In<i64, 1>>;

// The targets of n rows; probability targets and the order by prediction are checked by the
// kernel itself (it reads every row of them).
slicing::Targets read_targets(const Column &y, const Column &pred, const Column &weight, bool log_loss,
                              const Order &by_pred, size_t n, const slicing::RankedRows *ranked = nullptr) {
  // Stays as constructed when no targets are given. Otherwise it is filled with pointers into the
  // arguments, which the callers must keep alive until their kernel is done.
  slicing::Targets t;
  require(y.has_value() == pred.has_value(), "y and pred must be given together");
  // Options that have no meaning without targets are refused rather than ignored, so a forgotten y
  // or pred does not pass as a request for plain grouping.
  if (!y) {
    require(!weight.has_value(), "weight needs y and pred");
    require(!log_loss && !by_pred.has_value(), "log_loss and by_pred need y and pred");
    require(ranked == nullptr, "ranked needs y and pred");
    return t;
  }
  // Both name an order by prediction, and two could disagree, so only one source is accepted.
  require(ranked == nullptr || !by_pred.has_value(), "give by_pred or ranked, not both");
  // Borrowed, not owned: the RankedRows object has to stay alive for the whole kernel call.
  t.prepared = ranked;
  // The kernels get one row count for everything, so each array must match the n taken from the
  // features or codes.
  require(y->shape(0) == n && pred->shape(0) == n, "y and pred need one value per row");
  t.y = y->data();
  t.pred = pred->data();
  if (weight) {
    require(weight->shape(0) == n, "weight needs one value per row");
    t.weight = weight->data();
  }
  t.with_log_loss = log_loss;
  if (by_pred) {
    require(by_pred->shape(0) == n, "by_pred needs one entry per row");
    t.by_pred = by_pred->data();
  }
  return t;
}

// The per-segment probability statistics that were made.
void add_probability_outputs(nb::dict &d, std::vector<double> &&log_loss, std::vector<double> &&auc,
                             const slicing::Targets &t) {
  // Guarded by the flags of the same Targets the kernel was given, so a key is present exactly
  // when its statistic was asked for, and a caller never gets an empty placeholder array.
  if (t.with_log_loss) {
    const size_t g = log_loss.size();
    d["log_loss"] = to_numpy(std::move(log_loss), {g});
  }
  if (t.ranked()) {
    const size_t g = auc.size();
    d["auc"] = to_numpy(std::move(auc), {g});
  }
}

// The flat segment layout as a dict of arrays; "codes" and "sums" only when they were made.
nb::dict as_dict(slicing::SegmentTable &&table, size_t p, size_t n, bool with_codes, const slicing::Targets &t) {
  const bool with_sums = t.on();
  nb::dict d;
  if (with_codes) d["codes"] = to_numpy(std::move(table.codes), {p, n});
  d["order"] = to_numpy(std::move(table.order), {p, n});
  // All lengths are read before the vectors are moved into arrays. sums is flat with 4 numbers per
  // segment, so 12 numbers mean 3 segments.
  const size_t total = table.starts.size(), n_off = table.offsets.size(), g = table.sums.size() / 4;
  d["starts"] = to_numpy(std::move(table.starts), {total});
  d["offsets"] = to_numpy(std::move(table.offsets), {n_off});
  if (with_sums) d["sums"] = to_numpy(std::move(table.sums), {g, 4});
  add_probability_outputs(d, std::move(table.log_loss), std::move(table.auc), t);
  return d;
}

// Feature rows may be strided (a transposed view of a row-major table): they are read in place.
template <class T>
using Rows = nb::ndarray<const T, nb::ndim<2>, nb::device::cpu>;

// Serves both float64 and int64 features. It checks the shapes and collects the targets with the
// lock held, bins without it, then turns the table into a dict. For the edges [0, 10], the values
// -1, 0 and 10 fall in bins 0, 1 and 2, since a value equal to an edge belongs to the bin above
// it.
template <class T>
nb::dict slice_columns(Rows<T> values, In<T, 1> edges, In<i64, 1> edge_offsets, Column y, Column pred,
                       Column weight, bool return_codes, bool log_loss, Order by_pred,
                       const slicing::RankedRows *ranked, int n_threads, bool missing_segment) {
  // Features are the first axis and rows the second, the reverse of the usual table layout.
  const size_t p = values.shape(0), n = values.shape(1);
  // The edges of all features lie in one flat array, and the extra entry closes the last feature.
  // Two features with 3 and 1 edges have offsets [0, 3, 4] and so 4 and 2 bins, before any missing
  // segment.
  require(edge_offsets.shape(0) == p + 1, "edge_offsets needs one entry per feature plus one");
  const slicing::Targets t = read_targets(y, pred, weight, log_loss, by_pred, n, ranked);
  // Strides are in elements. The transposed view of a row-major (n, p) table has strides 1 and p,
  // while p contiguous rows have n and 1.
  const slicing::FeatureRows<T> rows{values.data(), static_cast<i64>(p), static_cast<i64>(n),
                                     static_cast<i64>(values.stride(0)), static_cast<i64>(values.stride(1))};
  slicing::SegmentTable table;
  {
    nb::gil_scoped_release release;
    table = slicing::bin_rows(rows, edges.data(), static_cast<i64>(edges.shape(0)), edge_offsets.data(), t,
                              return_codes, n_threads, missing_segment);
  }
  // t is needed once more here, because it decides which statistics go into the dict.
  return as_dict(std::move(table), p, n, return_codes, t);
}

// The same steps as slice_columns with the binning already done by the caller, so there are no
// edges and no missing segment to ask for.
nb::dict group_codes(In<i64, 2> codes, In<i64, 1> n_groups, Column y, Column pred, Column weight,
                     bool log_loss, Order by_pred, const slicing::RankedRows *ranked, int n_threads) {
  const size_t p = codes.shape(0), n = codes.shape(1);
  // The kernel reads the group count of each of the p features through a bare pointer.
  require(n_groups.shape(0) == p, "n_groups needs one entry per feature");
  const slicing::Targets t = read_targets(y, pred, weight, log_loss, by_pred, n, ranked);
  slicing::SegmentTable table;
  {
    nb::gil_scoped_release release;
    table = slicing::group_rows(codes.data(), static_cast<i64>(p), static_cast<i64>(n), n_groups.data(), t,
                                n_threads);
  }
  // The codes are left out because the caller passed them in.
  return as_dict(std::move(table), p, n, false, t);
}

// Crosses two segmentations of the same rows. With n1 = 2 and n2 = 3 there are 6 cells, and a row
// with codes 1 and 2 lands in cell 1 * 3 + 2 = 5.
nb::dict group_cells(In<i64, 1> codes1, i64 n1, In<i64, 1> codes2, i64 n2, Column y, Column pred, Column weight,
                     bool log_loss, Order by_pred, const slicing::RankedRows *ranked) {
  const size_t n = codes1.shape(0);
  require(codes2.shape(0) == n, "codes1 and codes2 need the same number of rows");
  const slicing::Targets t = read_targets(y, pred, weight, log_loss, by_pred, n, ranked);
  slicing::CellTable cells;
  {
    nb::gil_scoped_release release;
    cells = slicing::group_cells(codes1.data(), codes2.data(), static_cast<i64>(n), n1, n2, t);
  }
  nb::dict d;
  // starts has one entry more than there are cells, the last one closing the final cell: 7 entries
  // mean 6 cells. It must hold at least one entry, as the unsigned subtraction would wrap on an
  // empty vector, and it has to be read before the move below.
  const size_t g = cells.starts.size() - 1;
  // The array has length n even when some rows join no cell, so readers should go by starts and
  // not by the length of order.
  d["order"] = to_numpy(std::move(cells.order), {n});
  d["starts"] = to_numpy(std::move(cells.starts), {g + 1});
  d["counts1"] = to_numpy(std::move(cells.counts1), {extent(n1)});
  d["counts2"] = to_numpy(std::move(cells.counts2), {extent(n2)});
  if (t.on()) d["sums"] = to_numpy(std::move(cells.sums), {g, 4});
  add_probability_outputs(d, std::move(cells.log_loss), std::move(cells.auc), t);
  return d;
}

// y and pred are required here, so read_targets always takes its branch with targets. Ranking once
// spares the later calls on the same targets from repeating the work.
slicing::RankedRows rank_rows(In<double, 1> y, In<double, 1> pred, Column weight, Order by_pred) {
  const size_t n = y.shape(0);
  // No log loss is asked for, as only the ranking is made here.
  slicing::Targets t = read_targets(y, pred, weight, false, by_pred, n);
  // Held to the end of the function, which makes no Python objects itself; the result is wrapped
  // for Python after the return, when the lock is back.
  nb::gil_scoped_release release;
  // Declared outside the if because t.by_pred may point into it until the ranking below has
  // finished; inside the block it would be destroyed too early.
  std::vector<i64> order;
  if (!by_pred) {
    // The order by prediction made here (read_targets has checked pred's length).
    order = slicing::order_by_value(t.pred, static_cast<i64>(n));
    order.reserve(1);  // an order of no rows still needs an address
    // Taken after the reserve, which may move the storage and leave an earlier pointer dangling.
    t.by_pred = order.data();
  }
  return slicing::rank_rows(t, static_cast<i64>(n));
}

template <class T>
using AnyColumn = nb::ndarray<const T, nb::ndim<1>, nb::device::cpu>;

// Takes separate arrays instead of one matrix, so columns from different places, each with its own
// stride, can be counted without first being copied together.
template <class T>
nb::dict bin_counts(std::vector<AnyColumn<T>> columns, In<T, 1> edges, In<i64, 1> edge_offsets, int n_threads) {
  const size_t p = columns.size();
  require(edge_offsets.shape(0) == p + 1, "edge_offsets needs one entry per column plus one");
  // The first column sets the row count for the others. An empty list has no first column, so n is
  // 0 and edge_offsets needs just its one closing entry.
  const size_t n = p ? columns[0].shape(0) : 0;
  std::vector<const T *> data(p);
  std::vector<i64> strides(p);
  for (size_t f = 0; f < p; ++f) {
    // Only one n is passed on, so a shorter column would be read past its end.
    require(columns[f].shape(0) == n, "every column needs the same number of rows");
    data[f] = columns[f].data();
    // In elements, so a contiguous column has stride 1 and one taken from a row-major table of 8
    // columns has stride 8.
    strides[f] = static_cast<i64>(columns[f].stride(0));
  }
  slicing::BinCounts<T> counts;
  {
    nb::gil_scoped_release release;
    counts = slicing::bin_counts<T>(data, strides, static_cast<i64>(n), edges.data(), static_cast<i64>(edges.shape(0)),
                                    edge_offsets.data(), n_threads);
  }
  nb::dict d;
  // Read before the moves below, which leave the vectors without their lengths.
  const size_t total = counts.counts.size(), n_off = counts.offsets.size();
  d["counts"] = to_numpy(std::move(counts.counts), {total});
  d["offsets"] = to_numpy(std::move(counts.offsets), {n_off});
  return d;
}

// The entry at row i and column f moves from position i * p + f to f * n + i. In a (3, 2) table,
// row 1 of column 0 goes from position 2 to position 1. The result has the features-first layout
// that slice_columns expects.
template <class T>
qbind::Array<T> feature_major(In<T, 2> table, int n_threads) {
  const size_t n = table.shape(0), p = table.shape(1);
  // Declared outside the block so that it survives the unlocked section and can be handed to NumPy
  // without another copy of the table in this function.
  quorlin::Buffer<T> rows;
  {
    nb::gil_scoped_release release;
    rows = slicing::feature_major(table.data(), static_cast<i64>(n), static_cast<i64>(p), n_threads);
  }
  return to_numpy(std::move(rows), {p, n});
}

// Each variable is a row, as in slice_columns. The two samples may differ in size, so n and m are
// passed separately, but all variables share one number of edges because edges is a plain matrix.
qbind::Array<double> psi_columns(In<double, 2> expected, In<double, 2> actual, In<double, 2> edges, int n_threads) {
  const size_t p = expected.shape(0), n = expected.shape(1), m = actual.shape(1);
  // The kernel walks the three arrays with a single variable count, so each needs exactly p rows.
  require(actual.shape(0) == p && edges.shape(0) == p, "expected, actual and edges need one row per variable");
  std::vector<double> out;
  {
    nb::gil_scoped_release release;
    out = slicing::psi_rows(expected.data(), static_cast<i64>(n), actual.data(), static_cast<i64>(m),
                            edges.data(), static_cast<i64>(edges.shape(1)), static_cast<i64>(p), n_threads);
  }
  // One index per variable, in the order of the input rows.
  return to_numpy(std::move(out), {p});
}

}  // namespace

QBIND_QUORLIN(bind_slicing) {
  // No constructor is bound, so Python code can obtain such an object only from rank_rows. The
  // class must be registered for that result to be converted and for `ranked` to be accepted.
  nb::class_<slicing::RankedRows>(m, "RankedRows",
                                  "Rows ranked by prediction for the segment AUC, made by rank_rows and "
                                  "passed as `ranked` in place of by_pred to kernels on the same targets.")
      .def_prop_ro("n_rows", &slicing::RankedRows::size);
  // Leaving out by_pred costs a sort inside the call; passing an order already at hand avoids it.
  m.def("rank_rows", &rank_rows, nb::arg("y").noconvert(), nb::arg("pred").noconvert(),
        nb::arg("weight").noconvert() = nb::none(), nb::arg("by_pred").noconvert() = nb::none(),
        "Check probability targets (y of 0 and 1, pred in [0, 1], weights >= 0, by_pred the rows in "
        "ascending order of pred; without it the rows are sorted here) and rank their rows once for "
        "every later kernel call (`ranked`).");
  // Shared by the float64 and int64 bindings, which run the same template.
  const char *slice_doc =
      "Bin every row of every feature (rows of `values`) on its interior edges (NumPy digitize, "
      "right=False) and group the rows per bin by a counting sort. Feature f's edges are "
      "edges[edge_offsets[f]:edge_offsets[f+1]]. Returns a dict: codes (p, n), order (p, n), starts "
      "and offsets (bin k of feature f holds order[f, starts[offsets[f]+k]:starts[offsets[f]+k+1]]) "
      "and, with y and pred, sums (one row per bin: squared error, absolute error, hits, weight). "
      "For probability targets (y the labels 0 and 1, pred the probability of class 1 in [0, 1]): "
      "with log_loss also log_loss (the log-loss sum per bin), with by_pred (the rows in ascending "
      "order of pred) also auc (the ROC AUC per bin, NaN unless both classes have weight); rows ranked "
      "beforehand by rank_rows (`ranked`) take the place of by_pred. With missing_segment, a feature "
      "whose rows hold a missing value (NaN; for int64 the smallest value, a missing date) gets one "
      "bin more, after the others, holding exactly those rows, and a feature may have no edge (no bin; "
      "its present rows join none, code -1). Runs on n_threads threads.";
  // The dtype is part of the name, and with noconvert int64 values are refused here instead of
  // being turned into float64, which cannot hold every integer beyond 2^53. An omitted `ranked`
  // arrives as a null pointer, which read_targets takes as not given.
  m.def("slice_columns_f64", &slice_columns<double>, nb::arg("values").noconvert(), nb::arg("edges").noconvert(),
        nb::arg("edge_offsets").noconvert(), nb::arg("y").noconvert() = nb::none(),
        nb::arg("pred").noconvert() = nb::none(), nb::arg("weight").noconvert() = nb::none(),
        nb::arg("return_codes") = true, nb::arg("log_loss") = false,
        nb::arg("by_pred").noconvert() = nb::none(), nb::arg("ranked") = nb::none(), nb::kw_only(),
        nb::arg("n_threads").noconvert(), nb::arg("missing_segment") = false, slice_doc);
  // values and edges must both be int64, as the template uses one type for the two.
  m.def("slice_columns_i64", &slice_columns<i64>, nb::arg("values").noconvert(), nb::arg("edges").noconvert(),
        nb::arg("edge_offsets").noconvert(), nb::arg("y").noconvert() = nb::none(),
        nb::arg("pred").noconvert() = nb::none(), nb::arg("weight").noconvert() = nb::none(),
        nb::arg("return_codes") = true, nb::arg("log_loss") = false,
        nb::arg("by_pred").noconvert() = nb::none(), nb::arg("ranked") = nb::none(), nb::kw_only(),
        nb::arg("n_threads").noconvert(), nb::arg("missing_segment") = false, slice_doc);
  // Meant for callers that need only the size of each bin: no order, codes or sums are returned.
  const char *counts_doc =
      "Row counts of the bins of slice_columns_f64 for a list of columns (1-D arrays of one length, "
      "any stride), without the rows themselves. Returns a dict: counts and offsets (the bins of "
      "column f are counts[offsets[f]:offsets[f+1]]). Runs on n_threads threads.";
  m.def("bin_counts_f64", &bin_counts<double>, nb::arg("columns").noconvert(), nb::arg("edges").noconvert(),
        nb::arg("edge_offsets").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(), counts_doc);
  m.def("bin_counts_i64", &bin_counts<i64>, nb::arg("columns").noconvert(), nb::arg("edges").noconvert(),
        nb::arg("edge_offsets").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(), counts_doc);
  const char *major_doc =
      "The columns of a C-contiguous (n, p) table as p contiguous rows: a (p, n) array, copied tile "
      "by tile. Runs on n_threads threads.";
  m.def("feature_major_f64", &feature_major<double>, nb::arg("table").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(), major_doc);
  m.def("feature_major_i64", &feature_major<i64>, nb::arg("table").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(), major_doc);
  // n_threads is keyword-only and has no default, so every caller has to choose it.
  m.def("group_codes", &group_codes, nb::arg("codes").noconvert(), nb::arg("n_groups").noconvert(),
        nb::arg("y").noconvert() = nb::none(), nb::arg("pred").noconvert() = nb::none(),
        nb::arg("weight").noconvert() = nb::none(), nb::arg("log_loss") = false,
        nb::arg("by_pred").noconvert() = nb::none(), nb::arg("ranked") = nb::none(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Group the rows of every feature by given codes (codes outside [0, n_groups) are dropped); "
        "the layout and outputs of slice_columns_f64, order padded with -1. Runs on n_threads threads.");
  // Takes no n_threads, unlike the other grouping calls, since its kernel is not given a thread
  // count.
  m.def("group_cells", &group_cells, nb::arg("codes1").noconvert(), nb::arg("n1").noconvert(), nb::arg("codes2").noconvert(),
        nb::arg("n2").noconvert(), nb::arg("y").noconvert() = nb::none(), nb::arg("pred").noconvert() = nb::none(),
        nb::arg("weight").noconvert() = nb::none(), nb::arg("log_loss") = false,
        nb::arg("by_pred").noconvert() = nb::none(), nb::arg("ranked") = nb::none(),
        "Group rows into the cells i * n2 + j of two segmentations; a row whose code lies outside "
        "either range joins no cell. Returns order, starts, counts1, counts2 (each feature alone) "
        "and, with y and pred, the per-cell sums (and log_loss and auc as slice_columns_f64 does).");
  m.def("psi_columns", &psi_columns, nb::arg("expected").noconvert(), nb::arg("actual").noconvert(),
        nb::arg("edges").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Population stability index of each row pair (expected[f], actual[f]) on the bucket edges[f], "
        "the first bucket open below and the last open above (a NaN value counts in no bucket); "
        "runs on n_threads threads.");
}
