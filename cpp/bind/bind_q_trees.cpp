// Walks of fitted trees over rows (quorlin.testsuite.utils.amif.rf_mi), and rows drawn from
// their leaves (quorlin.testsuite.utils.amif._adversarial_forest).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <vector>

#include "numpy.hpp"
#include "quorlin/trees/leaf_draw.hpp"
#include "quorlin/trees/path_gain.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;

namespace {

// Per-tree node arrays may be strided views (the fields of scikit-learn's node records).
template <class T>
using Field = nb::ndarray<const T, nb::ndim<1>, nb::device::cpu>;
template <class T>
using Fields = std::vector<Field<T>>;

template <class T>
quorlin::trees::Strided<T> strided(const Field<T> &a, i64 size, const char *name, size_t tree) {
  require(static_cast<i64>(a.shape(0)) == size,
          std::string(name) + " of tree " + std::to_string(tree) + " needs one entry per node of its left array");
  return {a.data(), static_cast<i64>(a.stride(0))};
}

qbind::Array<double> tree_path_sums(const Fields<i64> &left, const Fields<i64> &right, const Fields<i64> &feature,
                                    const Fields<double> &threshold, const Fields<double> &value,
                                    qbind::In<float, 2> X, const std::optional<Fields<std::uint8_t>> &missing_left,
                                    int n_threads) {
  const size_t n_trees = left.size();
  require(right.size() == n_trees && feature.size() == n_trees && threshold.size() == n_trees &&
              value.size() == n_trees,
          "left, right, feature, threshold and value need one array per tree");
  require(!missing_left || missing_left->size() == n_trees, "missing_left needs one array per tree");
  std::vector<quorlin::trees::TreeArrays> trees(n_trees);
  for (size_t t = 0; t < n_trees; ++t) {
    quorlin::trees::TreeArrays &a = trees[t];
    a.size = static_cast<i64>(left[t].shape(0));
    a.left = {left[t].data(), static_cast<i64>(left[t].stride(0))};
    a.right = strided(right[t], a.size, "right", t);
    a.feature = strided(feature[t], a.size, "feature", t);
    a.threshold = strided(threshold[t], a.size, "threshold", t);
    a.value = strided(value[t], a.size, "value", t);
    if (missing_left) a.missing_left = strided((*missing_left)[t], a.size, "missing_left", t);
  }
  const i64 n_rows = static_cast<i64>(X.shape(0)), n_features = static_cast<i64>(X.shape(1));
  quorlin::Buffer<double> out(n_rows, "path sums");
  {
    nb::gil_scoped_release release;
    quorlin::trees::path_value_sums(trees, X.data(), n_rows, n_features, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {qbind::extent(n_rows)});
}

qbind::Array<double> draw_from_leaves(qbind::In<double, 2> X, qbind::In<i64, 2> leaves, i64 n_draws,
                                      std::uint64_t seed, int n_threads) {
  require(leaves.shape(0) == X.shape(0), "leaves needs one row per row of X, got " + std::to_string(leaves.shape(0)) +
                                             " for " + std::to_string(X.shape(0)));
  require(n_draws >= 0, "n_draws must not be negative, got " + std::to_string(n_draws));
  const i64 n_rows = static_cast<i64>(X.shape(0)), n_cols = static_cast<i64>(X.shape(1));
  quorlin::Buffer<double> out(quorlin::checked_mul(n_draws, n_cols, "drawn rows"), "drawn rows");
  {
    nb::gil_scoped_release release;
    quorlin::trees::draw_from_leaves(X.data(), n_rows, n_cols, leaves.data(), static_cast<i64>(leaves.shape(1)),
                                     n_draws, seed, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {qbind::extent(n_draws), qbind::extent(n_cols)});
}

}  // namespace

QBIND_QUORLIN(bind_trees) {
  m.def("tree_path_sums", &tree_path_sums, nb::arg("left").noconvert(), nb::arg("right").noconvert(),
        nb::arg("feature").noconvert(), nb::arg("threshold").noconvert(), nb::arg("value").noconvert(),
        nb::arg("X").noconvert(), nb::arg("missing_left").noconvert() = nb::none(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Per row of X (float32, rows x columns, C order), the sum over the trees of the node values on\n"
        "the row's decision path (float64, one per row); runs on n_threads threads.\n\n"
        "Each argument but X is a list with one 1-D array per tree (strided views are read in place):\n"
        "left and right children (int64, -1 at leaves), split feature (int64), threshold (float64),\n"
        "the value added at every node passed (float64), and optionally missing_left (uint8: NaN goes\n"
        "left where set, else right). A row goes left when its value is <= the threshold, as in\n"
        "scikit-learn.");
  m.def("draw_from_leaves", &draw_from_leaves, nb::arg("X").noconvert(), nb::arg("leaves").noconvert(),
        nb::arg("n_draws"), nb::arg("seed"), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "n_draws synthetic rows (float64, n_draws x columns) drawn from the leaves of a fitted forest.\n\n"
        "X holds the real rows (float64, rows x columns, C order), leaves the leaf each of them reaches\n"
        "in each tree (int64, rows x trees, C order; what the forest's apply returns). Each drawn row\n"
        "picks one (real row, tree) pair uniformly, so a tree and a leaf in proportion to its real\n"
        "rows; each column then copies its value from a real row of that leaf picked uniformly, every\n"
        "column on its own. Drawn row i uses only the random stream (seed, i): the same seed gives\n"
        "the same rows on any number of threads (at most n_threads).");
}
