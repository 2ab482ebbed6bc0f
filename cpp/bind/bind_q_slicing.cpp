// Native kernels of the slicing core (quorlin.testsuite.utils.slicing_*) and of the
// batched PSI (quorlin.testsuite.utils.distance_utils).
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <optional>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/slicing/segments.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i64 = std::int64_t;
using quorlin::require;

namespace {

template <class T, size_t D>
using In = nb::ndarray<const T, nb::ndim<D>, nb::c_contig, nb::device::cpu>;
template <class T>
using Out = nb::ndarray<nb::numpy, T>;

template <class T>
Out<T> to_numpy(std::vector<T> &&v, std::initializer_list<size_t> shape) {
  auto *heap = new std::vector<T>(std::move(v));
  nb::capsule owner(heap, [](void *p) noexcept { delete static_cast<std::vector<T> *>(p); });
  return Out<T>(heap->data(), shape.size(), shape.begin(), owner);
}

// Uninitialised output buffer (every entry is written by the kernels), handed to NumPy.
template <class T>
struct Buffer {
  T *ptr;
  explicit Buffer(size_t n) : ptr(new T[n > 0 ? n : 1]) {}
  ~Buffer() { delete[] ptr; }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  T *data() { return ptr; }
  Out<T> release(std::initializer_list<size_t> shape) {
    T *p = ptr;
    ptr = nullptr;
    nb::capsule owner(p, [](void *q) noexcept { delete[] static_cast<T *>(q); });
    return Out<T>(p, shape.size(), shape.begin(), owner);
  }
};

struct Targets {
  const double *y = nullptr, *pred = nullptr, *weight = nullptr;
  bool on() const { return y != nullptr; }
};

Targets read_targets(const std::optional<In<double, 1>> &y, const std::optional<In<double, 1>> &pred,
                     const std::optional<In<double, 1>> &weight, i64 n) {
  Targets t;
  require(y.has_value() == pred.has_value(), "y and pred must be given together");
  if (!y) {
    require(!weight.has_value(), "weight needs y and pred");
    return t;
  }
  require(static_cast<i64>(y->shape(0)) == n && static_cast<i64>(pred->shape(0)) == n,
          "y and pred need one value per row");
  t.y = y->data();
  t.pred = pred->data();
  if (weight) {
    require(static_cast<i64>(weight->shape(0)) == n, "weight needs one value per row");
    t.weight = weight->data();
  }
  return t;
}

// Offsets of each feature's group table inside the flat starts array (g_f + 1 entries each).
std::vector<i64> group_offsets(const std::vector<i64> &groups) {
  std::vector<i64> off(groups.size() + 1, 0);
  for (size_t f = 0; f < groups.size(); ++f) off[f + 1] = off[f] + groups[f] + 1;
  return off;
}

nb::dict pack(std::vector<i64> &&codes, std::vector<i64> &&order, std::vector<i64> &&starts,
              std::vector<i64> &&offsets, std::vector<double> &&sums, size_t p, size_t n, bool with_sums,
              bool with_codes) {
  nb::dict d;
  const size_t total = starts.size(), n_off = offsets.size();
  if (with_codes) d["codes"] = to_numpy(std::move(codes), {p, n});
  d["order"] = to_numpy(std::move(order), {p, n});
  d["starts"] = to_numpy(std::move(starts), {total});
  d["offsets"] = to_numpy(std::move(offsets), {n_off});
  if (with_sums) {
    const size_t g = sums.size() / 4;
    d["sums"] = to_numpy(std::move(sums), {g, 4});
  }
  return d;
}

// Group-table layout: the sums of feature f's groups sit at rows offsets[f] - f ... of "sums".
// Feature rows may be strided (a transposed view of a row-major table): such a row is
// gathered into a per-thread buffer once, so no copy of the whole table is made.
template <class T>
using Rows = nb::ndarray<const T, nb::ndim<2>, nb::device::cpu>;

template <class T>
nb::dict slice_columns(Rows<T> values, In<T, 1> edges, In<i64, 1> edge_offsets,
                       std::optional<In<double, 1>> y, std::optional<In<double, 1>> pred,
                       std::optional<In<double, 1>> weight, bool return_codes) {
  const size_t p = values.shape(0), n = values.shape(1);
  require(edge_offsets.shape(0) == p + 1, "edge_offsets needs one entry per feature plus one");
  const i64 *eo = edge_offsets.data();
  require(eo[0] == 0 && eo[p] == static_cast<i64>(edges.shape(0)), "edge_offsets must span the edges");
  std::vector<i64> groups(p);
  for (size_t f = 0; f < p; ++f) {
    const i64 k = eo[f + 1] - eo[f];
    require(k >= 1, "every feature needs at least one bin edge");
    groups[f] = std::max<i64>(k - 1, 1);  // a single edge still holds every row in bin 0
  }
  Targets t = read_targets(y, pred, weight, static_cast<i64>(n));
  std::vector<i64> off = group_offsets(groups);
  Buffer<i64> codes(return_codes ? p * n : 0), order(p * n);
  std::vector<i64> starts(off[p]);
  std::vector<double> sums(t.on() ? 4 * (off[p] - static_cast<i64>(p)) : 0);
  std::string error;
  {
    nb::gil_scoped_release release;
    const T *v = values.data(), *e = edges.data();
    const i64 s0 = values.stride(0), s1 = values.stride(1);
#pragma omp parallel for schedule(dynamic, 1) if (p > 1)
    for (i64 f = 0; f < static_cast<i64>(p); ++f) {
      try {
        const i64 k = eo[f + 1] - eo[f];
        // Without returned codes each feature's codes live in a scratch buffer.
        std::vector<i64> scratch(return_codes ? 0 : n);
        i64 *c = return_codes ? codes.data() + f * n : scratch.data();
        i64 *o = order.data() + f * n, *s = starts.data() + off[f];
        std::vector<T> gathered;
        const T *row = v + f * s0;
        if (s1 != 1) {
          gathered.resize(n);
          for (size_t r = 0; r < n; ++r) gathered[r] = row[static_cast<i64>(r) * s1];
          row = gathered.data();
        }
        quorlin::slicing::slice_pass(row, static_cast<i64>(n), e + eo[f] + 1, std::max<i64>(k - 2, 0),
                                     groups[f], c, o, s, t.y, t.pred, t.weight,
                                     t.on() ? sums.data() + 4 * (off[f] - f) : nullptr);
      } catch (const std::exception &ex) {
#pragma omp critical
        if (error.empty()) error = ex.what();
      }
    }
  }
  require(error.empty(), error);
  nb::dict d;
  const size_t total = starts.size(), n_off = off.size();
  if (return_codes) d["codes"] = codes.release({p, n});
  d["order"] = order.release({p, n});
  d["starts"] = to_numpy(std::move(starts), {total});
  d["offsets"] = to_numpy(std::move(off), {n_off});
  if (t.on()) {
    const size_t g = sums.size() / 4;
    d["sums"] = to_numpy(std::move(sums), {g, 4});
  }
  return d;
}

nb::dict group_codes(In<i64, 2> codes, In<i64, 1> n_groups, std::optional<In<double, 1>> y,
                     std::optional<In<double, 1>> pred, std::optional<In<double, 1>> weight) {
  const size_t p = codes.shape(0), n = codes.shape(1);
  require(n_groups.shape(0) == p, "n_groups needs one entry per feature");
  std::vector<i64> groups(n_groups.data(), n_groups.data() + p);
  for (i64 g : groups) require(g >= 0, "n_groups must not be negative");
  Targets t = read_targets(y, pred, weight, static_cast<i64>(n));
  std::vector<i64> off = group_offsets(groups);
  std::vector<i64> order(p * n), starts(off[p]);
  std::vector<double> sums(t.on() ? 4 * (off[p] - static_cast<i64>(p)) : 0);
  {
    nb::gil_scoped_release release;
    const i64 *c = codes.data();
#pragma omp parallel for schedule(dynamic, 1) if (p > 1)
    for (i64 f = 0; f < static_cast<i64>(p); ++f) {
      i64 *o = order.data() + f * n, *s = starts.data() + off[f];
      quorlin::slicing::group_pass(c + f * n, static_cast<i64>(n), groups[f], o, s, t.y, t.pred, t.weight,
                                   t.on() ? sums.data() + 4 * (off[f] - f) : nullptr);
    }
  }
  return pack({}, std::move(order), std::move(starts), std::move(off), std::move(sums), p, n, t.on(), false);
}

nb::dict group_cells(In<i64, 1> codes1, i64 n1, In<i64, 1> codes2, i64 n2, std::optional<In<double, 1>> y,
                     std::optional<In<double, 1>> pred, std::optional<In<double, 1>> weight) {
  const size_t n = codes1.shape(0);
  require(codes2.shape(0) == n, "codes1 and codes2 need the same number of rows");
  require(n1 >= 0 && n2 >= 0, "segment counts must not be negative");
  Targets t = read_targets(y, pred, weight, static_cast<i64>(n));
  const i64 g = n1 * n2;
  std::vector<i64> cell(n), order(n), starts(g + 1), counts1(n1, 0), counts2(n2, 0);
  std::vector<double> sums(t.on() ? 4 * g : 0);
  {
    nb::gil_scoped_release release;
    const i64 *a = codes1.data(), *b = codes2.data();
    for (size_t r = 0; r < n; ++r) {
      const bool ok1 = a[r] >= 0 && a[r] < n1, ok2 = b[r] >= 0 && b[r] < n2;
      // Each feature's sizes count its rows alone; a cell needs both segments.
      if (ok1) ++counts1[a[r]];
      if (ok2) ++counts2[b[r]];
      cell[r] = (ok1 && ok2) ? a[r] * n2 + b[r] : -1;
    }
    quorlin::slicing::group_pass(cell.data(), static_cast<i64>(n), g, order.data(), starts.data(), t.y, t.pred,
                                 t.weight, t.on() ? sums.data() : nullptr);
  }
  nb::dict d;
  d["order"] = to_numpy(std::move(order), {n});
  d["starts"] = to_numpy(std::move(starts), {static_cast<size_t>(g + 1)});
  d["counts1"] = to_numpy(std::move(counts1), {static_cast<size_t>(n1)});
  d["counts2"] = to_numpy(std::move(counts2), {static_cast<size_t>(n2)});
  if (t.on()) d["sums"] = to_numpy(std::move(sums), {static_cast<size_t>(g), 4});
  return d;
}

Out<double> psi_columns(In<double, 2> expected, In<double, 2> actual, In<double, 2> edges) {
  const size_t p = expected.shape(0), n = expected.shape(1), m = actual.shape(1);
  require(actual.shape(0) == p && edges.shape(0) == p, "expected, actual and edges need one row per variable");
  const size_t b1 = edges.shape(1);
  require(b1 >= 2, "psi needs at least two bucket edges");
  std::vector<double> out(p);
  std::string error;
  {
    nb::gil_scoped_release release;
#pragma omp parallel for schedule(dynamic, 1)
    for (i64 f = 0; f < static_cast<i64>(p); ++f) {
      try {
        out[f] = quorlin::slicing::psi(expected.data() + f * n, static_cast<i64>(n), actual.data() + f * m,
                                       static_cast<i64>(m), edges.data() + f * b1, static_cast<i64>(b1));
      } catch (const std::exception &ex) {
#pragma omp critical
        if (error.empty()) error = ex.what();
      }
    }
  }
  require(error.empty(), error);
  return to_numpy(std::move(out), {p});
}

}  // namespace

QBIND_QUORLIN(bind_slicing) {
  const char *slice_doc =
      "Bin every row of every feature (rows of `values`) on its interior edges (NumPy digitize, "
      "right=False) and group the rows per bin by a counting sort. Feature f's edges are "
      "edges[edge_offsets[f]:edge_offsets[f+1]]. Returns a dict: codes (p, n), order (p, n), starts "
      "and offsets (bin k of feature f holds order[f, starts[offsets[f]+k]:starts[offsets[f]+k+1]]) "
      "and, with y and pred, sums (one row per bin: squared error, absolute error, hits, weight).";
  m.def("slice_columns_f64", &slice_columns<double>, nb::arg("values"), nb::arg("edges"), nb::arg("edge_offsets"),
        nb::arg("y") = nb::none(), nb::arg("pred") = nb::none(), nb::arg("weight") = nb::none(),
        nb::arg("return_codes") = true, slice_doc);
  m.def("slice_columns_i64", &slice_columns<i64>, nb::arg("values"), nb::arg("edges"), nb::arg("edge_offsets"),
        nb::arg("y") = nb::none(), nb::arg("pred") = nb::none(), nb::arg("weight") = nb::none(),
        nb::arg("return_codes") = true, slice_doc);
  m.def("group_codes", &group_codes, nb::arg("codes"), nb::arg("n_groups"), nb::arg("y") = nb::none(),
        nb::arg("pred") = nb::none(), nb::arg("weight") = nb::none(),
        "Group the rows of every feature by given codes (codes outside [0, n_groups) are dropped); "
        "the layout of slice_columns_f64, order padded with -1.");
  m.def("group_cells", &group_cells, nb::arg("codes1"), nb::arg("n1"), nb::arg("codes2"), nb::arg("n2"),
        nb::arg("y") = nb::none(), nb::arg("pred") = nb::none(), nb::arg("weight") = nb::none(),
        "Group rows into the cells i * n2 + j of two segmentations; a row whose code lies outside "
        "either range joins no cell. Returns order, starts, counts1, counts2 (each feature alone) "
        "and, with y and pred, the per-cell sums.");
  m.def("psi_columns", &psi_columns, nb::arg("expected"), nb::arg("actual"), nb::arg("edges"),
        "Population stability index of each row pair (expected[f], actual[f]) on the bucket edges[f].");
}
