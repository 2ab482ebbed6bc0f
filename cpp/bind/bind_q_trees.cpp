// Walks of fitted trees over rows (quorlin.testsuite.utils.amif.rf_mi).
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <optional>

#include "quorlin/common.hpp"
#include "quorlin/trees/path_gain.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i64 = std::int64_t;
using quorlin::require;

namespace {

template <class T, size_t D>
using In = nb::ndarray<const T, nb::ndim<D>, nb::c_contig, nb::device::cpu>;
template <class T>
using Out = nb::ndarray<nb::numpy, T>;

// Output buffer handed to NumPy; the kernel writes every entry.
template <class T>
struct Buffer {
  T *ptr;
  explicit Buffer(size_t n) : ptr(new T[n > 0 ? n : 1]) {}
  ~Buffer() { delete[] ptr; }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  T *data() { return ptr; }
  Out<T> release(size_t n) {
    T *p = ptr;
    ptr = nullptr;
    nb::capsule owner(p, [](void *q) noexcept { delete[] static_cast<T *>(q); });
    size_t shape[1] = {n};
    return Out<T>(p, 1, shape, owner);
  }
};

}  // namespace

QBIND_QUORLIN(bind_trees) {
  m.def(
      "tree_path_sums",
      [](In<i64, 1> offsets, In<i64, 1> left, In<i64, 1> right, In<i64, 1> feature, In<double, 1> threshold,
         In<double, 1> value, In<float, 2> X, std::optional<In<std::uint8_t, 1>> missing_left) {
        require(offsets.shape(0) >= 1, "offsets needs one entry per tree plus one");
        const i64 n_nodes = static_cast<i64>(left.shape(0));
        require(static_cast<i64>(right.shape(0)) == n_nodes && static_cast<i64>(feature.shape(0)) == n_nodes &&
                    static_cast<i64>(threshold.shape(0)) == n_nodes && static_cast<i64>(value.shape(0)) == n_nodes,
                "left, right, feature, threshold and value need one entry per node");
        if (missing_left)
          require(static_cast<i64>(missing_left->shape(0)) == n_nodes, "missing_left needs one entry per node");
        quorlin::trees::Forest forest;
        forest.offsets = offsets.data();
        forest.trees = static_cast<i64>(offsets.shape(0)) - 1;
        forest.left = left.data();
        forest.right = right.data();
        forest.feature = feature.data();
        forest.threshold = threshold.data();
        forest.value = value.data();
        forest.missing_left = missing_left ? missing_left->data() : nullptr;
        const i64 n_rows = static_cast<i64>(X.shape(0)), n_features = static_cast<i64>(X.shape(1));
        Buffer<double> out(static_cast<size_t>(n_rows));
        {
          nb::gil_scoped_release release;
          quorlin::trees::path_value_sums(forest, n_nodes, X.data(), n_rows, n_features, out.data());
        }
        return out.release(static_cast<size_t>(n_rows));
      },
      nb::arg("offsets").noconvert(), nb::arg("left").noconvert(), nb::arg("right").noconvert(),
      nb::arg("feature").noconvert(), nb::arg("threshold").noconvert(), nb::arg("value").noconvert(),
      nb::arg("X").noconvert(), nb::arg("missing_left").noconvert() = nb::none(),
      "Per row of X (float32, rows x columns), the sum over trees of the node values on the row's\n"
      "decision path (float64, one per row).\n\n"
      "The trees' node arrays lie end to end; tree t owns nodes offsets[t] to offsets[t + 1] - 1 and\n"
      "its child indices count from its first node (-1 at leaves). left, right, feature, offsets:\n"
      "int64; threshold, value: float64; missing_left: optional uint8, where NaN values go left.\n"
      "A row goes left when its value is <= the threshold, as in scikit-learn.");
}
