// Kernels of the fused-kernel models: the tree co-membership channel
// (quorlin.models.fusekernel._impl.trees) and the binned functional-ANOVA backfitting of the
// spectral interpretation (quorlin.models.fusekernel._impl._skm.interpret).
#include <nanobind/stl/optional.h>

#include <optional>
#include <string>

#include "numpy.hpp"
#include "quorlin/fusekernel/comembership.hpp"
#include "quorlin/fusekernel/fanova.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;

namespace {

using I64 = qbind::In<i64, 1>;

// Shapes are read first, the kernel fills plain C++ storage with the GIL released, and the dict is
// built once the GIL is back. The two arrays it returns are the values and offsets that
// leaf_membership takes, and the offsets also serve as the optional argument of comembership.
nb::dict leaf_vocabulary(qbind::In<i64, 2> leaves, int n_threads) {
  const i64 n = static_cast<i64>(leaves.shape(0)), trees = static_cast<i64>(leaves.shape(1));
  quorlin::fusekernel::LeafVocabulary v;
  {
    // The inner scope ends the release before nb::dict is created, because Python objects may only
    // be touched with the GIL held. If the kernel throws, unwinding through this guard takes the
    // GIL back before nanobind turns the exception into a Python one.
    nb::gil_scoped_release release;
    v = quorlin::fusekernel::leaf_vocabulary(leaves.data(), n, trees, n_threads);
  }
  nb::dict out;
  // Sizes are taken before the moves. Reading size() inside the to_numpy calls could see an
  // already emptied vector, since the order in which arguments are evaluated is not fixed.
  const size_t n_values = v.values.size(), n_offsets = v.offsets.size();
  out["values"] = qbind::to_numpy(std::move(v.values), {n_values});
  out["offsets"] = qbind::to_numpy(std::move(v.offsets), {n_offsets});
  return out;
}

nb::dict leaf_membership(qbind::In<i64, 2> leaves, I64 values, I64 offsets, int n_threads) {
  const i64 n = static_cast<i64>(leaves.shape(0)), trees = static_cast<i64>(leaves.shape(1));
  // A matrix of 3 trees needs 4 offsets, so that the last tree also has an end. The kernel gets
  // offsets as a bare pointer without a length, so the length has to be settled here.
  require(static_cast<i64>(offsets.shape(0)) == trees + 1,
          "offsets needs one entry per tree of the leaf matrix, plus one");
  quorlin::fusekernel::MembershipRows rows;
  {
    nb::gil_scoped_release release;
    rows = quorlin::fusekernel::leaf_membership(leaves.data(), n, trees, values.data(),
                                                static_cast<i64>(values.shape(0)), offsets.data(), n_threads);
  }
  nb::dict out;
  // Both lengths are known only after the kernel has run, because an id that is missing from the
  // vocabulary adds no entry to its row. They are read before the vectors are moved out.
  const size_t n_ptr = rows.indptr.size(), nnz = rows.indices.size();
  out["indptr"] = qbind::to_numpy(std::move(rows.indptr), {n_ptr});
  out["indices"] = qbind::to_numpy(std::move(rows.indices), {nnz});
  return out;
}

// Allocates the dense n x m block, checks both codes, then lets the kernel fill the block in
// place. The rows of a become the rows of the result and the rows of b its columns, and both must
// index the same n_columns.
qbind::Array<float> comembership(I64 a_indptr, I64 a_indices, I64 b_indptr, I64 b_indices, i64 n_columns,
                                 double n_trees, std::optional<I64> offsets, int n_threads) {
  // An empty code still has an indptr of one entry, which gives 0 rows below. A zero-length indptr
  // would give -1 rows, so it is refused before the subtraction.
  require(a_indptr.shape(0) >= 1 && b_indptr.shape(0) >= 1, "indptr needs one entry per row, plus one");
  const i64 n = static_cast<i64>(a_indptr.shape(0)) - 1, m = static_cast<i64>(b_indptr.shape(0)) - 1;
  // n * m can be very large even for moderate inputs, so the product goes through checked_mul
  // before it sizes the buffer. The text names the block in an error.
  quorlin::Buffer<float> out(quorlin::checked_mul(n, m, "co-membership block"), "co-membership block");
  {
    nb::gil_scoped_release release;
    // Both codes are checked before the kernel follows their indices. The checks sit inside the
    // released scope as they work on raw pointers only, and the final "a" or "b" tells the caller
    // which code was refused.
    quorlin::fusekernel::check_membership(a_indptr.data(), n, a_indices.data(), static_cast<i64>(a_indices.shape(0)),
                                          n_columns, "a");
    quorlin::fusekernel::check_membership(b_indptr.data(), m, b_indices.data(), static_cast<i64>(b_indices.shape(0)),
                                          n_columns, "b");
    // Without offsets the kernel gets a null pointer and 0 trees. Offsets of length 1 would also
    // give 0 trees, so they are refused and a non-null pointer always comes with at least one
    // tree; 4 offsets mean 3 trees.
    const i64 trees = offsets ? static_cast<i64>(offsets->shape(0)) - 1 : 0;
    if (offsets) require(trees >= 1, "offsets needs one entry per tree, plus one");
    quorlin::fusekernel::comembership(a_indptr.data(), n, a_indices.data(), b_indptr.data(), m, b_indices.data(),
                                      n_columns, n_trees, out.data(), n_threads,
                                      offsets ? offsets->data() : nullptr, trees);
  }
  return qbind::to_numpy(std::move(out), {extent(n), extent(m)});
}

// Note the orientation: bins holds one row per feature and one column per response, the transpose
// of the usual data matrix. All shapes are checked with the GIL held, then the kernel works on raw
// pointers.
nb::dict fanova_backfit(qbind::In<double, 1> y, qbind::In<i64, 2> bins, I64 n_bins, qbind::In<i64, 2> pairs, double f0,
                        double eps, double smooth_main, double smooth_pair, i64 backfit_iters, i64 purify_iters,
                        double tol, int n_threads) {
  const i64 n = static_cast<i64>(y.shape(0)), features = static_cast<i64>(bins.shape(0));
  // With no features there is no row to measure, so an empty bins of shape (0, 0) is accepted
  // whatever the number of responses.
  require(static_cast<i64>(bins.shape(1)) == n || features == 0, "bins needs one column per response");
  require(static_cast<i64>(n_bins.shape(0)) == features, "n_bins needs one entry per row of bins");
  // The width must be 2 even when there are no pairs: shape (0, 2) passes and asks for main
  // effects only, while (0, 0) is refused.
  require(static_cast<i64>(pairs.shape(1)) == 2, "pairs must have shape (pairs, 2)");
  // The settings are assigned by name because several neighbouring parameters are doubles, and a
  // swapped pair in a positional list would compile unnoticed.
  quorlin::fusekernel::BackfitSettings st;
  st.f0 = f0;
  st.eps = eps;
  st.smooth_main = smooth_main;
  st.smooth_pair = smooth_pair;
  st.backfit_iters = backfit_iters;
  st.purify_iters = purify_iters;
  st.tol = tol;
  quorlin::fusekernel::BackfitResult r;
  {
    nb::gil_scoped_release release;
    r = quorlin::fusekernel::fanova_backfit(y.data(), n, bins.data(), features, n_bins.data(), pairs.data(),
                                            static_cast<i64>(pairs.shape(0)), st, n_threads);
  }
  nb::dict out;
  // Both results stay flat because features differ in their number of bins; the caller cuts them
  // up with n_bins. With n_bins = [4, 3], mains has 7 values and feature 1 starts at index 4; the
  // pair (0, 1) has 12 cells, with cell (2, 1) at 2 * 3 + 1 = 7.
  const size_t n_main = r.mains.size(), n_surf = r.surfaces.size();
  out["mains"] = qbind::to_numpy(std::move(r.mains), {n_main});
  out["surfaces"] = qbind::to_numpy(std::move(r.surfaces), {n_surf});
  out["sweeps"] = r.sweeps;
  return out;
}

}  // namespace

// Array arguments are marked noconvert, so an array of another dtype raises a TypeError instead of
// being copied silently. n_threads is keyword-only and has no default, so every caller has to
// choose it.
QBIND_QUORLIN(bind_fusekernel) {
  m.def("leaf_vocabulary", &leaf_vocabulary, nb::arg("leaves").noconvert(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Per-tree vocabulary of an int64 leaf-id matrix (rows x trees): a dict with 'values', the\n"
        "sorted distinct ids of every tree end to end, and 'offsets' (trees + 1), where tree t owns\n"
        "values[offsets[t]:offsets[t + 1]]. Runs on n_threads threads.");
  m.def("leaf_membership", &leaf_membership, nb::arg("leaves").noconvert(), nb::arg("values").noconvert(),
        nb::arg("offsets").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Membership code of an int64 leaf-id matrix against a leaf vocabulary, as compressed rows\n"
        "(dict of int64 'indptr' and 'indices'): per row, in tree order, the column offsets[t] + rank\n"
        "of its id in tree t, for every tree whose id is in the vocabulary. Runs on n_threads threads.");
  // offsets defaults to None, which arrives as an empty std::optional; the stl/optional.h include
  // supplies that conversion. n_columns and n_trees carry no noconvert, so they accept values that
  // convert to a number.
  m.def("comembership", &comembership, nb::arg("a_indptr").noconvert(), nb::arg("a_indices").noconvert(),
        nb::arg("b_indptr").noconvert(), nb::arg("b_indices").noconvert(), nb::arg("n_columns"),
        nb::arg("n_trees"), nb::arg("offsets").noconvert() = nb::none(), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "Dense float32 co-membership block of two membership codes given as compressed rows (int64)\n"
        "over n_columns columns: entry (i, j) is the number of columns that row i of a and row j of b\n"
        "share, divided by n_trees. With the vocabulary's offsets (tree t owns the columns\n"
        "offsets[t]:offsets[t+1]) rows are compared tree by tree as leaf codes when that is the\n"
        "cheaper route; the result is the same. Runs on n_threads threads.");
  m.def("fanova_backfit", &fanova_backfit, nb::arg("y").noconvert(), nb::arg("bins").noconvert(),
        nb::arg("n_bins").noconvert(), nb::arg("pairs").noconvert(), nb::arg("f0"), nb::arg("eps"),
        nb::arg("smooth_main"), nb::arg("smooth_pair"), nb::arg("backfit_iters"), nb::arg("purify_iters"),
        nb::arg("tol"), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Penalised backfitting of main effects and purified pairwise interactions over quantile bins.\n\n"
        "y: float64 responses (n); bins: int64 bin index per feature and row (features x n); n_bins:\n"
        "bins per feature; pairs: int64 (pairs, 2) feature positions. Returns a dict with 'mains' (the\n"
        "nb values of every feature end to end, centred under the bin masses), 'surfaces' (the\n"
        "nb_j x nb_k cells of every pair, row-major, end to end) and 'sweeps'. Runs on n_threads threads.");
}
