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

nb::dict chain_groups(Ends ends, Counts degree, nb::list coords) {
  quorlin::require(ends.shape(1) == 2, "chain_groups: ends must have two columns");
  const i64 m = static_cast<i64>(ends.shape(0)), p = static_cast<i64>(degree.shape(0));
  quorlin::require(static_cast<i64>(nb::len(coords)) == p,
                   "chain_groups: one coordinate list per point is needed");
  quorlin::chartcalc::ChainWalk walk;
  {
    nb::gil_scoped_release release;
    walk = quorlin::chartcalc::walk_chains(ends.data(), m, degree.data(), p);
  }
  // Each visited point gets a list of its own, so groups never share objects.
  nb::dict groups;
  for (size_t w = 0; w < walk.start_index.size(); ++w) {
    const i64 a = walk.offsets[w], b = walk.offsets[w + 1];
    nb::list visited;
    for (i64 t = a; t < b; ++t) {
      nb::handle src = coords[static_cast<size_t>(walk.points[t])];
      nb::list xy;
      xy.append(src[0]);
      xy.append(src[1]);
      visited.append(xy);
    }
    groups[nb::int_(walk.start_index[w])] = visited;
  }
  return groups;
}

}  // namespace

QBIND_LUMAPLOT(bind_chartcalc) {
  m.def("mst_edges", &mst_edges, nb::arg("points"),
        "Edges (i, j), i < j, of the Euclidean minimum spanning tree of the rows of a float64 "
        "matrix, in row-major order; points at distance zero are not adjacent.");
  m.def("chain_groups", &chain_groups, nb::arg("ends"), nb::arg("degree"), nb::arg("coords"),
        "Walk segment chains from their free ends; returns {start index: [[x, y], ...]}.");
}
