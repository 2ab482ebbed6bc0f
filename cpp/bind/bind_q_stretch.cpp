// Stretch-matrix ridge models and their in-context experts (quorlin.models.directrs).
#include <nanobind/stl/string.h>

#include <string>

#include "numpy.hpp"
#include "quorlin/stretch/leaves.hpp"
#include "quorlin/stretch/ridge.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;

namespace {

// Arrays the kernel updates in place: no conversion may hand it a copy.
template <class T, std::size_t D>
using InOut = nb::ndarray<T, nb::ndim<D>, nb::c_contig, nb::device::cpu>;

// The extents of an ndarray are unsigned. Casting them to signed i64 keeps the arithmetic below
// honest: for an empty array n_rows(a) - 1 is -1, which a check can catch, where size_t would wrap
// to a huge count.
i64 n_rows(const auto &a) { return static_cast<i64>(a.shape(0)); }
// Reads the second extent, so it is meant for arrays of at least two dimensions.
i64 n_cols(const auto &a) { return static_cast<i64>(a.shape(1)); }

// Allocates one output cell per row and tree, lets the kernel fill them and returns them as an n x
// trees array. The tree count comes from offsets, not from the columns of raw.
qbind::Array<i64> route_leaves(qbind::In<i64, 2> raw, qbind::In<i64, 1> table, qbind::In<i64, 1> offsets,
                               int n_threads) {
  // The offsets are bounds, one more than there are trees: four entries describe three trees, and
  // one entry describes none. An empty array would make the tree count -1 and with it the buffer
  // size negative.
  require(n_rows(offsets) >= 1, "route_leaves: offsets needs one entry per tree plus one");
  const i64 n = n_rows(raw), trees = n_rows(offsets) - 1;
  quorlin::Buffer<i64> out(quorlin::checked_mul(n, trees, "route_leaves: regions"), "route_leaves: regions");
  {
    nb::gil_scoped_release release;
    // The table holds the maps of all trees end to end, so its total length goes along with the
    // offsets that cut it up.
    quorlin::stretch::route_leaves(raw.data(), n, n_cols(raw), table.data(), n_rows(table), offsets.data(), trees,
                                   out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(n), extent(trees)});
}

// Works on a flattened forest with two levels of offsets: tree_offsets cuts the leaves into trees,
// and path_offsets cuts the steps into leaves. The checks tie the array lengths together, since
// the kernel gets one leaf count and one step count for several arrays.
qbind::Array<double> operator_matrix(const std::string &construction, i64 n_features,
                                     qbind::In<i64, 1> tree_offsets, qbind::In<double, 1> cover,
                                     qbind::In<double, 1> value, qbind::In<i64, 1> path_offsets,
                                     qbind::In<i64, 1> step_feature, qbind::In<double, 1> step_gain) {
  // Only construction[0] reaches the kernel. Without this check "AB" would run as 'A', and an
  // empty string would have no letter to pass. Which letters are known is not decided here.
  require(construction.size() == 1, "Unknown construction: " + construction);
  require(n_rows(tree_offsets) >= 1, "operator_matrix: tree_offsets needs one entry per tree plus one");
  require(n_rows(value) == n_rows(cover), "operator_matrix: cover and value need one entry per leaf");
  // Leaf l owns the steps from path_offsets[l] up to path_offsets[l + 1], so four leaves need five
  // entries.
  require(n_rows(path_offsets) == n_rows(cover) + 1, "operator_matrix: path_offsets needs one entry per leaf plus one");
  require(n_rows(step_gain) == n_rows(step_feature), "operator_matrix: step_feature and step_gain need one entry per step");
  // This must come before the multiplication below: the square of a negative count is positive, so
  // -3 would pass as 9 cells.
  require(n_features >= 0, "operator_matrix: n_features must not be negative");
  const i64 cells = quorlin::checked_mul(n_features, n_features, "operator_matrix: G");
  quorlin::Buffer<double> G(cells, "operator_matrix: G");
  {
    nb::gil_scoped_release release;
    // The number of trees is one less than the number of offsets, and the check above keeps it
    // from going below zero.
    quorlin::stretch::operator_matrix(construction[0], n_features, tree_offsets.data(), n_rows(tree_offsets) - 1,
                                      cover.data(), value.data(), path_offsets.data(), n_rows(cover),
                                      step_feature.data(), step_gain.data(), n_rows(step_feature), G.data());
  }
  return qbind::to_numpy(std::move(G), {extent(n_features), extent(n_features)});
}

// Every row gets an intercept and a prediction; the n x d contributions are optional because they
// are by far the largest output. The leaves of all trees share one numbering in slopes and
// intercepts, and leaf_offsets marks where each tree's leaves begin.
nb::tuple decompose_rows(qbind::In<double, 2> X, qbind::In<i64, 2> regions, qbind::In<i64, 1> leaf_offsets,
                         qbind::In<double, 2> slopes, qbind::In<double, 1> intercepts, double bias,
                         bool contributions, int n_threads) {
  const i64 n = n_rows(X), d = n_cols(X);
  require(n_rows(regions) == n, "decompose_rows: regions needs one row per row of X");
  // Each column of regions is a tree, so three columns go with four offsets.
  require(n_rows(leaf_offsets) == n_cols(regions) + 1, "decompose_rows: leaf_offsets needs one entry per tree plus one");
  require(n_cols(slopes) == d, "decompose_rows: slopes need one column per column of X");
  // The kernel gets the row count of slopes as the leaf count for both arrays.
  require(n_rows(intercepts) == n_rows(slopes), "decompose_rows: intercepts and slopes need one entry per leaf");
  quorlin::Buffer<double> icpt(n, "decompose_rows: intercepts"), pred(n, "decompose_rows: predictions");
  // Stays empty unless contributions are asked for. With a million rows and 50 columns they would
  // take 400 MB.
  quorlin::Buffer<double> contrib;
  if (contributions) contrib = quorlin::Buffer<double>(quorlin::checked_mul(n, d, "decompose_rows: contributions"),
                                                       "decompose_rows: contributions");
  {
    nb::gil_scoped_release release;
    // A null contributions pointer tells the kernel that there is no array to fill; the other two
    // outputs are passed either way.
    quorlin::stretch::decompose_rows(X.data(), n, d, regions.data(), n_cols(regions), leaf_offsets.data(),
                                     slopes.data(), intercepts.data(), n_rows(slopes), bias, icpt.data(),
                                     contributions ? contrib.data() : nullptr, pred.data(), n_threads);
  }
  // The result tuple has three entries in both cases, with None in the middle when contributions
  // is false, so callers can unpack it the same way. This runs after the block because making an
  // array needs the GIL.
  nb::object c = nb::none();
  if (contributions) c = nb::cast(qbind::to_numpy(std::move(contrib), {extent(n), extent(d)}));
  return nb::make_tuple(qbind::to_numpy(std::move(icpt), {extent(n)}), c, qbind::to_numpy(std::move(pred), {extent(n)}));
}

// Hands back the fitted coefficients as new arrays, while the running predictions are changed
// inside the caller's tree_preds and total. Those two must therefore agree with each other on
// entry, and a caller who needs the old values has to copy them first.
nb::tuple backfit_pass(qbind::In<double, 2> Z, qbind::In<i64, 2> regions, qbind::In<i64, 1> n_leaves,
                       qbind::In<double, 1> y, qbind::In<double, 1> weights, double alpha, bool classification,
                       InOut<double, 2> tree_preds, InOut<double, 1> total, int n_threads) {
  const i64 n = n_rows(Z), d = n_cols(Z), trees = n_rows(n_leaves);
  // The tree count is taken from n_leaves, and regions has to match it in columns.
  require(n_rows(regions) == n && n_cols(regions) == trees,
          "backfit_pass: regions needs one row per row of Z and one column per tree");
  require(n_rows(y) == n && n_rows(weights) == n && n_rows(total) == n,
          "backfit_pass: y, weights and total need one value per row of Z");
  // Note the layout: tree_preds is trees x n, the transpose of regions, which is n x trees.
  // Passing it the other way round fails here unless both counts are equal.
  require(n_rows(tree_preds) == trees && n_cols(tree_preds) == n,
          "backfit_pass: tree_preds needs one row per tree and one column per row of Z");
  // Adds up the length of the flat coefficient array. With d = 3 each leaf takes b = 4 values, so
  // trees of 2 and 4 leaves need 8 + 16 = 24.
  i64 width = 0;
  // One value for the intercept and one for each of the d columns of Z.
  const i64 b = quorlin::checked_add(d, 1, "backfit_pass: block width");
  for (i64 t = 0; t < trees; ++t) {
    // Checked before the count enters the sum: a negative count would shrink width and leave too
    // little room for the blocks of the other trees.
    require(n_leaves.data()[t] >= 1, "backfit_pass: every tree needs at least one leaf");
    width = quorlin::checked_add(width, quorlin::checked_mul(n_leaves.data()[t], b, "backfit_pass: coefficients"),
                                 "backfit_pass: coefficients");
  }
  quorlin::Buffer<double> coef(width, "backfit_pass: coefficients"), intercepts(trees, "backfit_pass: intercepts");
  {
    nb::gil_scoped_release release;
    // The caller's arrays are written while the GIL is released, so no other Python thread may
    // read or write tree_preds or total until the call returns.
    quorlin::stretch::backfit_pass(Z.data(), n, d, regions.data(), trees, n_leaves.data(), y.data(),
                                   weights.data(), alpha, classification, tree_preds.data(), total.data(),
                                   coef.data(), intercepts.data(), n_threads);
  }
  // The coefficients stay flat because trees may differ in leaf count. A tree's block starts after
  // the n_leaves * (d + 1) values of each tree before it.
  return nb::make_tuple(qbind::to_numpy(std::move(coef), {extent(width)}),
                        qbind::to_numpy(std::move(intercepts), {extent(trees)}));
}

// Solves one small system per query row, n in all, and returns the solutions as the rows of one
// matrix. Rows of neighbors and weights are queries; Z_train and targets hold the training data
// the neighbours are taken from.
qbind::Array<double> local_ridge(qbind::In<double, 2> Z_train, qbind::In<double, 1> targets,
                                 qbind::In<i64, 2> neighbors, qbind::In<double, 2> weights, double ridge_lambda,
                                 int n_threads) {
  const i64 n_train = n_rows(Z_train), d = n_cols(Z_train), n = n_rows(neighbors), k = n_cols(neighbors);
  require(n_rows(targets) == n_train, "local_ridge: targets need one value per training row");
  // Entry [i, j] of weights belongs to entry [i, j] of neighbors, and the kernel gets a single n
  // and k for both.
  require(n_rows(weights) == n && n_cols(weights) == k, "local_ridge: weights need the shape of neighbors");
  // The intercept adds one unknown to the d slopes. With d = 4 and 10 queries, theta holds 10 x 5
  // = 50 values.
  const i64 b = quorlin::checked_add(d, 1, "local_ridge: system size");
  quorlin::Buffer<double> theta(quorlin::checked_mul(n, b, "local_ridge: coefficients"), "local_ridge: coefficients");
  {
    nb::gil_scoped_release release;
    quorlin::stretch::local_ridge(Z_train.data(), n_train, d, targets.data(), neighbors.data(), weights.data(), n,
                                  k, ridge_lambda, theta.data(), n_threads);
  }
  return qbind::to_numpy(std::move(theta), {extent(n), extent(b)});
}

}  // namespace

// The names in Python carry a stretch_ prefix that the functions above lack. The nb::arg entries
// are matched to the C++ parameters by position, so reordering a signature means reordering its
// list here as well.
QBIND_QUORLIN(bind_stretch) {
  m.def("stretch_route_leaves", &route_leaves, nb::arg("raw").noconvert(), nb::arg("table").noconvert(),
        nb::arg("offsets").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Sequential leaf indices (int64 n x trees) of rows given by their raw leaf ids.\n\n"
        "raw: (n, cols) int64 library leaf ids, one column per tree; for tree t, table[offsets[t]:\n"
        "offsets[t + 1]] maps a raw id to its sequential index (-1: no leaf). Ids outside the table\n"
        "give 0. Runs on n_threads threads.");
  // The one function of this group without a thread count, as its kernel call takes none.
  m.def("stretch_operator_matrix", &operator_matrix, nb::arg("construction"), nb::arg("n_features"),
        nb::arg("tree_offsets").noconvert(), nb::arg("cover").noconvert(), nb::arg("value").noconvert(),
        nb::arg("path_offsets").noconvert(), nb::arg("step_feature").noconvert(), nb::arg("step_gain").noconvert(),
        "Cover-weighted mean (d x d float64) of the leaf operators of split paths.\n\n"
        "Leaves of tree t: [tree_offsets[t], tree_offsets[t + 1]); steps of leaf l: [path_offsets[l],\n"
        "path_offsets[l + 1]). construction: 'A' gains, 'B' co-occurrence, 'C' value-weighted\n"
        "co-occurrence, 'M' split counts.");
  // Here contributions is keyword-only and has no default, so each caller must say whether the
  // large array is wanted.
  m.def("stretch_decompose_rows", &decompose_rows, nb::arg("X").noconvert(), nb::arg("regions").noconvert(),
        nb::arg("leaf_offsets").noconvert(), nb::arg("slopes").noconvert(), nb::arg("intercepts").noconvert(),
        nb::arg("bias"), nb::kw_only(), nb::arg("contributions"), nb::arg("n_threads").noconvert(),
        "Sums of per-leaf affine models over the routed leaves of every row.\n\n"
        "Returns (intercept[n], contributions[n, d] or None, prediction[n]): bias plus the routed\n"
        "leaves' intercepts, the routed leaves' slopes times X, and intercept plus the row sum of\n"
        "the contributions (the same with or without contributions). Runs on n_threads threads.");
  // The two arrays that get overwritten come after nb::kw_only, so a call has to name them and
  // cannot swap them in by position.
  m.def("stretch_backfit_pass", &backfit_pass, nb::arg("Z").noconvert(), nb::arg("regions").noconvert(),
        nb::arg("n_leaves").noconvert(), nb::arg("y").noconvert(), nb::arg("weights").noconvert(),
        nb::arg("alpha"), nb::arg("classification"), nb::kw_only(), nb::arg("tree_preds").noconvert(),
        nb::arg("total").noconvert(), nb::arg("n_threads").noconvert(),
        "One backfitting pass of per-tree ridge heads on the leaf-block embedding [1, z].\n\n"
        "Updates tree_preds (trees x n) and total (n) in place, tree after tree. Returns\n"
        "(coef, intercepts): the heads' coefficients, tree blocks of n_leaves[t] * (d + 1) values\n"
        "in order, and one intercept per tree. Runs on n_threads threads.");
  m.def("stretch_local_ridge", &local_ridge, nb::arg("Z_train").noconvert(), nb::arg("targets").noconvert(),
        nb::arg("neighbors").noconvert(), nb::arg("weights").noconvert(), nb::arg("ridge_lambda"), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Weighted local ridge fits (n x (d + 1) float64: intercept, slopes) of each query row's\n"
        "neighbours' targets on [1, z]; the intercept is not penalised; a system that is not\n"
        "positive definite is solved by least squares. Runs on n_threads threads.");
}
