// Leaf co-occurrence kernels of tree ensembles (quorlin.testsuite.diagnose.residual_cluster,
// quorlin.data.feature_engineering.korvane.tree_ops, quorlin.models.kernel_xgb.core).
#include <nanobind/stl/pair.h>

#include <algorithm>
#include <utility>

#include "numpy.hpp"
#include "quorlin/kernels/leaf_similarity.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;

namespace {

using Leaves = qbind::In<std::int32_t, 2>;

// Fills an n x m matrix with one distance per pair of rows. The kernel writes straight into `out`,
// whose memory then passes to the returned array without the GIL having been needed for the
// computation.
qbind::Array<double> leaf_hamming(Leaves a, Leaves b, int n_threads) {
  // One tree count is passed for both matrices, so a narrower `b` would be read with the wrong row
  // length.
  require(a.shape(1) == b.shape(1), "both leaf matrices need the same number of trees (columns)");
  const i64 n = static_cast<i64>(a.shape(0)), m = static_cast<i64>(b.shape(0));
  const i64 trees = static_cast<i64>(a.shape(1));
  // The product is checked because two row counts that are fine alone can overflow together; a
  // wrapped size would give a buffer too small for the kernel's writes.
  quorlin::Buffer<double> out(quorlin::checked_mul(n, m, "leaf distances"), "leaf distances");
  {
    nb::gil_scoped_release release;
    quorlin::kernels::leaf_hamming(a.data(), n, b.data(), m, trees, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(n), extent(m)});
}

// The counterpart of `leaf_hamming`, in single precision: if two rows share a leaf in 3 of 4
// trees, this gives 0.75 and the distance is 0.25.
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

// Returns two arrays of the same shape, where position (i, j) of the counts belongs to position
// (i, j) of the indices.
std::pair<qbind::Array<i64>, qbind::Array<std::int32_t>> leaf_cooccurrence_topk(Leaves a, Leaves b, i64 k,
                                                                                 int n_threads) {
  require(a.shape(1) == b.shape(1), "both leaf matrices need the same number of trees (columns)");
  // A negative k would carry through the minimum below into a negative buffer size. Zero is
  // allowed and gives arrays of shape n x 0.
  require(k >= 0, "k must not be negative");
  const i64 n = static_cast<i64>(a.shape(0)), m = static_cast<i64>(b.shape(0));
  // No row can have more neighbours than `b` has rows: k = 10 with m = 4 gives kk = 4. The kernel
  // receives the uncapped k, so its row width in the output has to follow the same minimum as the
  // buffers and shapes here.
  const i64 trees = static_cast<i64>(a.shape(1)), kk = std::min(k, m);
  // Sized by kk and not by m: for a million rows on each side and k = 10 that is 10 million
  // entries, not 10^12.
  const i64 size = quorlin::checked_mul(n, kk, "top-k neighbours");
  quorlin::Buffer<i64> idx(size, "top-k neighbours");
  quorlin::Buffer<std::int32_t> counts(size, "top-k neighbours");
  {
    nb::gil_scoped_release release;
    quorlin::kernels::leaf_cooccurrence_topk(a.data(), n, b.data(), m, trees, k, idx.data(), counts.data(),
                                             n_threads);
  }
  auto first = qbind::to_numpy(std::move(idx), {extent(n), extent(kk)});
  return {std::move(first), qbind::to_numpy(std::move(counts), {extent(n), extent(kk)})};
}

}  // namespace

// The leaf matrices are bound with noconvert, so int64 leaf indices raise a TypeError instead of
// being silently copied to int32. Thread counts can be given by keyword only.
QBIND_QUORLIN(bind_kernels) {
  m.def("leaf_hamming", &leaf_hamming, nb::arg("a").noconvert(), nb::arg("b").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Share of trees that put row i of a and row j of b into different leaves (float64 n x m).\n\n"
        "a and b are int32 leaf-index matrices, one column per tree; runs on n_threads threads.");
  m.def("leaf_proximity", &leaf_proximity, nb::arg("a").noconvert(), nb::arg("b").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Share of trees that put row i of a and row j of b into the same leaf (float32 n x m).\n\n"
        "a and b are int32 leaf-index matrices, one column per tree; runs on n_threads threads.");
  m.def("leaf_cooccurrence_topk", &leaf_cooccurrence_topk, nb::arg("a").noconvert(), nb::arg("b").noconvert(),
        nb::arg("k").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Per row of a, the min(k, len(b)) rows of b sharing the most leaves with it.\n\n"
        "Returns (indices int64, counts int32), both n x min(k, len(b)): most shared leaves first,\n"
        "equal counts by the lower index of b. The n x len(b) matrix is never formed (memory\n"
        "O(n k) plus a few rows per thread); runs on n_threads threads.");
}
