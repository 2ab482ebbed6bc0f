// Random forests fitted natively and walks of fitted trees over rows
// (quorlin.testsuite.utils.amif.rf_mi), rows drawn from their leaves and their thin leaves
// pruned (quorlin.testsuite.utils.amif._adversarial_forest).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <vector>

#include "numpy.hpp"
#include "quorlin/trees/forest_fit.hpp"
#include "quorlin/trees/leaf_draw.hpp"
#include "quorlin/trees/leaf_prune.hpp"
#include "quorlin/trees/path_gain.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;

namespace {

// Per-tree node arrays may be strided views (the fields of scikit-learn's node records).
template <class T>
using Field = nb::ndarray<const T, nb::ndim<1>, nb::device::cpu>;
// One array per tree, with the list index as the tree number. The entries are handles on the
// caller's arrays, not copies of their data, so the views made from them below are valid as long
// as these handles live.
template <class T>
using Fields = std::vector<Field<T>>;

// Turns an array handle into a pointer and a step for the walks. The size is checked here because
// the result carries no length of its own.
template <class T>
quorlin::trees::Strided<T> strided(const Field<T> &a, i64 size, const char *name, size_t tree) {
  require(static_cast<i64>(a.shape(0)) == size,
          std::string(name) + " of tree " + std::to_string(tree) + " needs one entry per node of its left array");
  // The stride of an ndarray counts elements, not bytes: a float64 field inside 64-byte node
  // records has a stride of 8, and a plain contiguous array has 1.
  return {a.data(), static_cast<i64>(a.stride(0))};
}

// Node numbers and features, 64-bit (scikit-learn's node records) or 32-bit (a forest kept
// for walks).
using IndexField = nb::ndarray<nb::ro, nb::ndim<1>, nb::device::cpu>;
using IndexFields = std::vector<IndexField>;

// Tells 64-bit from 32-bit indices by the type the array has at run time. Any other type, unsigned
// integers included, ends in a TypeError that names the field and the tree.
bool wide_index(const nb::dlpack::dtype &type, const char *name, size_t tree) {
  if (type == nb::dtype<std::int64_t>()) return true;
  if (type == nb::dtype<std::int32_t>()) return false;
  throw nb::type_error((std::string(name) + " of tree " + std::to_string(tree) +
                        " must hold 32- or 64-bit integers").c_str());
}

// size < 0: the array sets the tree's size.
quorlin::trees::StridedIndex index_field(const IndexField &a, i64 size, const char *name, size_t tree) {
  // A negative size skips the comparison, which is how the left array gets through: there is
  // nothing yet to compare it with.
  require(size < 0 || static_cast<i64>(a.shape(0)) == size,
          std::string(name) + " of tree " + std::to_string(tree) + " needs one entry per node of its left array");
  const auto stride = static_cast<i64>(a.stride(0));
  // IndexField fixes no element type, so data() is an untyped pointer and the cast has to follow
  // the type found at run time. Reading 32-bit entries as 64-bit ones would join two node numbers
  // into one.
  if (wide_index(a.dtype(), name, tree)) return {static_cast<const std::int64_t *>(a.data()), stride};
  return {static_cast<const std::int32_t *>(a.data()), stride};
}

// The trees' node arrays as the walks read them.
std::vector<quorlin::trees::TreeArrays> tree_arrays(const IndexFields &left, const IndexFields &right,
                                                    const IndexFields &feature, const Fields<double> &threshold,
                                                    const std::optional<Fields<std::uint8_t>> &missing_left) {
  const size_t n_trees = left.size();
  // The loop below uses the same index t on all four lists, so a shorter list would be read past
  // its end.
  require(right.size() == n_trees && feature.size() == n_trees && threshold.size() == n_trees,
          "left, right, feature and threshold need one array per tree");
  // Missing-value directions are given for all trees or for none; a list that covers only some of
  // the trees is refused.
  require(!missing_left || missing_left->size() == n_trees, "missing_left needs one array per tree");
  std::vector<quorlin::trees::TreeArrays> trees(n_trees);
  for (size_t t = 0; t < n_trees; ++t) {
    quorlin::trees::TreeArrays &a = trees[t];
    // The left array sets the size of the tree, and it must do so before the other fields are
    // viewed, because each of them is compared with a.size.
    a.size = static_cast<i64>(left[t].shape(0));
    a.left = index_field(left[t], -1, "left", t);
    a.right = index_field(right[t], a.size, "right", t);
    a.feature = index_field(feature[t], a.size, "feature", t);
    a.threshold = strided(threshold[t], a.size, "threshold", t);
    // Without the list, the field keeps whatever value TreeArrays starts it with.
    if (missing_left) a.missing_left = strided((*missing_left)[t], a.size, "missing_left", t);
  }
  return trees;
}

// Builds views of the node arrays, walks all rows through all trees, and returns a rows x trees
// matrix of node numbers. The views borrow memory from the argument lists, which outlive the call
// to the kernel.
qbind::Array<i64> tree_leaves(const IndexFields &left, const IndexFields &right, const IndexFields &feature,
                              const Fields<double> &threshold, qbind::In<float, 2> X,
                              const std::optional<Fields<std::uint8_t>> &missing_left, int n_threads) {
  // Done while the GIL is still held, and before any output is allocated, so badly shaped trees
  // are reported first.
  const std::vector<quorlin::trees::TreeArrays> trees = tree_arrays(left, right, feature, threshold, missing_left);
  const i64 n_rows = static_cast<i64>(X.shape(0)), n_trees = static_cast<i64>(trees.size());
  // One cell per row and tree: 1000 rows in 20 trees take 20000 entries.
  quorlin::Buffer<i64> out(quorlin::checked_mul(n_rows, n_trees, "leaves"), "leaves");
  {
    nb::gil_scoped_release release;
    quorlin::trees::leaf_indices(trees, X.data(), n_rows, static_cast<i64>(X.shape(1)), out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {qbind::extent(n_rows), qbind::extent(n_trees)});
}

// Takes the leaf numbers as computed beforehand and needs no trees: rows that share a number in a
// column of leaves belong to the same leaf of that tree. The output has as many columns as X, and
// its row count is free of that of X.
qbind::Array<double> draw_from_leaves(qbind::In<double, 2> X, qbind::In<i64, 2> leaves, i64 n_draws,
                                      std::uint64_t seed, int n_threads) {
  // Row i of leaves describes row i of X, and the kernel gets one row count for both.
  require(leaves.shape(0) == X.shape(0), "leaves needs one row per row of X, got " + std::to_string(leaves.shape(0)) +
                                             " for " + std::to_string(X.shape(0)));
  // Zero draws are accepted here and ask for an array of shape (0, n_cols). A negative count has
  // to be stopped before it sizes the buffer.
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

using Children = nb::ndarray<nb::ndim<1>, nb::device::cpu>;

// The trees' writable child arrays, one of int64 or int32 per tree.
std::vector<quorlin::trees::ChildArrays> child_arrays(const std::vector<Children> &left,
                                                      const std::vector<Children> &right) {
  const size_t n_trees = left.size();
  // Checked first, since the loop reads right[t] for every tree in left.
  require(right.size() == n_trees, "left and right need one array per tree");
  std::vector<quorlin::trees::ChildArrays> trees(n_trees);
  for (size_t t = 0; t < n_trees; ++t) {
    // The size is stored once per tree and serves both child arrays.
    require(right[t].shape(0) == left[t].shape(0),
            "right of tree " + std::to_string(t) + " needs one entry per node of its left array");
    trees[t].size = static_cast<i64>(left[t].shape(0));
    // The integer type is settled per tree, so a list may mix 64-bit and 32-bit trees. Within one
    // tree left and right must agree; prune_walked relies on this when it looks at left.wide
    // alone.
    const bool wide = wide_index(left[t].dtype(), "left", t);
    require(wide_index(right[t].dtype(), "right", t) == wide,
            "left and right of tree " + std::to_string(t) + " need the same integer type");
    // The pointer goes in untyped, and the wide flag tells the pruning how to read and write the
    // entries. It points into the caller's array, so changes show up there directly.
    trees[t].left = {left[t].data(), static_cast<i64>(left[t].stride(0)), wide};
    trees[t].right = {right[t].data(), static_cast<i64>(right[t].stride(0)), wide};
  }
  return trees;
}

// Returns nothing: the result is the changed child arrays of the caller. The node numbers in
// leaves must come from the trees as they stand before the call, as they decide how many real rows
// each leaf holds.
void prune_leaves(const std::vector<Children> &left, const std::vector<Children> &right, qbind::In<i64, 2> leaves,
                  i64 min_node_size, int n_threads) {
  const std::vector<quorlin::trees::ChildArrays> trees = child_arrays(left, right);
  // Column t of leaves belongs to tree t.
  require(static_cast<size_t>(leaves.shape(1)) == trees.size(),
          "leaves needs one column per tree, got " + std::to_string(leaves.shape(1)) + " for " +
              std::to_string(trees.size()) + " trees");
  // Needs no block of its own, because no Python object is created after the kernel call. The GIL
  // is taken back when the function returns.
  nb::gil_scoped_release release;
  quorlin::trees::prune_leaves(trees, leaves.data(), static_cast<i64>(leaves.shape(0)), min_node_size, n_threads);
}

// Joins the walk and the pruning in one call, so the caller needs no leaf matrix. Each tree is
// described twice over the same memory: children is the view that gets written, and walks is the
// view that gets read.
std::vector<qbind::Array<i64>> prune_walked(const std::vector<Children> &left, const std::vector<Children> &right,
                                            const IndexFields &feature, const Fields<double> &threshold,
                                            const std::optional<Fields<std::uint8_t>> &missing_left,
                                            qbind::In<float, 2> X, i64 min_node_size, int n_threads) {
  // This comes first because it checks the sizes and types of left and right. The loop below uses
  // both without checking them again.
  const std::vector<quorlin::trees::ChildArrays> children = child_arrays(left, right);
  require(feature.size() == children.size() && threshold.size() == children.size(),
          "left, right, feature and threshold need one array per tree");
  require(!missing_left || missing_left->size() == children.size(), "missing_left needs one array per tree");
  // The walks read the same child arrays that the pruning changes.
  std::vector<quorlin::trees::TreeArrays> walks(children.size());
  // Follows tree_arrays field by field, but takes the size and the child types from children. The
  // two list arguments have a different array type there, so that function cannot be called with
  // them.
  for (size_t t = 0; t < children.size(); ++t) {
    quorlin::trees::TreeArrays &walk = walks[t];
    walk.size = children[t].size;
    // Builds a read view over the memory that the pruning writes to. One flag is enough for left
    // and right, since child_arrays has refused trees whose two types differ. A copy here would
    // let rows walk the old tree after the pruning.
    const auto index = [&](const Children &a) {
      return children[t].left.wide
                 ? quorlin::trees::StridedIndex(static_cast<const std::int64_t *>(a.data()), static_cast<i64>(a.stride(0)))
                 : quorlin::trees::StridedIndex(static_cast<const std::int32_t *>(a.data()), static_cast<i64>(a.stride(0)));
    };
    walk.left = index(left[t]);
    walk.right = index(right[t]);
    // The remaining fields are only read, but must have one entry for each node of the left array.
    walk.feature = index_field(feature[t], walk.size, "feature", t);
    walk.threshold = strided(threshold[t], walk.size, "threshold", t);
    if (missing_left) walk.missing_left = strided((*missing_left)[t], walk.size, "missing_left", t);
  }
  const i64 n_rows = static_cast<i64>(X.shape(0));
  // Each tree gets a buffer of its own instead of a column in a shared matrix, so each can become
  // a separate 1-D array without rearranging anything.
  std::vector<quorlin::Buffer<i64>> out;
  std::vector<i64 *> leaves;
  for (size_t t = 0; t < children.size(); ++t) {
    // Growing the vector may move the buffers added earlier, while leaves already holds their data
    // pointers. This relies on a moved Buffer keeping its memory in place.
    out.emplace_back(n_rows, "leaves");
    leaves.push_back(out.back().data());
  }
  {
    nb::gil_scoped_release release;
    // The same trees go in twice, as walks and as children, and must be in the same order in both,
    // as must the output pointers.
    quorlin::trees::prune_walked(walks, children, X.data(), n_rows, static_cast<i64>(X.shape(1)), min_node_size, leaves,
                                 n_threads);
  }
  std::vector<qbind::Array<i64>> arrays;
  // Runs with the GIL held again, as each step creates an array. The pointers in leaves are not
  // used after this.
  for (quorlin::Buffer<i64> &o : out) arrays.push_back(qbind::to_numpy(std::move(o), {qbind::extent(n_rows)}));
  return arrays;
}

// One fitted tree as NumPy arrays, in this order: left, right, feature, threshold, impurity,
// n_node_samples, weighted_n_node_samples, missing_left, value (nodes x n_values), max_depth.
using TreeOut = std::tuple<qbind::Array<std::int32_t>, qbind::Array<std::int32_t>, qbind::Array<std::int32_t>,
                           qbind::Array<double>,
                           qbind::Array<double>, qbind::Array<i64>, qbind::Array<double>, qbind::Array<std::uint8_t>,
                           qbind::Array<double>, i64>;

// The settings both forest growers share, the criterion checked.
quorlin::trees::ForestSettings forest_settings(int criterion, i64 n_trees, i64 max_features, i64 min_samples_leaf,
                                               i64 max_depth, std::uint64_t seed) {
  // Checked before the cast below, which would turn any integer into a Criterion, even one that
  // names no criterion.
  require(criterion >= 0 && criterion <= 2, "criterion must be 0 (Gini), 1 (entropy) or 2 (squared error)");
  // The oob and walk_only settings are not touched here. They keep their defaults unless the
  // caller sets them, as fit_forest does.
  quorlin::trees::ForestSettings settings;
  settings.criterion = static_cast<quorlin::trees::Criterion>(criterion);
  settings.n_trees = n_trees;
  settings.max_features = max_features;
  settings.min_samples_leaf = min_samples_leaf;
  settings.max_depth = max_depth;
  settings.seed = seed;
  return settings;
}

// Fits the whole forest first and then moves each tree's arrays into NumPy, without a second copy
// of the forest being built in between. The second part of the result is None unless oob is set.
std::tuple<std::vector<TreeOut>, std::optional<std::tuple<qbind::Array<double>, qbind::Array<i64>>>> fit_forest(
    qbind::In<float, 2> X, qbind::In<double, 1> y, i64 n_classes, int criterion, i64 n_trees, i64 max_features,
    i64 min_samples_leaf, i64 max_depth, std::uint64_t seed, bool oob, int n_threads, bool walk_only) {
  // The kernel gets one row count, taken from X, and would read past the end of a shorter y.
  require(y.shape(0) == X.shape(0), "y needs one value per row of X, got " + std::to_string(y.shape(0)) + " for " +
                                        std::to_string(X.shape(0)));
  quorlin::trees::ForestSettings settings =
      forest_settings(criterion, n_trees, max_features, min_samples_leaf, max_depth, seed);
  // These two settings are what sets this call apart from forest_path_gains, which leaves both at
  // their defaults.
  settings.oob = oob;
  settings.walk_only = walk_only;
  const i64 n_rows = static_cast<i64>(X.shape(0));
  // Declared outside the block so that the fitted trees outlive it: they are filled without the
  // GIL and turned into arrays with it.
  quorlin::trees::FittedForest forest;
  {
    nb::gil_scoped_release release;
    forest = quorlin::trees::fit_forest(X.data(), n_rows, static_cast<i64>(X.shape(1)), y.data(), n_classes,
                                        settings, n_threads);
  }
  // The number of values kept per node and per out-of-bag row. Three classes give 3, and a numeric
  // target, with n_classes 0, gives 1.
  const size_t nv = static_cast<size_t>(n_classes > 0 ? n_classes : 1);
  std::vector<TreeOut> trees;
  trees.reserve(forest.trees.size());
  // The reference must not be const, as the arrays are moved out of the tree. What remains in
  // forest.trees afterwards is not to be read.
  for (quorlin::trees::FittedTree &t : forest.trees) {
    // The node count has to be read before t.left is moved away in the next statement. With
    // walk_only the arrays that walks do not need are given a length of zero: for 7 nodes and 3
    // classes, value has shape (0, 3) instead of (7, 3).
    const size_t nodes = t.left.size(), kept = walk_only ? 0 : nodes;
    // The order must follow TreeOut. The compiler catches only part of a mix-up: left, right and
    // feature share one type, as do threshold and impurity, so swapping two of those would still
    // compile and hand callers the wrong arrays.
    trees.emplace_back(qbind::to_numpy(std::move(t.left), {nodes}), qbind::to_numpy(std::move(t.right), {nodes}),
                       qbind::to_numpy(std::move(t.feature), {nodes}), qbind::to_numpy(std::move(t.threshold), {nodes}),
                       qbind::to_numpy(std::move(t.impurity), {kept}),
                       qbind::to_numpy(std::move(t.n_node_samples), {kept}),
                       qbind::to_numpy(std::move(t.weighted_n_node_samples), {kept}),
                       qbind::to_numpy(std::move(t.missing_left), {nodes}), qbind::to_numpy(std::move(t.value), {kept, nv}),
                       t.max_depth);
  }
  // Starts out empty, which reaches Python as None.
  std::optional<std::tuple<qbind::Array<double>, qbind::Array<i64>>> out_of_bag;
  // The sums have one row per row of X with nv values each; the counts have one entry per row.
  // Callers need both, since dividing a row's sum by its count gives its mean, and a row that
  // every tree drew has a count of zero.
  if (oob)
    out_of_bag.emplace(qbind::to_numpy(std::move(forest.oob_sum), {qbind::extent(n_rows), nv}),
                       qbind::to_numpy(std::move(forest.oob_count), {qbind::extent(n_rows)}));
  return {std::move(trees), std::move(out_of_bag)};
}

// Returns two summaries instead of the trees themselves, so its output does not depend on the
// number of nodes. X and y are what the forest is fitted on; X_score holds the rows that are sent
// down the paths.
std::tuple<qbind::Array<double>, qbind::Array<double>> forest_path_gains(
    qbind::In<float, 2> X, qbind::In<double, 1> y, i64 n_classes, int criterion, i64 n_trees, i64 max_features,
    i64 min_samples_leaf, i64 max_depth, std::uint64_t seed, qbind::In<float, 2> X_score, int n_threads) {
  require(y.shape(0) == X.shape(0), "y needs one value per row of X, got " + std::to_string(y.shape(0)) + " for " +
                                        std::to_string(X.shape(0)));
  // A split names its feature by column number in X, so the scored rows need the same columns.
  // Their number of rows is free.
  require(X_score.shape(1) == X.shape(1), "X_score needs the " + std::to_string(X.shape(1)) + " columns of X, got " +
                                              std::to_string(X_score.shape(1)));
  // Taken as they come from the shared helper, which is why they can be const here and not in
  // fit_forest.
  const quorlin::trees::ForestSettings settings =
      forest_settings(criterion, n_trees, max_features, min_samples_leaf, max_depth, seed);
  const i64 n_rows = static_cast<i64>(X.shape(0)), n_features = static_cast<i64>(X.shape(1));
  const i64 n_score = static_cast<i64>(X_score.shape(0));
  // The tree count sizes the gains below, so zero and negative values are turned away before the
  // allocation.
  require(n_trees > 0, "n_trees must be positive, got " + std::to_string(n_trees));
  // One sum per scored row, added up over the trees.
  quorlin::Buffer<double> sums(n_score, "path sums");
  // One row per tree and one column per feature: 200 trees on 30 features take 6000 values. The
  // trees are kept apart here, unlike in the sums.
  quorlin::Buffer<double> gains(quorlin::checked_mul(n_trees, n_features, "feature gains"), "feature gains");
  {
    nb::gil_scoped_release release;
    quorlin::trees::forest_path_gains(X.data(), n_rows, n_features, y.data(), n_classes, settings, X_score.data(),
                                      n_score, sums.data(), gains.data(), n_threads);
  }
  return {qbind::to_numpy(std::move(sums), {qbind::extent(n_score)}),
          qbind::to_numpy(std::move(gains), {qbind::extent(n_trees), qbind::extent(n_features)})};
}

}  // namespace

// The names given to nb::arg are matched to the C++ parameters by position. Arguments of the same
// type could be swapped without any compile error, so each list must be kept in step with its
// function.
QBIND_QUORLIN(bind_trees) {
  // Here missing_left comes after X and may be left out, which means None.
  m.def("tree_leaves", &tree_leaves, nb::arg("left").noconvert(), nb::arg("right").noconvert(),
        nb::arg("feature").noconvert(), nb::arg("threshold").noconvert(), nb::arg("X").noconvert(),
        nb::arg("missing_left").noconvert() = nb::none(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "The leaf (node number) each row of X (float32, rows x columns, C order) reaches in each tree\n"
        "(int64, rows x trees, C order), as scikit-learn's apply returns it; runs on n_threads threads.\n\n"
        "Each argument but X is a list with one 1-D array per tree (strided views are read in place):\n"
        "left and right children (int64 or int32, -1 at leaves), split feature (int64 or int32),\n"
        "threshold (float64), and optionally missing_left (uint8: NaN goes left where set, else\n"
        "right). A row goes left when its value is <= the threshold, as in scikit-learn.");
  // The seed is an unsigned 64-bit parameter, so a negative Python integer is refused at the call.
  m.def("draw_from_leaves", &draw_from_leaves, nb::arg("X").noconvert(), nb::arg("leaves").noconvert(),
        nb::arg("n_draws"), nb::arg("seed"), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "n_draws synthetic rows (float64, n_draws x columns) drawn from the leaves of a fitted forest.\n\n"
        "X holds the real rows (float64, rows x columns, C order), leaves the leaf each of them reaches\n"
        "in each tree (int64, rows x trees, C order; what the forest's apply returns). Each drawn row\n"
        "picks one (real row, tree) pair uniformly, so a tree and a leaf in proportion to its real\n"
        "rows; each column then copies its value from a real row of that leaf picked uniformly, every\n"
        "column on its own. Drawn row i uses only the random stream (seed, i): the same seed gives\n"
        "the same rows on any number of threads (at most n_threads).");
  // Nothing is returned to Python, so a caller has to keep hold of the arrays passed in to see the
  // result.
  m.def("prune_leaves", &prune_leaves, nb::arg("left").noconvert(), nb::arg("right").noconvert(),
        nb::arg("leaves").noconvert(), nb::arg("min_node_size"), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Folds away, in place, the leaves of fitted trees that hold fewer than min_node_size real rows\n"
        "or none (the adversarial random forest's rule); runs on n_threads threads.\n\n"
        "left and right are lists with one writable 1-D int64 or int32 array per tree (the child arrays,\n"
        "-1 at leaves; strided views are changed in place); leaves is the node each real row\n"
        "reaches in each tree (int64, rows x trees, C order; what the forest's apply returns).\n"
        "A pruned node's parent points both ways to its sibling, and a parent left pointing to a\n"
        "pruned node is pruned in the next pass.");
  // Unlike in tree_leaves, missing_left stands before X and has no default. Callers without such
  // arrays must pass None, or X would land in the wrong place.
  m.def("prune_walked", &prune_walked, nb::arg("left").noconvert(), nb::arg("right").noconvert(),
        nb::arg("feature").noconvert(), nb::arg("threshold").noconvert(), nb::arg("missing_left").noconvert(),
        nb::arg("X").noconvert(), nb::arg("min_node_size"), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Prunes fitted trees in place as prune_leaves does, each with the leaves the real rows X\n"
        "(float32, rows x columns, C order) reach in it, and returns per tree the leaf each of them\n"
        "reaches in the pruned tree (int64, one per row): what tree_leaves of the pruned tree gives,\n"
        "where only the rows of a pruned leaf walk again. left and right are lists of the trees'\n"
        "writable child arrays (int64 or int32), feature, threshold and missing_left (uint8 arrays,\n"
        "or None) lists of their other walk arrays, as tree_leaves reads them; runs on n_threads\n"
        "threads (one tree on all of them, several trees side by side, one thread each).");
  // The out-of-bag switch is a required argument, while walk_only can be named or left out. The
  // shape of the result follows these two: oob decides between a pair of arrays and None, and
  // walk_only empties four arrays per tree but keeps the tuple at ten entries.
  m.def("fit_forest", &fit_forest, nb::arg("X").noconvert(), nb::arg("y").noconvert(), nb::arg("n_classes"),
        nb::arg("criterion"), nb::arg("n_trees"), nb::arg("max_features"), nb::arg("min_samples_leaf"),
        nb::arg("max_depth"), nb::arg("seed"), nb::arg("oob"), nb::kw_only(), nb::arg("n_threads").noconvert(),
        nb::arg("walk_only") = false,
        "A random forest of bootstrapped trees with exact best splits, fitted on n_threads threads.\n\n"
        "X is float32 (rows x columns, C order; NaN is missing), y float64: class codes 0 ..\n"
        "n_classes - 1, or a finite target with n_classes 0. criterion: 0 Gini, 1 entropy (bits), 2\n"
        "squared error. max_depth < 0 sets no limit. Tree t uses only the random stream (seed, t),\n"
        "so the forest is the same on any number of threads. Returns (trees, out_of_bag): per tree\n"
        "the tuple (left, right, feature (int32), threshold, impurity, n_node_samples,\n"
        "weighted_n_node_samples, missing_left, value, max_depth) in scikit-learn's node layout,\n"
        "value holding the class shares or the mean per node; with oob, the per-row sums of the\n"
        "class shares (or means) of the trees that did not draw the row, and their number. With\n"
        "walk_only, only what walks of rows read is kept: impurity, n_node_samples,\n"
        "weighted_n_node_samples and value are empty (the forest takes less than half the memory).");
  // The arguments up to seed stand in the same order as for fit_forest, and X_score takes the
  // place of oob. As an example of one decrease, a node with weight 10 and impurity 0.5, split
  // into weights 4 and 6 with impurities 0 and 0.5, adds 5 - 0 - 3 = 2 to the sum of each scored
  // row that passes it, and once to its tree's entry for the feature.
  m.def("forest_path_gains", &forest_path_gains, nb::arg("X").noconvert(), nb::arg("y").noconvert(),
        nb::arg("n_classes"), nb::arg("criterion"), nb::arg("n_trees"), nb::arg("max_features"),
        nb::arg("min_samples_leaf"), nb::arg("max_depth"), nb::arg("seed"), nb::arg("X_score").noconvert(),
        nb::kw_only(), nb::arg("n_threads").noconvert(),
        "The forest fit_forest fits (same arguments, without oob), scored as its trees are grown and\n"
        "never held whole. Returns (path_sums, tree_gains): per row of X_score (float32, rows x the\n"
        "columns of X, C order) the sum over the trees, in order, of the impurity decreases\n"
        "W[v] I[v] - W[l] I[l] - W[r] I[r] of the split nodes on its path (float64); and per tree\n"
        "and feature those decreases of the tree's nodes that split on the feature, summed in node\n"
        "order (float64, n_trees x columns). The same on any number of threads.");
}
