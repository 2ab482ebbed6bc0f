#include <nanobind/ndarray.h>

#include <cstdint>

#include "quorlin/stats/association.hpp"
#include "registry.hpp"

namespace nb = nanobind;

namespace {

using FloatCols = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using IntCols = nb::ndarray<const std::int64_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

template <typename T>
nb::ndarray<nb::numpy, T> owned(T *data, std::initializer_list<std::size_t> shape) {
  nb::capsule owner(data, [](void *p) noexcept { delete[] static_cast<T *>(p); });
  return nb::ndarray<nb::numpy, T>(data, shape, owner);
}

nb::tuple association_pairs(FloatCols values, IntCols codes, IntCols pairs) {
  if (pairs.shape(1) != 3) throw std::invalid_argument("association_pairs: pairs must have shape (m, 3)");
  if (values.shape(1) != codes.shape(1))
    throw std::invalid_argument("association_pairs: values and codes must have the same number of rows (columns of length n)");
  const std::int64_t kf = values.shape(0), kc = codes.shape(0), n = values.shape(1);
  const std::int64_t m = pairs.shape(0);
  auto *value = new double[m > 0 ? m : 1];
  auto *raw = new double[m > 0 ? 2 * m : 1];
  auto *flag = new std::int64_t[m > 0 ? 2 * m : 1];
  try {
    nb::gil_scoped_release release;
    quorlin::stats::association_pairs(values.data(), kf, codes.data(), kc, n, pairs.data(), m, value,
                                      raw, flag);
  } catch (...) {
    delete[] value;
    delete[] raw;
    delete[] flag;
    throw;
  }
  const auto um = static_cast<std::size_t>(m);
  return nb::make_tuple(owned(value, {um}), owned(raw, {um, 2}), owned(flag, {um, 2}));
}

}  // namespace

QBIND_QUORLIN(bind_stats) {
  m.def("association_pairs", &association_pairs, nb::arg("values"), nb::arg("codes"), nb::arg("pairs"),
        "Association measures of column pairs in one pass.\n\n"
        "values: (kf, n) float64, one column per row; codes: (kc, n) int64 factor codes\n"
        "(first-appearance order, -1 missing); pairs: (m, 3) int64 rows (kind, a, b) with kind\n"
        "0 = xi correlation of values[b] on values[a], 1 = symmetric Theil's U of values[a] and\n"
        "values[b], 2 = correlation ratio of categories codes[a] and measurements codes[b].\n"
        "Returns (value[m], raw[m, 2], flag[m, 2]): the unrounded quantities and their rounding\n"
        "flags (0 none, 1 rounded to 0.0, 2 rounded to 1.0).");
}
