// Association measures behind quorlin.data.utils.correlation.
#include "numpy.hpp"
#include "quorlin/stats/association.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;

namespace {

// Turns three column arrays into three result arrays, one entry or row for each requested pair.
// The shapes are checked first, because the kernel receives raw pointers and a few counts. Then
// the output buffers are allocated, the kernel fills them with the GIL released, and each buffer
// is handed to NumPy. The registration at the end exposes this single function to Python.
nb::tuple association_pairs(qbind::In<double, 2> values, qbind::In<i64, 2> codes, qbind::In<i64, 2> pairs,
                            int n_threads) {
  // The kernel is told m but not the column count, so the width of three must be settled here.
  require(pairs.shape(1) == 3, "association_pairs: pairs must have shape (m, 3)");
  // One n is passed for both matrices.
  require(values.shape(1) == codes.shape(1),
          "association_pairs: values and codes must have the same number of rows (columns of length n)");
  const i64 kf = static_cast<i64>(values.shape(0)), kc = static_cast<i64>(codes.shape(0));
  const i64 n = static_cast<i64>(values.shape(1)), m = static_cast<i64>(pairs.shape(0));
  // Two cells per pair: m = 5 gives 10 in raw and in flag, but 5 in value.
  const i64 m2 = quorlin::checked_mul(m, 2, "association_pairs: pairs");
  quorlin::Buffer<double> value(m, "association_pairs: values"), raw(m2, "association_pairs: values");
  quorlin::Buffer<i64> flag(m2, "association_pairs: flags");
  {
    nb::gil_scoped_release release;
    quorlin::stats::association_pairs(values.data(), kf, codes.data(), kc, n, pairs.data(), m, value.data(),
                                      raw.data(), flag.data(), n_threads);
  }
  // Building Python objects needs the GIL, so this stays outside the block above.
  return nb::make_tuple(qbind::to_numpy(std::move(value), {extent(m)}),
                        qbind::to_numpy(std::move(raw), {extent(m), 2}),
                        qbind::to_numpy(std::move(flag), {extent(m), 2}));
}

}  // namespace

QBIND_QUORLIN(bind_stats) {
  m.def("association_pairs", &association_pairs, nb::arg("values").noconvert(), nb::arg("codes").noconvert(),
        nb::arg("pairs").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Association measures of column pairs in one pass.\n\n"
        "values: (kf, n) float64, one column per row; codes: (kc, n) int64 factor codes\n"
        "(first-appearance order, -1 missing); pairs: (m, 3) int64 rows (kind, a, b) with kind\n"
        "0 = xi correlation of values[b] on values[a], 1 = symmetric Theil's U of values[a] and\n"
        "values[b], 2 = correlation ratio of categories codes[a] and measurements values[b].\n"
        "Returns (value[m], raw[m, 2], flag[m, 2]): the unrounded quantities and their rounding\n"
        "flags (0 none, 1 rounded to 0.0, 2 rounded to 1.0). Runs on n_threads threads.");
}
