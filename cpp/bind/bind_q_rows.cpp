// Row digests behind quorlin.utils._fit_rows (the rows a model was fitted on).
#include <nanobind/stl/optional.h>

#include <optional>
#include <string>

#include "numpy.hpp"
#include "quorlin/rows/digest.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;
using qbind::extent;

namespace {

// Digests a whole matrix of cell keys in one call. The functions below reach the same digests one
// column at a time, without needing all keys in memory at once.
qbind::Array<std::uint64_t> row_digests(qbind::In<std::uint64_t, 2> keys) {
  const i64 n = static_cast<i64>(keys.shape(0)), p = static_cast<i64>(keys.shape(1));
  quorlin::Buffer<std::uint64_t> out(n, "row_digests: digests");
  {
    nb::gil_scoped_release release;
    quorlin::rows::row_digests(keys.data(), n, p, out.data());
  }
  return qbind::to_numpy(std::move(out), {extent(n)});
}

// The running digests, written in place (a view of some of the rows is fine).
using Digests = nb::ndarray<std::uint64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
// A column as the table holds it: any stride, any of the dtypes the fold reads.
using ColumnView = nb::ndarray<nb::ro, nb::ndim<1>, nb::device::cpu>;

// First step of the column-wise route. The starting values depend on p, so the final number of
// columns must be known before the first fold.
qbind::Array<std::uint64_t> digests_start(i64 n, i64 p) {
  // Here n and p are plain arguments rather than array shapes, so they can be negative and are
  // checked before n sizes the buffer.
  require(n >= 0 && p >= 0, "digests_start: n and p must not be negative");
  quorlin::Buffer<std::uint64_t> out(n, "digests_start: digests");
  quorlin::rows::digests_start(p, out.data(), n);
  return qbind::to_numpy(std::move(out), {extent(n)});
}

// The stride counts elements, not bytes: a column of a row-major table with 5 columns has stride
// 5. The cast is unchecked, so a caller must have compared the dtype with T first.
template <class T>
quorlin::rows::Column<T> column_of(const ColumnView &a) {
  return {static_cast<const T *>(a.data()), static_cast<i64>(a.stride(0))};
}

// The digests do not record how many columns they were started for, so j is bounded only from
// below. Folding each column once, in order and below p, is left to the caller.
void check_column(const Digests &h, i64 j, const ColumnView &a, const char *what) {
  require(j >= 0, "the column's position must not be negative");
  require(a.shape(0) == h.shape(0), std::string(what) + " needs one entry per digest: " +
                                        std::to_string(a.shape(0)) + " for " + std::to_string(h.shape(0)));
}

// Builds messages such as "codes must hold signed integers of 8 to 64 bits"; the exception reaches
// Python as a TypeError.
[[noreturn]] void wrong_dtype(const char *what, const char *allowed) {
  throw nb::type_error((std::string(what) + " must hold " + allowed).c_str());
}

// One trial in the chain of fold_numbers: false means the dtype is not T and h is untouched, true
// means the column has been folded.
template <class T>
bool fold_numbers_as(Digests &h, i64 j, const ColumnView &values, quorlin::rows::Column<bool> missing) {
  if (values.dtype() != nb::dtype<T>()) return false;
  const auto column = column_of<T>(values);
  // Reached only after the dtype matched, so failed trials never give up the lock; it is taken
  // back on return.
  nb::gil_scoped_release release;
  quorlin::rows::fold_numbers<T>(h.data(), static_cast<i64>(h.shape(0)), j, column, missing);
  return true;
}

// h is passed by value but is only a handle to the caller's memory, so the folds show up in the
// caller's array.
void fold_numbers(Digests h, i64 j, ColumnView values, std::optional<ColumnView> missing) {
  check_column(h, j, values, "values");
  // Without a missing array this default column is what the kernel receives as the mask.
  quorlin::rows::Column<bool> gaps;
  if (missing) {
    check_column(h, j, *missing, "missing");
    // The mask is checked before any fold, so a bad one leaves the digests unchanged.
    if (missing->dtype() != nb::dtype<bool>()) wrong_dtype("missing", "booleans");
    gaps = column_of<bool>(*missing);
  }
  // The || chain stops at the first match, so a column is folded once at most. An int16 column
  // fails the trials for double, float, int64 and int32, then is folded by the int16 one. If all
  // fail, nothing was written before the error.
  if (!(fold_numbers_as<double>(h, j, values, gaps) || fold_numbers_as<float>(h, j, values, gaps) ||
        fold_numbers_as<std::int64_t>(h, j, values, gaps) || fold_numbers_as<std::int32_t>(h, j, values, gaps) ||
        fold_numbers_as<std::int16_t>(h, j, values, gaps) || fold_numbers_as<std::int8_t>(h, j, values, gaps) ||
        fold_numbers_as<std::uint64_t>(h, j, values, gaps) || fold_numbers_as<std::uint32_t>(h, j, values, gaps) ||
        fold_numbers_as<std::uint16_t>(h, j, values, gaps) || fold_numbers_as<std::uint8_t>(h, j, values, gaps) ||
        fold_numbers_as<bool>(h, j, values, gaps)))
    wrong_dtype("values", "64- or 32-bit floats, integers of 8 to 64 bits, or booleans");
}

// A column of one dtype folded by `kernel`.
template <class T, class Kernel>
void fold_typed(Digests &h, i64 j, const ColumnView &values, const char *what, const char *allowed, Kernel kernel) {
  // Length and dtype are checked before the cast in column_of and before the kernel writes, so a
  // refused column leaves h as it was.
  check_column(h, j, values, what);
  if (values.dtype() != nb::dtype<T>()) wrong_dtype(what, allowed);
  const auto column = column_of<T>(values);
  nb::gil_scoped_release release;
  // Runs without the interpreter lock, so a kernel given here must not touch Python objects.
  kernel(h.data(), static_cast<i64>(h.shape(0)), j, column);
}

// Unlike fold_numbers, this takes int64 only; dates must arrive as their integer counts.
void fold_dates(Digests h, i64 j, ColumnView values) {
  fold_typed<std::int64_t>(h, j, values, "values", "int64 counts", quorlin::rows::fold_dates);
}

template <class C>
bool fold_codes_as(Digests &h, i64 j, const ColumnView &codes, const qbind::In<std::uint64_t, 1> &table) {
  if (codes.dtype() != nb::dtype<C>()) return false;
  const auto column = column_of<C>(codes);
  nb::gil_scoped_release release;
  quorlin::rows::fold_codes<C>(h.data(), static_cast<i64>(h.shape(0)), j, column, table.data(),
                               static_cast<i64>(table.shape(0)));
  return true;
}

// With a table [a, b], the codes [1, -1, 0] fold b, missing and a. Unsigned codes are refused, as
// they could not hold the -1.
void fold_codes(Digests h, i64 j, ColumnView codes, qbind::In<std::uint64_t, 1> table) {
  check_column(h, j, codes, "codes");
  if (!(fold_codes_as<std::int8_t>(h, j, codes, table) || fold_codes_as<std::int16_t>(h, j, codes, table) ||
        fold_codes_as<std::int32_t>(h, j, codes, table) || fold_codes_as<std::int64_t>(h, j, codes, table)))
    wrong_dtype("codes", "signed integers of 8 to 64 bits");
}

// For a keys matrix of 3 columns, digests_start(n, 3) followed by this for j = 0, 1, 2 gives what
// row_digests returns.
void fold_keys(Digests h, i64 j, ColumnView keys) {
  fold_typed<std::uint64_t>(h, j, keys, "keys", "uint64 keys", quorlin::rows::fold_keys);
}

}  // namespace

QBIND_QUORLIN(bind_rows) {
  m.def("row_digests", &row_digests, nb::arg("keys").noconvert(),
        "One 64-bit digest per row of keys, an (n, p) C-contiguous uint64 array of cell keys.\n\n"
        "Rows with equal keys in the same columns get equal digests; the column position is part\n"
        "of the digest.");
  m.def("digests_start", &digests_start, nb::arg("n"), nb::arg("p"),
        "The n running digests of rows of p columns, before any column is folded in.\n\n"
        "Folding the columns j = 0 .. p-1 in, in order, gives row_digests of their keys.");
  // noconvert on h is essential: a converted copy would take the folds and then be dropped,
  // leaving the caller's digests unchanged.
  m.def("digests_fold_numbers", &fold_numbers, nb::arg("h").noconvert(), nb::arg("j"),
        nb::arg("values").noconvert(), nb::arg("missing").noconvert() = nb::none(),
        "Folds column j of numbers (float, integer or bool, any stride) into the digests h, in place;\n"
        "NaN and rows whose missing entry is True key as missing.");
  m.def("digests_fold_dates", &fold_dates, nb::arg("h").noconvert(), nb::arg("j"), nb::arg("values").noconvert(),
        "Folds column j of dates or time spans (int64 counts, NaT missing) into the digests h.");
  m.def("digests_fold_codes", &fold_codes, nb::arg("h").noconvert(), nb::arg("j"), nb::arg("codes").noconvert(),
        nb::arg("table").noconvert(),
        "Folds column j, coded into a uint64 table of keys (code -1 missing), into the digests h.");
  m.def("digests_fold_keys", &fold_keys, nb::arg("h").noconvert(), nb::arg("j"), nb::arg("keys").noconvert(),
        "Folds column j of uint64 cell keys into the digests h.");
}
