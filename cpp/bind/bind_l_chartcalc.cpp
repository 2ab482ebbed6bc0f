// Native kernels behind the chart statistics of lumaplot.calculation.utils.
#include "numpy.hpp"
#include "quorlin/chartcalc/chain_walk.hpp"
#include "quorlin/chartcalc/curve_thin.hpp"
#include "quorlin/chartcalc/emst.hpp"
#include "quorlin/chartcalc/strata.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using qbind::In;

namespace {

// The kernel hands back index pairs, which are copied into one flat row-major vector, because the
// result is an array of shape (edges, 2) and not a list of pairs.
qbind::Array<i64> mst_edges(In<double, 2> points, int n_threads) {
  const i64 n = static_cast<i64>(points.shape(0)), k = static_cast<i64>(points.shape(1));
  std::vector<std::pair<i64, i64>> edges;
  {
    // The interpreter lock is given up for the kernel call alone, which gets raw pointers and
    // plain integers. The array built at the end is a Python object, so the lock has to be held
    // again by then.
    nb::gil_scoped_release release;
    edges = quorlin::chartcalc::euclidean_mst(points.data(), n, k, n_threads);
  }
  // Edges (0, 2) and (1, 2) become 0, 2, 1, 2 with shape {2, 2}; with no edges the shape is still
  // two-dimensional, {0, 2}.
  std::vector<i64> flat(2 * edges.size());
  for (size_t e = 0; e < edges.size(); ++e) {
    flat[2 * e] = edges[e].first;
    flat[2 * e + 1] = edges[e].second;
  }
  return qbind::to_numpy(std::move(flat), {edges.size(), 2});
}

template <class T>
using Column = nb::ndarray<const T, nb::ndim<1>, nb::device::cpu>;

// Column asks for no contiguous memory, so each column travels with its stride, counted in
// elements: a column of a row-major n x 3 matrix has stride 3 and is read in place.
template <class T>
qbind::Array<i64> stratified_picks(Column<T> first, Column<T> second, i64 bins, i64 per_bin) {
  const size_t n = first.shape(0);
  quorlin::require(second.shape(0) == n, "stratified picks: both columns need the same number of rows");
  std::vector<i64> picks;
  {
    nb::gil_scoped_release release;
    picks = quorlin::chartcalc::stratified_picks(first.data(), static_cast<i64>(first.stride(0)), second.data(),
                                                 static_cast<i64>(second.stride(0)), static_cast<i64>(n), bins,
                                                 per_bin);
  }
  // The size is read before the move, since the arguments of one call are evaluated in no fixed
  // order and the vector may be empty once moved from.
  const size_t count = picks.size();
  return qbind::to_numpy(std::move(picks), {count});
}

// One n is passed for both columns, so y must be as long as x before the kernel reads it.
qbind::Array<i64> thin_curve(Column<double> x, Column<double> y, i64 max_points, bool step_end) {
  const size_t n = x.shape(0);
  quorlin::require(y.shape(0) == n, "thin_curve: x and y need the same number of points");
  std::vector<i64> kept;
  {
    nb::gil_scoped_release release;
    kept = quorlin::chartcalc::thin_curve(x.data(), static_cast<i64>(x.stride(0)), y.data(),
                                          static_cast<i64>(y.stride(0)), static_cast<i64>(n), max_points, step_end);
  }
  const size_t count = kept.size();
  return qbind::to_numpy(std::move(kept), {count});
}

using Ends = In<i64, 2>;
using Counts = In<i64, 1>;

// Shared front end of the chain_groups overloads. It checks the shapes and walks without the
// interpreter lock, which is held again once this returns, so the callers may build Python objects
// from the result.
quorlin::chartcalc::ChainWalk walk(Ends ends, Counts degree, size_t n_coords) {
  // The kernel receives the row count m but no column count, so a wrong width has to be refused
  // here.
  quorlin::require(ends.shape(1) == 2, "chain_groups: ends must have two columns");
  const i64 m = static_cast<i64>(ends.shape(0)), p = static_cast<i64>(degree.shape(0));
  quorlin::require(n_coords == static_cast<size_t>(p),
                   "chain_groups: one coordinate pair per point is needed");
  nb::gil_scoped_release release;
  return quorlin::chartcalc::walk_chains(ends.data(), m, degree.data(), p);
}

// {start index: [[x, y], ...]}; `make_point(q)` builds a new [x, y] list for point q,
// so groups never share list objects.
template <class MakePoint>
nb::dict as_groups(const quorlin::chartcalc::ChainWalk &w, MakePoint make_point) {
  nb::dict groups;
  // Group g owns points[offsets[g]] up to points[offsets[g + 1] - 1], so offsets needs one entry
  // more than start_index. With offsets 0, 3, 5 the first group takes entries 0 to 2 and the
  // second 3 and 4.
  for (size_t g = 0; g < w.start_index.size(); ++g) {
    nb::list visited;
    for (i64 t = w.offsets[g]; t < w.offsets[g + 1]; ++t) visited.append(make_point(w.points[t]));
    groups[nb::int_(w.start_index[g])] = visited;
  }
  return groups;
}

// Coordinates are read as row-major pairs, so point 3 sits at c[6] and c[7]. T decides the Python
// type: float64 input yields floats, int64 input yields ints.
template <class T>
nb::dict chain_groups_array(Ends ends, Counts degree, In<T, 2> coords) {
  quorlin::require(coords.shape(1) == 2, "chain_groups: coordinates must have two columns");
  const auto w = walk(ends, degree, coords.shape(0));
  const T *c = coords.data();
  return as_groups(w, [c](i64 q) {
    nb::list xy;
    xy.append(nb::cast(c[2 * q]));
    xy.append(nb::cast(c[2 * q + 1]));
    return xy;
  });
}

// Item i of a Python sequence; a failed lookup raises the Python error (TypeError, IndexError).
nb::object item(nb::handle sequence, Py_ssize_t i) {
  PyObject *found = PySequence_GetItem(sequence.ptr(), i);
  if (!found) throw nb::python_error();
  return nb::steal(found);
}

// The new [x, y] lists hold the caller's own number objects, so their Python types survive. The
// length is compared with degree before the walk, and item checks each index again during the
// lookup.
nb::dict chain_groups_list(Ends ends, Counts degree, nb::list coords) {
  const auto w = walk(ends, degree, nb::len(coords));
  return as_groups(w, [&coords](i64 q) {
    const nb::object src = item(coords, static_cast<Py_ssize_t>(q));
    nb::list xy;
    xy.append(item(src, 0));
    xy.append(item(src, 1));
    return xy;
  });
}

}  // namespace

QBIND_LUMAPLOT(bind_chartcalc) {
  // By this rule, 10 rows with bins = 3 give strata of 3, 3 and 4 rows; in the last one per_bin =
  // 2 gives a step of (4 // 2) // 2 = 1 and so positions 1 and 3.
  const char *picks_doc =
      "Row positions of the stratified sampler: the rows in ascending order of `first` cut into `bins` "
      "strata of len // bins rows (the last takes the rest), and in each stratum, in ascending order of "
      "`second`, the rows at (2k + 1) * ((m // per_bin) // 2) for k < per_bin. Stable sorts, NaN last.";
  // Because of noconvert the dtype picks the overload and nothing is cast; one float64 and one
  // int64 column match neither and raise a TypeError.
  m.def("stratified_picks", &stratified_picks<double>, nb::arg("first").noconvert(), nb::arg("second").noconvert(),
        nb::arg("bins"), nb::arg("per_bin"), picks_doc);
  m.def("stratified_picks", &stratified_picks<i64>, nb::arg("first").noconvert(), nb::arg("second").noconvert(),
        nb::arg("bins"), nb::arg("per_bin"), picks_doc);
  m.def("thin_curve", &thin_curve, nb::arg("x").noconvert(), nb::arg("y").noconvert(), nb::arg("max_points"),
        nb::kw_only(), nb::arg("step_end") = false,
        "Ascending positions of at most max_points points of the float64 curve (x, y), drawn in position "
        "order, that keep its shape: the interior point whose dropping changes the area under the drawn "
        "curve least (a straight-line curve's triangle, or with step_end a step's rise times its width; "
        "axes scaled to their finite ranges; ties: smaller position) is dropped until max_points remain. "
        "The ends, non-finite points and their neighbours stay. A curve of at most max_points points is kept "
        "whole.");
  m.def("mst_edges", &mst_edges, nb::arg("points").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Edges (i, j), i < j, of the Euclidean minimum spanning tree of the rows of a float64 "
        "matrix, in row-major order; points at distance zero are not adjacent. Runs on n_threads "
        "threads.");
  const char *doc =
      "Walk segment chains from their free ends; returns {start index: [[x, y], ...]}. "
      "`degree[q]` counts the segment ends at point q. "
      "`coords` is a p x 2 float64 or int64 array, or a list of p [x, y] lists.";
  m.def("chain_groups", &chain_groups_array<double>, nb::arg("ends").noconvert(), nb::arg("degree").noconvert(),
        nb::arg("coords").noconvert(), doc);
  m.def("chain_groups", &chain_groups_array<i64>, nb::arg("ends").noconvert(), nb::arg("degree").noconvert(),
        nb::arg("coords").noconvert(), doc);
  m.def("chain_groups", &chain_groups_list, nb::arg("ends").noconvert(), nb::arg("degree").noconvert(),
        nb::arg("coords"), doc);
}
