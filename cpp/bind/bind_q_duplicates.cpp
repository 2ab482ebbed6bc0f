// Repeated rows of a table, behind quorlin.data.utils.checks (the summary's duplicate count).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "numpy.hpp"
#include "quorlin/rows/duplicates.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;

namespace {

using ColumnView = nb::ndarray<nb::ro, nb::ndim<1>, nb::device::cpu>;
using Column = std::tuple<bool, ColumnView, std::optional<ColumnView>>;

// Each column is reduced to a pointer, a cell width and a stride, without copying cells. The
// by-value `columns` holds the array handles, which keeps those pointers valid while the kernel
// runs without the interpreter lock.
qbind::Array<std::uint8_t> duplicated_rows(std::vector<Column> columns, i64 n_rows, int n_threads) {
  // The row count is an argument of its own because a table without columns has no array to take
  // it from.
  require(n_rows >= 0, "duplicated_rows: n_rows must not be negative");
  std::vector<quorlin::rows::ExactColumn> exact;
  exact.reserve(columns.size());
  for (const auto &[floating, values, missing] : columns) {
    require(static_cast<i64>(values.shape(0)) == n_rows, "duplicated_rows: a column holds " +
                                                             std::to_string(values.shape(0)) + " values for " +
                                                             std::to_string(n_rows) + " rows");
    const nb::dlpack::dtype dtype = values.dtype();
    const bool is_float = dtype.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Float);
    // The flag selects comparison by value or by bytes, so it must agree with the dtype: an int64
    // array marked floating is refused, and so is a float64 array not marked so.
    require(is_float == floating, "duplicated_rows: a column said to hold floats must hold floats, and only such");
    // A complex column with floating = false would pass the check above and then be compared by
    // bytes, where -0.0 and 0.0 differ.
    require(dtype.code != static_cast<std::uint8_t>(nb::dlpack::dtype_code::Complex) && dtype.lanes == 1,
            "duplicated_rows: a column must hold floats, integers or booleans");
    quorlin::rows::ExactColumn column;
    column.floating = floating;
    // The width is in bytes and the stride in elements: every other value of an int32 array has
    // width 4 and stride 2, a step of 8 bytes.
    column.width = dtype.bits / 8;
    column.data = values.data();
    column.stride = static_cast<i64>(values.stride(0));
    if (missing) {
      require(static_cast<i64>(missing->shape(0)) == n_rows, "duplicated_rows: a column's missing flags must be "
                                                             "one per row");
      require(missing->dtype() == nb::dtype<bool>() || missing->dtype() == nb::dtype<std::uint8_t>(),
              "duplicated_rows: missing flags must be booleans");
      // Both accepted dtypes take one byte per flag, so one pointer type reads either.
      column.missing = static_cast<const std::uint8_t *>(missing->data());
      column.missing_stride = static_cast<i64>(missing->stride(0));
    }
    exact.push_back(column);
  }
  // The flags are allocated while the interpreter lock is held; the kernel then fills them through
  // the raw pointer.
  quorlin::Buffer<std::uint8_t> out(n_rows, "duplicated_rows: flags");
  {
    nb::gil_scoped_release release;
    quorlin::rows::duplicated_rows(exact, n_rows, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {qbind::extent(n_rows)});
}

}  // namespace

QBIND_QUORLIN(bind_duplicates) {
  m.def("duplicated_rows", &duplicated_rows, nb::arg("columns"), nb::arg("n_rows"), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "One flag (uint8) per row: 1 where another row holds the same cells in every column.\n\n"
        "columns: list of (floating, values, missing), one per column of n_rows values (1-D arrays of\n"
        "any stride): floating columns (float32, float64) compare by value, -0.0 equal to 0.0 and NaN\n"
        "to NaN; any other (integers, booleans, time counts, codes) by its bytes. missing: None or one\n"
        "flag per row; missing cells equal each other and no present cell. Rows are grouped by their\n"
        "digests and compared cell by cell where digests meet. Runs on n_threads threads; the flags do\n"
        "not depend on them.");
}
