// Geometric feature kernels of quorlin.data.feature_engineering.korvane.
#include <nanobind/stl/tuple.h>

#include <tuple>

#include "numpy.hpp"
#include "quorlin/geometry/blades.hpp"
#include "quorlin/geometry/leaf_groups.hpp"
#include "quorlin/geometry/products.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;

namespace {

using Leaves = qbind::In<std::int32_t, 2>;

// Returns one value per combination, so the length grows with C(d, r) and not with n: 5 columns
// and r = 3 give 10 values. A position in this array can be turned back into its columns with
// combinations_at.
qbind::Array<float> product_variances(qbind::In<float, 2> x, i64 r, int n_threads) {
  const i64 n = static_cast<i64>(x.shape(0)), d = static_cast<i64>(x.shape(1));
  // The check comes before combination_count, so an order outside 2 to 4 neither sizes a buffer
  // nor reaches the kernel.
  require(r >= 2 && r <= 4, "product_variances: r must be 2, 3 or 4");
  const i64 total = quorlin::geometry::combination_count(d, r);
  quorlin::Buffer<float> out(total, "product_variances: variances");
  {
    nb::gil_scoped_release release;
    quorlin::geometry::product_variances(x.data(), n, d, r, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(total)});
}

// Turns positions of product_variances back into column indices. For d = 4 and r = 2 the order is
// 01, 02, 03, 12, 13, 23, so position 3 gives (1, 2). It takes no thread count and keeps the GIL
// throughout.
qbind::Array<i64> combinations_at(i64 d, i64 r, qbind::In<i64, 1> positions) {
  // Here d is a plain number from the caller, not an array extent as in product_variances, so it
  // can be negative and has to be checked.
  require(d >= 0, "combinations_at: d cannot be negative");
  require(r >= 2 && r <= 4, "combinations_at: r must be 2, 3 or 4");
  const i64 k = static_cast<i64>(positions.shape(0));
  quorlin::Buffer<i64> out(quorlin::checked_mul(k, r, "combinations_at: combinations"), "combinations_at: combinations");
  quorlin::geometry::combinations_at(d, r, positions.data(), k, out.data());
  return qbind::to_numpy(std::move(out), {extent(k), extent(r)});
}

// The neighbours are row indices into pool, while the triples are positions within a row's k
// neighbours, so the same s triples serve all n rows. The kernel writes three energies per row,
// one for each grade.
qbind::Array<double> blade_energies(qbind::In<double, 2> pool, qbind::In<i64, 2> neighbours,
                                    qbind::In<std::int32_t, 2> triples, double scale, int n_threads) {
  // The kernel receives only the pointer and the row count s, so the width of 3 is implied there
  // and has to be enforced here.
  require(triples.shape(1) == 3, "blade_energies: triples must have shape (s, 3)");
  const i64 n_pool = static_cast<i64>(pool.shape(0)), d = static_cast<i64>(pool.shape(1));
  const i64 n = static_cast<i64>(neighbours.shape(0)), k = static_cast<i64>(neighbours.shape(1));
  const i64 s = static_cast<i64>(triples.shape(0));
  // The buffer is allocated before the GIL is released and filled in place, in the row-major (n,
  // 3) layout that to_numpy gives it below.
  quorlin::Buffer<double> out(quorlin::checked_mul(n, 3, "blade_energies: energies"), "blade_energies: energies");
  {
    nb::gil_scoped_release release;
    quorlin::geometry::blade_energies(pool.data(), n_pool, d, neighbours.data(), n, k, triples.data(), s, scale,
                                      out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(n), 3});
}

// The number of leaves is unknown until the trees have been scanned, so the kernel returns its own
// vectors in a struct instead of filling a buffer allocated here.
nb::tuple leaf_centroids(qbind::In<float, 2> x, Leaves leaves, int n_threads) {
  require(x.shape(0) == leaves.shape(0), "leaf_centroids: x and leaves must have one row per data row");
  const i64 n = static_cast<i64>(x.shape(0)), d = static_cast<i64>(x.shape(1));
  const i64 trees = static_cast<i64>(leaves.shape(1));
  quorlin::geometry::LeafCentroids found;
  {
    nb::gil_scoped_release release;
    found = quorlin::geometry::leaf_centroids(x.data(), n, d, leaves.data(), trees, n_threads);
  }
  // The number of leaves over all trees, read before count is moved out as it shapes three of the
  // four arrays. If two trees have 3 and 2 leaves, the offsets have 3 entries, total is 5 and the
  // centroids are (5, d).
  const std::size_t total = found.count.size();
  return nb::make_tuple(qbind::to_numpy(std::move(found.tree_offset), {extent(trees) + 1}),
                        qbind::to_numpy(std::move(found.count), {total}),
                        qbind::to_numpy(std::move(found.centroid), {total, extent(d)}),
                        qbind::to_numpy(std::move(found.variance), {total}));
}

// A training row counts once for each tree in which it shares the query row's leaf, and nothing is
// divided by the number of trees or the leaf size. If rows 0 and 2 share the leaf in one tree and
// row 2 alone in another, the result is w0 + 2 * w2.
qbind::Array<double> leaf_weighted_sums(Leaves train, qbind::In<double, 2> weights, Leaves query, int n_threads) {
  // n and trees are read from train alone below, so weights and query have to agree with it before
  // their bare pointers are handed over.
  require(train.shape(0) == weights.shape(0), "leaf_weighted_sums: weights must have one row per training row");
  require(train.shape(1) == query.shape(1), "leaf_weighted_sums: both leaf matrices need the same number of trees");
  const i64 n = static_cast<i64>(train.shape(0)), k = static_cast<i64>(weights.shape(1));
  const i64 m = static_cast<i64>(query.shape(0)), trees = static_cast<i64>(train.shape(1));
  // The output has one row per query row and one column per weight column; the number of training
  // rows does not enter its size.
  quorlin::Buffer<double> out(quorlin::checked_mul(m, k, "leaf_weighted_sums: sums"), "leaf_weighted_sums: sums");
  {
    nb::gil_scoped_release release;
    quorlin::geometry::leaf_weighted_sums(train.data(), n, weights.data(), k, query.data(), m, trees, out.data(),
                                          n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(m), extent(k)});
}

}  // namespace

// The leaf matrices must be int32 here, and noconvert turns an int64 one away instead of narrowing
// it. r, d and scale are ordinary numbers and may be converted.
QBIND_QUORLIN(bind_geometry) {
  m.def("product_variances", &product_variances, nb::arg("x").noconvert(), nb::arg("r"), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Variance of the float32 product column of every r-combination of the columns of x.\n\n"
        "x: (n, d) float32; r: 2, 3 or 4. Returns C(d, r) float32 values in lexicographic order of\n"
        "the combinations, equal to np.var of each product column (multiplied left to right).\n"
        "Runs on n_threads threads.");
  // The positions must be int64 and may come in whatever order the caller likes, since row i of
  // the result belongs to positions[i].
  m.def("combinations_at", &combinations_at, nb::arg("d"), nb::arg("r"), nb::arg("positions").noconvert(),
        "The r-combinations of d columns at the given lexicographic positions: (k, r) int64.");
  m.def("blade_energies", &blade_energies, nb::arg("pool").noconvert(), nb::arg("neighbours").noconvert(),
        nb::arg("triples").noconvert(), nb::arg("scale"), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Grade-1, -2 and -3 blade energies of each row's neighbour vectors: (n, 3) float64.\n\n"
        "pool: (n_pool, d) float64; neighbours: (n, k) int64 rows of the pool; triples: (s, 3)\n"
        "int32 neighbour positions whose volumes enter E3, which is multiplied by scale.\n"
        "Runs on n_threads threads.");
  m.def("leaf_centroids", &leaf_centroids, nb::arg("x").noconvert(), nb::arg("leaves").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Per tree and leaf (ascending leaf index): (tree offsets, row counts, centroids, variances).\n\n"
        "x: (n, d) float32; leaves: (n, trees) int32. The variance is that of all the leaf's\n"
        "row values taken as one set. Runs on n_threads threads.");
  // train and query must number the leaves of a tree in the same way, because rows are matched by
  // equal leaf ids within the same tree column.
  m.def("leaf_weighted_sums", &leaf_weighted_sums, nb::arg("train").noconvert(), nb::arg("weights").noconvert(),
        nb::arg("query").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Per query row, the sum over trees of the weights of the training rows in its leaf: (m, k).\n\n"
        "train: (n, trees) int32 with weights (n, k) float64; query: (m, trees) int32.\n"
        "Runs on n_threads threads.");
}
