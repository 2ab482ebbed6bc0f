// Native kernels behind the chart statistics of lumaplot.calculation.utils.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "quorlin/chartcalc/chain_walk.hpp"
#include "quorlin/chartcalc/emst.hpp"
#include "quorlin/common.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i64 = std::int64_t;

namespace {

using Points = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using Ends = nb::ndarray<const i64, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using Counts = nb::ndarray<const i64, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

nb::ndarray<nb::numpy, i64, nb::ndim<2>> mst_edges(Points points) {
  const i64 n = static_cast<i64>(points.shape(0)), k = static_cast<i64>(points.shape(1));
  std::vector<std::pair<i64, i64>> edges;
  {
    nb::gil_scoped_release release;
    edges = quorlin::chartcalc::euclidean_mst(points.data(), n, k);
  }
  const size_t m = edges.size();
  i64 *buf = new i64[2 * m + 1];
  for (size_t e = 0; e < m; ++e) {
    buf[2 * e] = edges[e].first;
    buf[2 * e + 1] = edges[e].second;
  }
  nb::capsule owner(buf, [](void *p) noexcept { delete[] static_cast<i64 *>(p); });
  return nb::ndarray<nb::numpy, i64, nb::ndim<2>>(buf, {m, 2}, owner);
}

quorlin::chartcalc::ChainWalk walk(Ends ends, Counts degree, size_t n_coords) {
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
  for (size_t g = 0; g < w.start_index.size(); ++g) {
    nb::list visited;
    for (i64 t = w.offsets[g]; t < w.offsets[g + 1]; ++t) visited.append(make_point(w.points[t]));
    groups[nb::int_(w.start_index[g])] = visited;
  }
  return groups;
}

template <class T>
nb::dict chain_groups_array(Ends ends, Counts degree,
                            nb::ndarray<const T, nb::ndim<2>, nb::c_contig, nb::device::cpu> coords) {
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

nb::dict chain_groups_list(Ends ends, Counts degree, nb::list coords) {
  const auto w = walk(ends, degree, nb::len(coords));
  return as_groups(w, [&coords](i64 q) {
    nb::handle src = coords[static_cast<size_t>(q)];
    nb::list xy;
    xy.append(src[0]);
    xy.append(src[1]);
    return xy;
  });
}

}  // namespace

QBIND_LUMAPLOT(bind_chartcalc) {
  m.def("mst_edges", &mst_edges, nb::arg("points"),
        "Edges (i, j), i < j, of the Euclidean minimum spanning tree of the rows of a float64 "
        "matrix, in row-major order; points at distance zero are not adjacent.");
  const char *doc =
      "Walk segment chains from their free ends; returns {start index: [[x, y], ...]}. "
      "`coords` is a p x 2 float64 or int64 array, or a list of p [x, y] lists.";
  m.def("chain_groups", &chain_groups_array<double>, nb::arg("ends"), nb::arg("degree"),
        nb::arg("coords"), doc);
  m.def("chain_groups", &chain_groups_array<i64>, nb::arg("ends"), nb::arg("degree"),
        nb::arg("coords"), doc);
  m.def("chain_groups", &chain_groups_list, nb::arg("ends"), nb::arg("degree"), nb::arg("coords"),
        doc);
}
