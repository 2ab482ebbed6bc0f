// GLM trees (quorlin.models.glmtree): the split search of a node and the routing of rows to
// leaves.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "numpy.hpp"
#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"
#include "quorlin/glmtree/logistic.hpp"
#include "quorlin/glmtree/routing.hpp"
#include "quorlin/glmtree/split_search.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i64 = std::int64_t;
using quorlin::require;
namespace gt = quorlin::glmtree;

namespace {

template <class T>
using In1 = qbind::In<T, 1>;
template <class T>
using In2 = qbind::In<T, 2>;
using qbind::extent;
using qbind::to_numpy;

// Checks y and w against the rows of X and bundles the raw pointers. The result owns nothing, so
// the three arrays must outlive it; the callers meet this by holding them as parameters for the
// whole call.
gt::TrainingRows training(const In2<double> &x, const In1<double> &y, const In1<double> &w) {
  const size_t n = x.shape(0);
  require(y.shape(0) == n, "y needs one value per row of X");
  require(w.shape(0) == n, "sample_weight needs one value per row of X");
  return gt::TrainingRows{x.data(), static_cast<i64>(n), static_cast<i64>(x.shape(1)), y.data(), w.data()};
}

// Shared by glmtree_forest_output and glmtree_decision_path. The tree weights come as a pointer
// and a count, not as a NumPy array, because the decision path supplies them from a std::vector of
// its own. The Forest borrows all its pointers.
gt::Forest forest(const In2<double> &x, const In1<i64> &feature, const In1<double> &threshold, const In1<i64> &left,
                  const In1<i64> &right, const In1<i64> &leaf, const In1<i64> &tree_offsets,
                  const double *tree_weight, size_t n_weights, const In2<double> &coef, const In1<double> &intercept,
                  const In1<double> &lower, const In1<double> &upper) {
  // The nodes of all trees lie end to end in these five parallel arrays, so one length covers them
  // all and tree_offsets marks where each tree begins.
  const size_t n = feature.shape(0);
  require(threshold.shape(0) == n && left.shape(0) == n && right.shape(0) == n && leaf.shape(0) == n,
          "feature, threshold, left, right and leaf need one entry per node");
  // Must precede the subtraction: the shape is unsigned, so 0 - 1 would wrap to a huge number of
  // trees.
  require(tree_offsets.shape(0) >= 1, "tree_offsets needs one entry per tree plus one");
  const size_t t = tree_offsets.shape(0) - 1;
  require(n_weights == t, "tree_weight needs one entry per tree");
  // Leaf models are counted apart from nodes, as only leaves have one. The rows of coef set the
  // number, and the other three arrays have to match it.
  const size_t l = coef.shape(0);
  require(intercept.shape(0) == l && lower.shape(0) == l && upper.shape(0) == l,
          "intercept, lower and upper need one entry per leaf model");
  // x is passed in for this check alone and is not stored in the Forest; the kernels receive its
  // data separately. A mismatch would make a leaf model read the wrong number of values per row.
  require(coef.shape(1) == x.shape(1), "X has " + std::to_string(x.shape(1)) + " features, but the leaf models have " +
                                           std::to_string(coef.shape(1)) + " coefficients");
  // The initialiser is positional, so the order here must follow the fields of gt::Forest. Many
  // neighbours share a type, and a swap of left and right, or of lower and upper, would still
  // compile.
  return gt::Forest{feature.data(), threshold.data(), left.data(), right.data(), leaf.data(), static_cast<i64>(n),
                    tree_offsets.data(), tree_weight, static_cast<i64>(t), coef.data(), intercept.data(),
                    lower.data(), upper.data(), static_cast<i64>(l), static_cast<i64>(coef.shape(1))};
}

// One split search (least squares or logistic) over checked arguments, its candidate rows (of
// `width` entries) as NumPy.
template <i64 width = 6, class Search>
qbind::Array<double> search(Search run, const In2<double> &x, const In1<double> &y, const In1<double> &w,
                                      const In1<i64> &rows, const In1<i64> &features, i64 grid, i64 min_leaf,
                                      const std::optional<In1<double>> &custom_values,
                                      const std::optional<In1<i64>> &custom_offsets,
                                      const std::optional<In2<i64>> &orders, int n_threads) {
  // Everything is validated with the GIL held before run is called, so run can take bare pointers.
  // The two bindings differ only in the callable they pass and in width, the number of values per
  // candidate row.
  const gt::TrainingRows data = training(x, y, w);
  const i64 k = static_cast<i64>(features.shape(0));
  // The rankings are features by node rows, the transpose of X. Their columns follow rows, not all
  // of X, so a ranking made for one node does not fit another of a different size.
  if (orders)
    require(orders->shape(0) == features.shape(0) && orders->shape(1) == rows.shape(0),
            "orders needs one row per searched feature and one column per node row");
  // Without custom splits this default-constructed value goes to run as it is; values and offsets
  // are set only after all the checks below have passed.
  gt::CustomSplits custom;
  // Comparing the two flags accepts both or neither. Without this, line order below would reach
  // for custom_values when only the offsets were given.
  require(custom_values.has_value() == custom_offsets.has_value(),
          "custom split values and their offsets come together");
  if (custom_offsets) {
    require(static_cast<i64>(custom_offsets->shape(0)) == k + 1,
            "custom_offsets needs one entry per searched feature plus one");
    const i64 *o = custom_offsets->data();
    // Together the three checks keep each feature's slice inside custom_values. With k = 3 and
    // five values, offsets [0, 2, 2, 5] give feature 0 two values, feature 1 none and feature 2
    // three.
    require(o[0] == 0, "custom_offsets must start at 0");
    // Equal neighbours are allowed and mean a feature without custom values. For k = 0 the loop
    // does not run, and the checks on either side then demand an empty list of values.
    for (i64 f = 0; f < k; ++f) require(o[f] <= o[f + 1], "custom_offsets must not decrease");
    require(o[k] == static_cast<i64>(custom_values->shape(0)), "custom_offsets must end at the number of custom values");
    custom.values = custom_values->data();
    custom.offsets = o;
  }
  // One row per searched feature, in the order of features. The buffer must match the row width
  // that run writes, so width and the callable have to be chosen together.
  quorlin::Buffer<double> out(quorlin::checked_mul(k, width, "the candidate rows"), "the candidate rows");
  {
    nb::gil_scoped_release release;
    // An absent ranking goes on as a null pointer. Only pointers and plain numbers are used here,
    // as the GIL is released.
    run(data, rows.data(), static_cast<i64>(rows.shape(0)), features.data(), k, grid, min_leaf, custom,
        orders ? orders->data() : nullptr, out.data(), n_threads);
  }
  return to_numpy(std::move(out), {extent(k), static_cast<size_t>(width)});
}

}  // namespace

// Registers the split searches, the reusable search object, the logistic fit, the column ranking
// and the two forest walks. The lambdas take their arrays by value, which keeps those arrays alive
// while the kernels run without the GIL.
QBIND_QUORLIN(bind_glmtree) {
  m.def(
      "glmtree_grid_positions",
      [](In1<double> sorted, i64 grid, i64 min_leaf) {
        const i64 n = static_cast<i64>(sorted.shape(0));
        // Starts at 1, so empty and single-value columns pass. Ties are accepted. A NaN among two
        // or more values is refused, because a comparison with NaN is false: [1.0, NaN] fails at i
        // = 1.
        for (i64 i = 1; i < n; ++i)
          require(sorted.data()[i - 1] <= sorted.data()[i], "the values must be sorted ascending");
        std::vector<i64> positions = gt::grid_positions(sorted.data(), n, grid, min_leaf);
        // The number of positions depends on the data, so it is read from the vector, and before
        // the move that empties it.
        const size_t k = positions.size();
        return to_numpy(std::move(positions), {k});
      },
      nb::arg("sorted_feature").noconvert(), nb::arg("n_split_grid"), nb::arg("min_samples_leaf"),
      "Candidate cut positions (numbers of rows on the left) of one sorted feature column.");
  m.def(
      "glmtree_side_losses",
      [](In2<double> x, In1<double> y, In1<double> w, In1<i64> rows, In1<i64> order, In1<i64> positions,
         int n_threads) {
        // training also checks that y and w cover all rows of X, not just the node's rows: rows
        // picks the node out of the full arrays.
        const gt::TrainingRows data = training(x, y, w);
        const i64 n = static_cast<i64>(rows.shape(0));
        require(order.shape(0) == rows.shape(0), "the order needs one entry per node row");
        const i64 k = static_cast<i64>(positions.shape(0));
        // One loss per side and cut, written by index, so left[i] and right[i] both belong to
        // positions[i]. Both vectors need their full size before the kernel writes to them.
        std::vector<double> left(extent(k)), right(extent(k));
        {
          nb::gil_scoped_release release;
          gt::side_losses(data, rows.data(), n, order.data(), positions.data(), k, left.data(), right.data(),
                          n_threads);
        }
        return std::make_tuple(to_numpy(std::move(left), {extent(k)}), to_numpy(std::move(right), {extent(k)}));
      },
      nb::arg("X").noconvert(), nb::arg("y").noconvert(), nb::arg("sample_weight").noconvert(),
      nb::arg("rows").noconvert(), nb::arg("order").noconvert(), nb::arg("positions").noconvert(), nb::kw_only(),
      nb::arg("n_threads").noconvert(),
      "Left and right losses of the marginal least-squares models of the cuts at `positions` of\n"
      "the node rows `rows` of X ranked by `order`.");
  m.def(
      "glmtree_split_search",
      [](In2<double> x, In1<double> y, In1<double> w, In1<i64> rows, In1<i64> features, i64 grid, i64 min_leaf,
         std::optional<In1<double>> custom_values, std::optional<In1<i64>> custom_offsets,
         std::optional<In2<i64>> orders, double tie_margin, int n_threads) {
        // Captures tie_margin so that the callable has the signature search expects, which knows
        // nothing of this extra setting. The logistic binding does the same with tie_break_C.
        const auto run = [tie_margin](const gt::TrainingRows &data, const i64 *node_rows, i64 n, const i64 *searched,
                                      i64 k, i64 g, i64 m, const gt::CustomSplits &custom, const i64 *ranked,
                                      double *out, int threads) {
          gt::split_search(data, node_rows, n, searched, k, g, m, custom, ranked, tie_margin, out, threads);
        };
        // Uses the default width of 6, matching the six values per row that split_search writes.
        return search(run, x, y, w, rows, features, grid, min_leaf, custom_values, custom_offsets, orders,
                      n_threads);
      },
      nb::arg("X").noconvert(), nb::arg("y").noconvert(), nb::arg("sample_weight").noconvert(),
      nb::arg("rows").noconvert(), nb::arg("features").noconvert(), nb::arg("n_split_grid"),
      nb::arg("min_samples_leaf"), nb::arg("custom_values").noconvert() = nb::none(),
      nb::arg("custom_offsets").noconvert() = nb::none(), nb::arg("orders").noconvert() = nb::none(), nb::kw_only(),
      nb::arg("tie_margin") = gt::kTolerance, nb::arg("n_threads").noconvert(),
      "Best cut of every searched feature of the node rows `rows` of X: one row per feature of\n"
      "(position, feature, impurity, left loss, right loss, threshold); NaN position, feature and\n"
      "threshold and infinite losses where a feature has no admissible cut. `orders` (optional)\n"
      "holds the node rows ranked by each searched feature, as glmtree_rank_columns gives them.\n"
      "A later cut wins only with an impurity lower by more than `tie_margin`.");
  // Holds state between calls, unlike the free functions: X and min_samples_leaf are fixed at
  // construction, while targets, weights, features and grid come with each search. This pays off
  // when the same rows are searched many times.
  nb::class_<gt::RowsSearch>(
      m, "GLMTreeRowsSearch",
      "The split search of all the rows of X as one node, repeated with other targets and weights\n"
      "(the first node of every tree of a booster): the rows' centred values, each feature's\n"
      "ranking, candidate cuts and the side of every row are found once per feature and grid and\n"
      "kept. `orders` (optional) ranks the rows by every feature, as glmtree_rank_columns gives\n"
      "them.")
      .def(
          "__init__",
          [](gt::RowsSearch *self, In2<double> x, std::optional<In2<i64>> orders, i64 min_leaf) {
            // The rankings are expected for all p columns, not only for those searched later, as
            // the features are not known until search is called.
            const size_t n = x.shape(0), p = x.shape(1);
            if (orders)
              require(orders->shape(0) == p && orders->shape(1) == n,
                      "orders needs one ranking of the rows of X per feature");
            // Placed after the checks and held to the end of the lambda, so the constructor runs
            // without the GIL. No Python object may be created below this line.
            nb::gil_scoped_release release;
            // nanobind has already allocated the storage for the object, so __init__ constructs
            // into it with placement new instead of returning a new object.
            new (self) gt::RowsSearch(x.data(), static_cast<i64>(n), static_cast<i64>(p),
                                      orders ? orders->data() : nullptr, min_leaf);
          },
          nb::arg("X").noconvert(), nb::arg("orders").noconvert() = nb::none(), nb::arg("min_samples_leaf"))
      .def_prop_ro("n_rows", &gt::RowsSearch::n_rows)
      .def(
          "search",
          [](gt::RowsSearch &self, In1<double> y, In1<double> w, In1<i64> features, i64 grid, double tie_margin,
             int n_threads) {
            // X is not passed again, so the row count comes from the object. y and w must follow
            // the row order of the X given at construction.
            const size_t n = static_cast<size_t>(self.n_rows());
            require(y.shape(0) == n, "y needs one value per row of X");
            require(w.shape(0) == n, "sample_weight needs one value per row of X");
            const i64 k = static_cast<i64>(features.shape(0));
            // The row width of 6 appears here and in the shape returned below; the two must change
            // together and match what RowsSearch::search writes.
            quorlin::Buffer<double> out(quorlin::checked_mul(k, 6, "the candidate rows"), "the candidate rows");
            {
              nb::gil_scoped_release release;
              self.search(y.data(), w.data(), features.data(), k, grid, tie_margin, out.data(), n_threads);
            }
            return to_numpy(std::move(out), {extent(k), 6});
          },
          nb::arg("y").noconvert(), nb::arg("sample_weight").noconvert(), nb::arg("features").noconvert(),
          nb::arg("n_split_grid"), nb::kw_only(), nb::arg("tie_margin") = gt::kTolerance,
          nb::arg("n_threads").noconvert(), "As glmtree_split_search on every row of X (no custom values).");
  m.def(
      "glmtree_logistic_split_search",
      [](In2<double> x, In1<double> y, In1<double> w, In1<i64> rows, In1<i64> features, i64 grid, i64 min_leaf,
         std::optional<In1<double>> custom_values, std::optional<In1<i64>> custom_offsets,
         std::optional<In2<i64>> orders, double tie_break_C, int n_threads) {
        // tie_break_C is infinite by default; a finite value turns on the ranking of tied cuts by
        // the penalised objective.
        const auto run = [tie_break_C](const gt::TrainingRows &data, const i64 *node_rows, i64 n, const i64 *searched,
                                       i64 k, i64 g, i64 m, const gt::CustomSplits &custom, const i64 *ranked,
                                       double *out, int threads) {
          gt::logistic_split_search(data, node_rows, n, searched, k, g, m, custom, ranked, tie_break_C, out, threads);
        };
        // Only the width is given and the callable's type is deduced, which works because width
        // comes first in the template's parameters. The wider row has room for the tie-break key.
        return search<gt::kLogisticRowWidth>(run, x, y, w, rows, features, grid, min_leaf, custom_values,
                                             custom_offsets, orders, n_threads);
      },
      nb::arg("X").noconvert(), nb::arg("y").noconvert(), nb::arg("sample_weight").noconvert(),
      nb::arg("rows").noconvert(), nb::arg("features").noconvert(), nb::arg("n_split_grid"),
      nb::arg("min_samples_leaf"), nb::arg("custom_values").noconvert() = nb::none(),
      nb::arg("custom_offsets").noconvert() = nb::none(), nb::arg("orders").noconvert() = nb::none(), nb::kw_only(),
      nb::arg("tie_break_C") = std::numeric_limits<double>::infinity(), nb::arg("n_threads").noconvert(),
      "As glmtree_split_search, with the side losses of unpenalised logistic regressions fitted on\n"
      "either side of each cut (labels 0 and 1): the clipped cross-entropy of their probabilities.\n"
      "Rows have a seventh entry. Cuts whose impurity ties at the least loss (both sides separated\n"
      "or of one class) are ranked, with a finite `tie_break_C`, by the objective (log-loss plus\n"
      "penalty, weighted over the sides) of the leaves' logistic models fitted on their sides\n"
      "(standardised columns, penalised with C); that key is the seventh entry (NaN where the best\n"
      "cut is not tied).");
  // Fits one model on all the rows given, without node rows or thread count. C is keyword-only and
  // defaults to infinity, which means no penalty.
  m.def(
      "glmtree_logistic_fit",
      [](In2<double> x, In1<double> y, In1<double> w, double C) {
        const size_t n = x.shape(0), p = x.shape(1);
        require(y.shape(0) == n, "y needs one value per row of X");
        require(w.shape(0) == n, "sample_weight needs one value per row of X");
        // The kernel writes the coefficients and the intercept through pointers and returns the
        // rest in out, so coef must have its p entries beforehand. The intercept is kept apart and
        // is not one of the p.
        std::vector<double> coef(p);
        double intercept = 0.0;
        gt::LogisticOutcome out;
        {
          nb::gil_scoped_release release;
          out = gt::logistic_fit(x.data(), y.data(), w.data(), static_cast<i64>(n), static_cast<i64>(p), C,
                                 &intercept, coef.data());
        }
        // The shape uses p, not coef.size(), so moving coef in the same expression does no harm.
        // The order of this tuple is what Python callers unpack.
        return std::make_tuple(to_numpy(std::move(coef), {p}), intercept, out.loss, out.iterations, out.separated);
      },
      nb::arg("X").noconvert(), nb::arg("y").noconvert(), nb::arg("sample_weight").noconvert(), nb::kw_only(),
      nb::arg("C") = std::numeric_limits<double>::infinity(),
      "Weighted logistic regression with an intercept (labels 0 and 1), scikit-learn's\n"
      "LogisticRegression(C=C) objective (C inf: no penalty): (coefficients, intercept, clipped\n"
      "cross-entropy, Newton steps, whether the rows were separated).");
  // Evaluated once when the module is set up and exposed as a plain value, so that Python code can
  // compare a loss with the same bound the C++ side has.
  m.attr("glmtree_least_logistic_loss") = gt::least_logistic_loss();
  m.def(
      "glmtree_rank_columns",
      [](In2<double> x, In1<i64> rows, In1<i64> features, int n_threads) {
        const size_t n = x.shape(0);
        // Ranking needs neither targets nor weights, so the struct is built directly with null
        // pointers instead of through training, which would demand both arrays.
        const gt::TrainingRows data{x.data(), static_cast<i64>(n), static_cast<i64>(x.shape(1)), nullptr, nullptr};
        // m is the number of node rows here; the lambda captures nothing, so this does not touch
        // the module handle of the same name outside.
        const i64 k = static_cast<i64>(features.shape(0)), m = static_cast<i64>(rows.shape(0));
        // The k x m layout is the one that search expects for orders, so the result can be passed
        // on unchanged with the same rows and features.
        quorlin::Buffer<i64> out(quorlin::checked_mul(k, m, "the rankings"), "the rankings");
        {
          nb::gil_scoped_release release;
          gt::rank_columns(data, rows.data(), m, features.data(), k, out.data(), n_threads);
        }
        return to_numpy(std::move(out), {extent(k), extent(m)});
      },
      nb::arg("X").noconvert(), nb::arg("rows").noconvert(), nb::arg("features").noconvert(), nb::kw_only(),
      nb::arg("n_threads").noconvert(),
      "The rows `rows` of X ranked by each feature (stable), one row of training-row indices per feature.");
  // Each row is sent down every tree, and the output of the leaf it reaches is scaled by that
  // tree's weight before summing.
  m.def(
      "glmtree_forest_output",
      [](In2<double> x, In1<i64> feature, In1<double> threshold, In1<i64> left, In1<i64> right, In1<i64> leaf,
         In1<i64> tree_offsets, In1<double> tree_weight, In2<double> coef, In1<double> intercept, In1<double> lower,
         In1<double> upper, int n_threads) {
        // forest checks all lengths and the feature count of X, so the kernel gets only pointers
        // that agree in size. f borrows from the array parameters, which live until the lambda
        // returns.
        const gt::Forest f = forest(x, feature, threshold, left, right, leaf, tree_offsets, tree_weight.data(),
                                    tree_weight.shape(0), coef, intercept, lower, upper);
        const i64 n = static_cast<i64>(x.shape(0));
        // One value per row, whatever the number of trees, as their outputs are summed.
        quorlin::Buffer<double> out(n, "the output");
        {
          nb::gil_scoped_release release;
          gt::forest_output(f, x.data(), n, out.data(), n_threads);
        }
        return to_numpy(std::move(out), {extent(n)});
      },
      nb::arg("X").noconvert(), nb::arg("feature").noconvert(), nb::arg("threshold").noconvert(),
      nb::arg("left").noconvert(), nb::arg("right").noconvert(), nb::arg("leaf").noconvert(),
      nb::arg("tree_offsets").noconvert(), nb::arg("tree_weight").noconvert(), nb::arg("coef").noconvert(),
      nb::arg("intercept").noconvert(), nb::arg("lower").noconvert(), nb::arg("upper").noconvert(), nb::kw_only(),
      nb::arg("n_threads").noconvert(),
      "Weighted sum over the trees of the output of the leaf each row reaches.");
  // Takes the same model arrays as glmtree_forest_output except tree_weight, which has no bearing
  // on which nodes a row passes.
  m.def(
      "glmtree_decision_path",
      [](In2<double> x, In1<i64> feature, In1<double> threshold, In1<i64> left, In1<i64> right, In1<i64> leaf,
         In1<i64> tree_offsets, In2<double> coef, In1<double> intercept, In1<double> lower, In1<double> upper,
         int n_threads) {
        // Forest needs a weight per tree, so each gets 1.0. The test avoids the unsigned wrap of 0
        // - 1, which would ask for an enormous vector; empty offsets give no weights here and are
        // then refused by forest. The vector is named because f keeps a pointer to its data.
        const std::vector<double> weight(tree_offsets.shape(0) > 0 ? tree_offsets.shape(0) - 1 : 0, 1.0);
        const gt::Forest f = forest(x, feature, threshold, left, right, leaf, tree_offsets, weight.data(),
                                    weight.size(), coef, intercept, lower, upper);
        // tree_offsets of length 1 passes forest with zero trees, so this must come before entry 1
        // is read below.
        require(f.n_trees >= 1, "a decision path needs a tree");
        // The end of the first tree is its node count and the width of the result. With offsets
        // [0, 5, 12] the matrix has 5 columns, although the forest holds 12 nodes.
        const i64 n = static_cast<i64>(x.shape(0)), nodes = tree_offsets.data()[1];
        // The value comes from the caller's array and sizes the output, so it is bounded first: a
        // negative one has no meaning as a width, and one above n_nodes would point past the node
        // arrays.
        require(nodes >= 0 && nodes <= f.n_nodes, "tree offsets must end at the number of nodes");
        // The matrix is dense, a double per row and node, so its size goes through checked_mul:
        // 1000 rows and 5 nodes take 5000 values.
        quorlin::Buffer<double> out(quorlin::checked_mul(n, nodes, "the path matrix"), "the path matrix");
        {
          nb::gil_scoped_release release;
          gt::decision_path(f, x.data(), n, out.data(), n_threads);
        }
        return to_numpy(std::move(out), {extent(n), extent(nodes)});
      },
      nb::arg("X").noconvert(), nb::arg("feature").noconvert(), nb::arg("threshold").noconvert(),
      nb::arg("left").noconvert(), nb::arg("right").noconvert(), nb::arg("leaf").noconvert(),
      nb::arg("tree_offsets").noconvert(), nb::arg("coef").noconvert(), nb::arg("intercept").noconvert(),
      nb::arg("lower").noconvert(), nb::arg("upper").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
      "Row-by-node indicator of the nodes on each row's path through the first tree.");
}
