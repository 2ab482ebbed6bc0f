// Leaf co-occurrence kernels of tree ensembles (quorlin.testsuite.diagnose.residual_cluster
// and later the proximity and co-membership kernels of the model families).
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>

#include <utility>

#include "quorlin/common.hpp"
#include "quorlin/kernels/leaf_similarity.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i32 = std::int32_t;
using i64 = std::int64_t;
using quorlin::require;

namespace {

using Leaves = nb::ndarray<const i32, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
template <class T>
using Out = nb::ndarray<nb::numpy, T>;

// Output buffer handed to NumPy without a zero fill: the kernels write every entry.
template <class T>
struct Buffer {
  T *data;
  size_t rows, cols;
  Buffer(size_t r, size_t c) : data(new T[r * c]), rows(r), cols(c) {}
  Out<T> release() {
    nb::capsule owner(data, [](void *p) noexcept { delete[] static_cast<T *>(p); });
    size_t shape[2] = {rows, cols};
    T *d = data;
    data = nullptr;
    return Out<T>(d, 2, shape, owner);
  }
  ~Buffer() { delete[] data; }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
};

i64 check_pair(const Leaves &a, const Leaves &b) {
  require(a.shape(1) == b.shape(1), "both leaf matrices need the same number of trees (columns)");
  return static_cast<i64>(a.shape(1));
}

}  // namespace

QBIND_QUORLIN(bind_kernels) {
  m.def(
      "leaf_cooccurrence",
      [](Leaves a, Leaves b) {
        const i64 trees = check_pair(a, b);
        const i64 n = static_cast<i64>(a.shape(0)), mm = static_cast<i64>(b.shape(0));
        Buffer<i32> out(static_cast<size_t>(n), static_cast<size_t>(mm));
        {
          nb::gil_scoped_release release;
          quorlin::kernels::leaf_cooccurrence(a.data(), n, b.data(), mm, trees, out.data);
        }
        return out.release();
      },
      nb::arg("a").noconvert(), nb::arg("b").noconvert(),
      "Number of trees that put row i of a and row j of b into the same leaf (int32 n x m).\n\n"
      "a and b are int32 leaf-index matrices, one column per tree.");
  m.def(
      "leaf_hamming",
      [](Leaves a, Leaves b) {
        const i64 trees = check_pair(a, b);
        const i64 n = static_cast<i64>(a.shape(0)), mm = static_cast<i64>(b.shape(0));
        Buffer<double> out(static_cast<size_t>(n), static_cast<size_t>(mm));
        {
          nb::gil_scoped_release release;
          quorlin::kernels::leaf_hamming(a.data(), n, b.data(), mm, trees, out.data);
        }
        return out.release();
      },
      nb::arg("a").noconvert(), nb::arg("b").noconvert(),
      "Share of trees that put row i of a and row j of b into different leaves (float64 n x m).");
  m.def(
      "leaf_cooccurrence_topk",
      [](Leaves a, Leaves b, i64 k) {
        const i64 trees = check_pair(a, b);
        const i64 n = static_cast<i64>(a.shape(0)), mm = static_cast<i64>(b.shape(0));
        require(k >= 1, "k must be at least 1");
        require(k <= mm, "k cannot exceed the number of rows of b");
        Buffer<i64> idx(static_cast<size_t>(n), static_cast<size_t>(k));
        Buffer<i32> counts(static_cast<size_t>(n), static_cast<size_t>(k));
        {
          nb::gil_scoped_release release;
          quorlin::kernels::leaf_cooccurrence_topk(a.data(), n, b.data(), mm, trees, k, idx.data, counts.data);
        }
        auto first = idx.release();
        return std::make_pair(first, counts.release());
      },
      nb::arg("a").noconvert(), nb::arg("b").noconvert(), nb::arg("k"),
      "Per row of a, the k rows of b sharing the most leaves: (indices int64 n x k, counts int32 n x k),\n"
      "most shared first, ties broken by the lower index.");
}
