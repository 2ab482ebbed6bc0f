// Leaf co-occurrence kernels of tree ensembles (quorlin.testsuite.diagnose.residual_cluster).
#include "numpy.hpp"
#include "quorlin/kernels/leaf_similarity.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;

namespace {

using Leaves = qbind::In<std::int32_t, 2>;

qbind::Array<double> leaf_hamming(Leaves a, Leaves b, int n_threads) {
  require(a.shape(1) == b.shape(1), "both leaf matrices need the same number of trees (columns)");
  const i64 n = static_cast<i64>(a.shape(0)), m = static_cast<i64>(b.shape(0));
  const i64 trees = static_cast<i64>(a.shape(1));
  quorlin::Buffer<double> out(quorlin::checked_mul(n, m, "leaf distances"), "leaf distances");
  {
    nb::gil_scoped_release release;
    quorlin::kernels::leaf_hamming(a.data(), n, b.data(), m, trees, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(n), extent(m)});
}

qbind::Array<float> leaf_proximity(Leaves a, Leaves b, int n_threads) {
  require(a.shape(1) == b.shape(1), "both leaf matrices need the same number of trees (columns)");
  const i64 n = static_cast<i64>(a.shape(0)), m = static_cast<i64>(b.shape(0));
  const i64 trees = static_cast<i64>(a.shape(1));
  quorlin::Buffer<float> out(quorlin::checked_mul(n, m, "leaf proximities"), "leaf proximities");
  {
    nb::gil_scoped_release release;
    quorlin::kernels::leaf_proximity(a.data(), n, b.data(), m, trees, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(n), extent(m)});
}

}  // namespace

QBIND_QUORLIN(bind_kernels) {
  m.def("leaf_hamming", &leaf_hamming, nb::arg("a").noconvert(), nb::arg("b").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Share of trees that put row i of a and row j of b into different leaves (float64 n x m).\n\n"
        "a and b are int32 leaf-index matrices, one column per tree; runs on n_threads threads.");
  m.def("leaf_proximity", &leaf_proximity, nb::arg("a").noconvert(), nb::arg("b").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Share of trees that put row i of a and row j of b into the same leaf (float32 n x m).\n\n"
        "a and b are int32 leaf-index matrices, one column per tree; runs on n_threads threads.");
}
