// Functional-ANOVA unwrapping of tree ensembles (quorlin.testsuite.interpret.fanova.tree_constant):
// flattening of node records into leaf records, rearrangement of leaves into effect tables,
// purification of tables and lookup of table cells for rows.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "numpy.hpp"
#include "quorlin/common.hpp"
#include "quorlin/fanova/effect_tables.hpp"
#include "quorlin/fanova/tree_unwrap.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i64 = std::int64_t;
using quorlin::require;
namespace fa = quorlin::fanova;

namespace {

template <class T>
using In1 = qbind::In<T, 1>;
using Table = nb::ndarray<const double, nb::c_contig, nb::device::cpu>;
using MutableTable = nb::ndarray<double, nb::c_contig, nb::device::cpu>;
using Matrix = nb::ndarray<const double, nb::ndim<2>, nb::device::cpu>;
using qbind::to_numpy;

// One-dimensional companion of qbind::to_numpy, which the using-declaration above brings into the
// same overload set. The length is saved first because the vector gives up its contents in the
// inner call.
template <class T>
qbind::Array<T> to_numpy(std::vector<T> &&values) {
  const size_t n = values.size();
  return to_numpy(std::move(values), std::vector<size_t>{n});
}

// The kernels get a single node count for a whole set of parallel arrays, so each array has to be
// measured against it before its pointer is passed on.
template <class T>
void same_length(const In1<T> &a, size_t n, const char *what) {
  require(a.shape(0) == n, std::string(what) + " needs one entry per node");
}

// A table without axes gives an empty dims, which the functions below treat as a valid shape.
fa::TableShape shape_of(size_t ndim, const int64_t *shape) {
  fa::TableShape s;
  for (size_t j = 0; j < ndim; ++j) s.dims.push_back(static_cast<i64>(shape[j]));
  return s;
}

// Gives the full shape by default, or the shape of the marginal that belongs to axis `without`:
// dims 2, 3, 4 with without = 1 give 2, 4. A one-axis table without its axis 0 gives an empty
// shape, that of a zero-dimensional array with one number.
std::vector<size_t> dims_of(const fa::TableShape &s, int without = -1) {
  std::vector<size_t> out;
  for (size_t j = 0; j < s.dims.size(); ++j)
    if (static_cast<int>(j) != without) out.push_back(static_cast<size_t>(s.dims[j]));
  return out;
}

// A null result stands for no weights. Otherwise the pointer borrows the memory of `weights`, so
// the caller must hold that array until its kernel has finished. The template lets both read-only
// and writable tables be checked.
template <class A>
const double *weights_of(const std::optional<Table> &weights, const A &mat) {
  if (!weights) return nullptr;
  // The number of axes is compared first, because the loop then asks both arrays for the extent of
  // each axis.
  require(weights->ndim() == mat.ndim(), "densities need the shape of the table");
  for (size_t j = 0; j < mat.ndim(); ++j) require(weights->shape(j) == mat.shape(j), "densities need the shape of the table");
  return weights->data();
}

// Takes the record over and moves each vector into its own array, so the record is spent
// afterwards. It creates Python objects and therefore has to run with the interpreter lock held.
nb::dict leaf_dict(fa::LeafRecord &&leaves) {
  nb::dict d;
  d["value"] = to_numpy(std::move(leaves.value));
  d["offsets"] = to_numpy(std::move(leaves.offsets));
  d["feature"] = to_numpy(std::move(leaves.feature));
  d["lower"] = to_numpy(std::move(leaves.lower));
  d["upper"] = to_numpy(std::move(leaves.upper));
  d["missing"] = to_numpy(std::move(leaves.missing));
  d["tree"] = to_numpy(std::move(leaves.tree));
  return d;
}

// Pairs the kernel's view with handles on the edge arrays it points into. The value table is not
// held here: whoever builds a Lookup must keep that array alive as long as the view is used.
// Moving a Lookup is harmless to the pointers, as they lead to array memory and not into the
// struct.
struct Lookup {
  fa::LookupTable table;
  std::vector<In1<double>> keep;  // the edge arrays the pointers read
};

// Checks one table's description against itself and turns it into the form the lookup kernels
// read. The three lookup bindings go through here, so they agree on what a cell is.
Lookup lookup_table(const In1<i64> &fidx, const std::vector<In1<double>> &edges, const Table &values,
                    bool right_inclusive) {
  Lookup l;
  const size_t d = fidx.shape(0);
  require(edges.size() == d, "one edge array per feature is needed");
  require(values.ndim() == d, "the value table needs one axis per feature");
  for (size_t j = 0; j < d; ++j) {
    // Keeps the unsigned subtraction below from wrapping round on an empty array, and the interior
    // count from becoming negative.
    require(edges[j].shape(0) >= 2, "an edge array needs at least two edges");
    // One cell per pair of neighbouring edges, and optionally the cell of a missing value.
    const size_t between = edges[j].shape(0) - 1;
    require(values.shape(j) == between || values.shape(j) == between + 1,
            "axis " + std::to_string(j) +
                " of the value table needs one cell fewer than its edges, or as many (the last for missing values)");
    l.table.fidx.push_back(fidx.data()[j]);
    // The outermost edges are skipped. Edges 0, 1, 2, 5 leave the interior edges 1 and 2, so
    // n_interior is 4 - 2 = 2 and the axis has 3 cells, or 4 with one for missing values. As cells
    // are found by counting interior edges, a value of 7 lies past both and lands in cell 2, and
    // -3 lands in cell 0.
    l.table.interior.push_back(edges[j].data() + 1);
    l.table.n_interior.push_back(static_cast<i64>(edges[j].shape(0)) - 2);
    // The extra cell is recognised by the extent alone: with 4 edges, an axis of 4 cells has one
    // for missing values and an axis of 3 has none.
    l.table.missing_cell.push_back(values.shape(j) == between + 1 ? 1 : 0);
  }
  l.table.values = values.data();
  l.table.right_inclusive = right_inclusive;
  // Copies the handles, not the edges, so the pointers stored above stay good after the caller's
  // vector is gone.
  l.keep = edges;
  return l;
}

// Matrix does not ask for contiguous memory, so both strides go along, counted in elements. A 100
// x 3 matrix has row stride 3 and column stride 1 in row-major order, but 1 and 100 in
// column-major order; slices work the same way.
fa::Rows rows_of(const Matrix &x) {
  fa::Rows r;
  r.x = x.data();
  r.n_rows = static_cast<i64>(x.shape(0));
  r.n_cols = static_cast<i64>(x.shape(1));
  r.row_stride = static_cast<i64>(x.stride(0));
  r.col_stride = static_cast<i64>(x.stride(1));
  return r;
}

}  // namespace

// Array arguments are bound with noconvert, so a wrong dtype or layout raises a TypeError where it
// would otherwise be converted into a hidden copy.
QBIND_QUORLIN(bind_fanova) {
  m.def(
      "fanova_flatten_trees",
      [](In1<i64> feature, In1<double> threshold, In1<i64> left, In1<i64> right, In1<double> value,
         In1<i64> tree_offsets, In1<i64> roots, In1<double> scale, i64 n_features,
         std::optional<In1<std::int8_t>> missing_left, std::optional<In1<double>> band_lower,
         std::optional<In1<double>> band_upper, std::optional<In1<std::int8_t>> band_left, int n_threads) {
        // The length of `feature` sets the node count that the other per-node arrays must match.
        const size_t n = feature.shape(0);
        same_length(threshold, n, "threshold");
        same_length(left, n, "children_left");
        same_length(right, n, "children_right");
        same_length(value, n, "value");
        if (missing_left) same_length(*missing_left, n, "missing_left");
        // The three band arrays come together or not at all; the block below relies on this when
        // it tests band_lower alone and then reads all three.
        require(band_lower.has_value() == band_upper.has_value() && band_lower.has_value() == band_left.has_value(),
                "a band needs its two bounds and its side");
        if (band_lower) {
          same_length(*band_lower, n, "band_lower");
          same_length(*band_upper, n, "band_upper");
          same_length(*band_left, n, "band_left");
        }
        // Without this check an empty tree_offsets would make the unsigned subtraction below wrap
        // to a huge tree count.
        require(tree_offsets.shape(0) >= 1, "tree_offsets needs one entry per tree plus one");
        const size_t t = tree_offsets.shape(0) - 1;
        require(roots.shape(0) == t && scale.shape(0) == t, "roots and scale need one entry per tree");
        // The record is a set of borrowed pointers. The lambda's by-value parameters own the
        // arrays behind them, so it must not outlive this call.
        fa::NodeRecord nr{feature.data(), threshold.data(), left.data(), right.data(), value.data(),
                          static_cast<i64>(n), tree_offsets.data(), roots.data(), scale.data(),
                          static_cast<i64>(t), n_features};
        // The optional arrays are set after the aggregate, with null for one that was not given,
        // so the kernel can tell an absent array from one of zeros.
        nr.missing_left = missing_left ? missing_left->data() : nullptr;
        nr.band_lower = band_lower ? band_lower->data() : nullptr;
        nr.band_upper = band_upper ? band_upper->data() : nullptr;
        nr.band_left = band_left ? band_left->data() : nullptr;
        fa::LeafRecord leaves;
        {
          // The block ends before leaf_dict runs, because that builds Python objects and needs the
          // interpreter lock back.
          nb::gil_scoped_release release;
          leaves = fa::flatten_trees(nr, n_threads);
        }
        return leaf_dict(std::move(leaves));
      },
      nb::arg("feature").noconvert(), nb::arg("threshold").noconvert(), nb::arg("children_left").noconvert(),
      nb::arg("children_right").noconvert(), nb::arg("value").noconvert(), nb::arg("tree_offsets").noconvert(),
      nb::arg("roots").noconvert(), nb::arg("scale").noconvert(), nb::arg("n_features") = -1,
      nb::arg("missing_left").noconvert() = nb::none(), nb::arg("band_lower").noconvert() = nb::none(),
      nb::arg("band_upper").noconvert() = nb::none(), nb::arg("band_left").noconvert() = nb::none(), nb::kw_only(),
      nb::arg("n_threads").noconvert(),
      "Leaves of every tree of a flat node record, tree by tree and depth first, left child first.\n\n"
      "A missing value goes left where missing_left (int8, per node) is 1, else right; values\n"
      "in a node's band (band_lower, band_upper; NaN: none) go left where band_left is 1.\n"
      "Returns a dict of arrays: value, offsets (bounds of leaf l are offsets[l]:offsets[l+1]),\n"
      "feature, lower, upper, missing (one entry per distinct split feature of the leaf's path,\n"
      "in the order the path first splits on it; missing is 1 when a missing value of the\n"
      "feature reaches the leaf) and tree.");
  m.def(
      "fanova_flatten_oblivious",
      [](In1<i64> split_feature, In1<double> split_border, In1<i64> split_offsets, In1<double> leaf_value,
         In1<i64> leaf_offsets, double scale, std::optional<In1<std::int8_t>> split_nan_bit, int n_threads) {
        require(split_feature.shape(0) == split_border.shape(0), "one border per split feature is needed");
        require(!split_nan_bit || split_nan_bit->shape(0) == split_feature.shape(0),
                "one missing-value bit per split is needed");
        // With at least one entry in each offset array, t is zero or more and data()[t] below is a
        // valid read.
        require(split_offsets.shape(0) >= 1 && split_offsets.shape(0) == leaf_offsets.shape(0),
                "split_offsets and leaf_offsets need one entry per tree plus one");
        const i64 t = static_cast<i64>(split_offsets.shape(0)) - 1;
        // The final offset must account for the entire split array. Two trees of 2 and 3 splits
        // have split_offsets 0, 2, 5; as symmetric trees they have 4 and 8 leaves, so leaf_offsets
        // is 0, 4, 12.
        require(split_offsets.data()[t] == static_cast<i64>(split_feature.shape(0)),
                "split_offsets must end at the number of splits");
        require(leaf_offsets.data()[t] == static_cast<i64>(leaf_value.shape(0)),
                "leaf_offsets must end at the number of leaf values");
        fa::LeafRecord leaves;
        // Filled by the kernel through a reference. A tree without splits has no bounds to record,
        // so its value comes back here, beside the leaf record.
        double constant = 0.0;
        {
          nb::gil_scoped_release release;
          leaves = fa::flatten_oblivious(split_feature.data(), split_border.data(),
                                         split_nan_bit ? split_nan_bit->data() : nullptr, split_offsets.data(),
                                         leaf_value.data(), leaf_offsets.data(), t, scale, n_threads, constant);
        }
        return std::make_tuple(leaf_dict(std::move(leaves)), constant);
      },
      nb::arg("split_feature").noconvert(), nb::arg("split_border").noconvert(),
      nb::arg("split_offsets").noconvert(), nb::arg("leaf_value").noconvert(), nb::arg("leaf_offsets").noconvert(),
      nb::arg("scale") = 1.0, nb::arg("split_nan_bit").noconvert() = nb::none(), nb::kw_only(),
      nb::arg("n_threads").noconvert(),
      "Leaves of symmetric trees decoded from the bits of their indices, and the summed values\n"
      "of the trees without splits. A missing value takes bit split_nan_bit (int8, per split;\n"
      "0 when none is given).");
  m.def(
      "fanova_rearrange_leaves",
      [](In1<double> value, In1<i64> offsets, In1<i64> feature, In1<double> lower, In1<double> upper,
         bool float32_bounds, std::optional<In1<std::int8_t>> missing, int n_threads) {
        const size_t n = value.shape(0);
        // Leaf l owns the bounds from offsets[l] to offsets[l + 1] - 1, so n leaves need n + 1
        // entries. Offsets 0, 0, 2 describe a leaf without bounds followed by one with two.
        require(offsets.shape(0) == n + 1, "offsets needs one entry per leaf plus one");
        const size_t b = feature.shape(0);
        require(lower.shape(0) == b && upper.shape(0) == b, "lower and upper need one entry per bound");
        require(!missing || missing->shape(0) == b, "missing needs one entry per bound");
        fa::LeafView lv{value.data(), offsets.data(), static_cast<i64>(n), feature.data(),
                        lower.data(),  upper.data(),   missing ? missing->data() : nullptr, static_cast<i64>(b)};
        fa::Rearranged r;
        {
          nb::gil_scoped_release release;
          r = fa::rearrange_leaves(lv, float32_bounds, n_threads);
        }
        nb::list tables;
        // Iterates by reference because the vectors inside each table are moved out into arrays.
        // The constant and max_order are untouched by this and can still be read at the end.
        for (fa::EffectTable &t : r.tables) {
          std::vector<size_t> dims;
          nb::list edges;
          for (std::vector<double> &e : t.edges) {
            // The size must be read before the edges are moved away on the next line. It is also
            // the number of cells: 3 edges enclose 2 cells, plus the missing cell makes 3.
            // lookup_table accepts that extent as an axis with a missing cell, so these tables can
            // go straight into fanova_lookup.
            dims.push_back(e.size());  // the cells between the edges and the missing cell
            edges.append(to_numpy(std::move(e)));
          }
          tables.append(nb::make_tuple(to_numpy(std::move(t.fidx)), edges, to_numpy(std::move(t.values), dims)));
        }
        return std::make_tuple(tables, r.constant, r.max_order);
      },
      nb::arg("value").noconvert(), nb::arg("offsets").noconvert(), nb::arg("feature").noconvert(),
      nb::arg("lower").noconvert(), nb::arg("upper").noconvert(), nb::arg("float32_bounds") = false,
      nb::arg("missing").noconvert() = nb::none(), nb::kw_only(), nb::arg("n_threads").noconvert(),
      "Effect tables of a leaf record: a list of (fidx, edge arrays, value table), ordered by\n"
      "number of features and then by feature keys as text; along each axis the table holds the\n"
      "cells between the edges and then the cell of a missing value, which a leaf reaches where\n"
      "its bound's missing flag (int8) is 1 (without flags: where its upper bound is +inf).\n"
      "Also the summed values of the leaves without bounds, and the largest number of bounds\n"
      "of a leaf.");
  m.def(
      "fanova_fibre_impurity",
      [](Table mat, std::optional<Table> weights, int n_threads) {
        const double *w = weights_of(weights, mat);
        const fa::TableShape shape = shape_of(mat.ndim(), mat.shape_ptr());
        // The lock stays released until the lambda returns. That works because the result is a
        // plain double, which is turned into a Python float after the guard has ended.
        nb::gil_scoped_release release;
        return fa::fibre_impurity(mat.data(), shape, w, n_threads);
      },
      nb::arg("mat").noconvert(), nb::arg("weights").noconvert() = nb::none(), nb::kw_only(),
      nb::arg("n_threads").noconvert(), "Largest absolute fibre mean of a table over all its axes (minus infinity without axes).");
  // The table and the marginals are written in place, so noconvert matters for more than speed
  // here: a converted argument would be a temporary copy, and the caller would see no change.
  m.def(
      "fanova_purify_sweep",
      [](MutableTable mat, std::vector<MutableTable> marginals, std::optional<Table> weights, int n_threads) {
        const double *w = weights_of(weights, mat);
        const fa::TableShape shape = shape_of(mat.ndim(), mat.shape_ptr());
        require(marginals.size() == mat.ndim(), "one marginal table per axis is needed");
        std::vector<double *> pointers;
        // Marginal j must have the table's shape with axis j removed: for a 2 x 3 x 4 table,
        // marginal 1 is 2 x 4.
        for (size_t j = 0; j < marginals.size(); ++j) {
          const std::vector<size_t> want = dims_of(shape, static_cast<int>(j));
          // The number of axes is settled first, and the loop stops at the first mismatch, so
          // shape(a) is not asked for an axis the marginal lacks.
          bool fits = marginals[j].ndim() == want.size();
          for (size_t a = 0; fits && a < want.size(); ++a) fits = marginals[j].shape(a) == want[a];
          require(fits, "marginal table " + std::to_string(j) + " needs the shape of the table without axis " +
                            std::to_string(j));
          pointers.push_back(marginals[j].data());
        }
        // Every check that can raise has been made by now, so the kernel starts with pointers that
        // fit the shape and no table is half updated by a refused call.
        nb::gil_scoped_release release;
        fa::purify_sweep(mat.data(), shape, pointers.data(), w, n_threads);
      },
      nb::arg("mat").noconvert(), nb::arg("marginals").noconvert(), nb::arg("weights").noconvert() = nb::none(),
      nb::kw_only(), nb::arg("n_threads").noconvert(), "One purification sweep over every axis, in place.");
  m.def(
      "fanova_purify_repeated",
      [](Table mat, std::optional<Table> weights, double tolerance, i64 max_sweeps, int n_threads) {
        const double *w = weights_of(weights, mat);
        const fa::TableShape shape = shape_of(mat.ndim(), mat.shape_ptr());
        // Works on a copy, so the caller's array keeps its values, unlike in fanova_purify_sweep.
        // Table guarantees row-major contiguous memory, which is why one pointer range covers all
        // its cells.
        std::vector<double> table(mat.data(), mat.data() + shape.cells());
        std::vector<std::vector<double>> marginals;
        {
          nb::gil_scoped_release release;
          fa::purify_repeated(table.data(), shape, marginals, w, tolerance, max_sweeps, n_threads);
        }
        nb::list out;
        // The kernel fills one flat vector per axis; vector j gets back its axes as the table's
        // shape without axis j.
        for (size_t j = 0; j < marginals.size(); ++j)
          out.append(to_numpy(std::move(marginals[j]), dims_of(shape, static_cast<int>(j))));
        return std::make_tuple(out, to_numpy(std::move(table), dims_of(shape)));
      },
      nb::arg("mat").noconvert(), nb::arg("weights").noconvert() = nb::none(), nb::arg("tolerance") = 1e-05,
      nb::arg("max_sweeps") = 1000, nb::kw_only(), nb::arg("n_threads").noconvert(),
      "Purification of a copy of the table until its impurity is below the tolerance:\n"
      "(marginal tables, one per axis, purified table).");
  m.def(
      "fanova_purify_tables",
      [](std::vector<Table> mats, double tolerance, i64 max_sweeps,
         std::optional<std::vector<std::optional<Table>>> weights, int n_threads) {
        // Both vectors get their final size here and do not grow later, so the pointers stored in
        // the jobs stay valid.
        std::vector<std::vector<double>> tables(mats.size());
        std::vector<fa::PurifyJob> jobs(mats.size());
        require(!weights || weights->size() == mats.size(), "one weight table (or None) per table is needed");
        for (size_t i = 0; i < mats.size(); ++i) {
          jobs[i].shape = shape_of(mats[i].ndim(), mats[i].shape_ptr());
          tables[i].assign(mats[i].data(), mats[i].data() + jobs[i].shape.cells());
          // Taken after assign, which allocates the memory this pointer leads to. The job purifies
          // tables[i] through it, so the purified tables are later read from `tables`.
          jobs[i].mat = tables[i].data();
          // A None entry yields a null pointer for that job, so weighted and unweighted tables can
          // be mixed in one call.
          if (weights) jobs[i].weights = weights_of((*weights)[i], mats[i]);
        }
        {
          nb::gil_scoped_release release;
          fa::purify_all(jobs, tolerance, max_sweeps, n_threads);
        }
        // Results are put together one after another once the lock is back, in the order of
        // `mats`. jobs[i].shape is left intact by the moves, as it still shapes the marginals and
        // then the table itself.
        nb::list out;
        for (size_t i = 0; i < jobs.size(); ++i) {
          nb::list margins;
          for (size_t j = 0; j < jobs[i].marginals.size(); ++j)
            margins.append(to_numpy(std::move(jobs[i].marginals[j]), dims_of(jobs[i].shape, static_cast<int>(j))));
          out.append(nb::make_tuple(margins, to_numpy(std::move(tables[i]), dims_of(jobs[i].shape))));
        }
        return out;
      },
      nb::arg("mats").noconvert(), nb::arg("tolerance") = 1e-05, nb::arg("max_sweeps") = 1000,
      nb::arg("weights").noconvert() = nb::none(), nb::kw_only(), nb::arg("n_threads").noconvert(),
      "Purification of several tables, one table per thread, each with its weight table (equal\n"
      "weights where it is None): a list of (marginal tables, purified table).");
  m.def(
      "fanova_lookup",
      [](Matrix x, In1<i64> fidx, std::vector<In1<double>> edges, Table values, bool right_inclusive,
         int n_threads) {
        // The Lookup stays in this scope and `values` is a parameter, so the edges and the cells
        // that l.table points to both live through the unlocked call.
        Lookup l = lookup_table(fidx, edges, values, right_inclusive);
        const fa::Rows rows = rows_of(x);
        // One result per row, so an X without rows gives an empty array.
        std::vector<double> out(static_cast<size_t>(rows.n_rows));
        {
          nb::gil_scoped_release release;
          fa::lookup(l.table, rows, out.data(), n_threads);
        }
        return to_numpy(std::move(out));
      },
      nb::arg("X").noconvert(), nb::arg("fidx").noconvert(), nb::arg("edges").noconvert(),
      nb::arg("values").noconvert(), nb::arg("right_inclusive"), nb::kw_only(), nb::arg("n_threads").noconvert(),
      "The value table's cell of every row of X: along axis j, the number of interior edges\n"
      "<= X[:, fidx[j]] (< when right_inclusive). A missing value takes the axis's missing cell\n"
      "(an axis with as many cells as edges keeps its last cell for it), or the last cell of\n"
      "an axis without one.");
  m.def(
      "fanova_cell_shares",
      [](Matrix x, In1<i64> fidx, std::vector<In1<double>> edges, Table values, bool right_inclusive,
         int n_threads) {
        Lookup l = lookup_table(fidx, edges, values, right_inclusive);
        const fa::Rows rows = rows_of(x);
        const fa::TableShape shape = shape_of(values.ndim(), values.shape_ptr());
        // The result takes the value table's extents, missing cells included, and starts at 0.0.
        // If 2 of 8 rows read a cell, its share is 0.25.
        std::vector<double> shares(static_cast<size_t>(shape.cells()));
        {
          nb::gil_scoped_release release;
          fa::cell_shares(l.table, rows, shares.data(), shape.cells(), n_threads);
        }
        return to_numpy(std::move(shares), dims_of(shape));
      },
      nb::arg("X").noconvert(), nb::arg("fidx").noconvert(), nb::arg("edges").noconvert(),
      nb::arg("values").noconvert(), nb::arg("right_inclusive"), nb::kw_only(), nb::arg("n_threads").noconvert(),
      "Share of the rows of X that read each cell of the value table, as fanova_lookup finds\n"
      "the cells (an array of the table's shape; zeros when X has no rows).");
  m.def(
      "fanova_lookup_sum",
      [](Matrix x, std::vector<std::tuple<In1<i64>, std::vector<In1<double>>, Table, bool>> tables, double start,
         int n_threads) {
        // The kernel wants a plain vector of views, while the edge handles live in the Lookup
        // objects, so both vectors must last until it returns. The value tables are held by the
        // `tables` parameter.
        std::vector<Lookup> lookups;
        std::vector<fa::LookupTable> views;
        const fa::Rows rows = rows_of(x);
        // Every table is checked here, before the lock is released and before a sum is started, so
        // one bad table rejects the whole call.
        for (auto &[fidx, edges, values, right] : tables) lookups.push_back(lookup_table(fidx, edges, values, right));
        // A view copied from a Lookup points to the same array memory as the original.
        for (const Lookup &l : lookups) views.push_back(l.table);
        std::vector<double> out(static_cast<size_t>(rows.n_rows));
        {
          nb::gil_scoped_release release;
          // With start = 0.5, a row that reads 1.0 from one table and -0.25 from another ends at
          // 1.25; without tables each row is left with start.
          fa::lookup_sum(views, rows, start, out.data(), n_threads);
        }
        return to_numpy(std::move(out));
      },
      nb::arg("X").noconvert(), nb::arg("tables").noconvert(), nb::arg("start") = 0.0, nb::kw_only(),
      nb::arg("n_threads").noconvert(),
      "start plus the looked-up cells of every (fidx, edges, values, right_inclusive) table.");
}
