// Walks of fitted trees over rows (quorlin.testsuite.utils.amif.rf_mi).
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/trees/path_gain.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i64 = std::int64_t;
using quorlin::require;

namespace {

// Per-tree node arrays may be strided views (the fields of scikit-learn's node records).
template <class T>
using Field = nb::ndarray<const T, nb::ndim<1>, nb::device::cpu>;
template <class T>
using Fields = std::vector<Field<T>>;
template <class T>
using Out = nb::ndarray<nb::numpy, T>;
using Rows = nb::ndarray<const float, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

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

template <class T>
quorlin::trees::Strided<T> strided(const Field<T> &a, i64 size, const char *name, size_t tree) {
  require(static_cast<i64>(a.shape(0)) == size,
          std::string(name) + " of tree " + std::to_string(tree) + " needs one entry per node of its left array");
  return {a.data(), static_cast<i64>(a.stride(0))};
}

}  // namespace

QBIND_QUORLIN(bind_trees) {
  m.def(
      "tree_path_sums",
      [](const Fields<i64> &left, const Fields<i64> &right, const Fields<i64> &feature,
         const Fields<double> &threshold, const Fields<double> &value, Rows X,
         const std::optional<Fields<std::uint8_t>> &missing_left) {
        const size_t n_trees = left.size();
        require(right.size() == n_trees && feature.size() == n_trees && threshold.size() == n_trees &&
                    value.size() == n_trees,
                "left, right, feature, threshold and value need one array per tree");
        require(!missing_left || missing_left->size() == n_trees, "missing_left needs one array per tree");
        std::vector<quorlin::trees::TreeArrays> trees(n_trees);
        for (size_t t = 0; t < n_trees; ++t) {
          quorlin::trees::TreeArrays &a = trees[t];
          a.size = static_cast<i64>(left[t].shape(0));
          a.left = {left[t].data(), static_cast<i64>(left[t].stride(0))};
          a.right = strided(right[t], a.size, "right", t);
          a.feature = strided(feature[t], a.size, "feature", t);
          a.threshold = strided(threshold[t], a.size, "threshold", t);
          a.value = strided(value[t], a.size, "value", t);
          if (missing_left) a.missing_left = strided((*missing_left)[t], a.size, "missing_left", t);
        }
        const i64 n_rows = static_cast<i64>(X.shape(0)), n_features = static_cast<i64>(X.shape(1));
        Buffer<double> out(static_cast<size_t>(n_rows));
        {
          nb::gil_scoped_release release;
          quorlin::trees::path_value_sums(trees, X.data(), n_rows, n_features, out.data());
        }
        return out.release(static_cast<size_t>(n_rows));
      },
      nb::arg("left").noconvert(), nb::arg("right").noconvert(), nb::arg("feature").noconvert(),
      nb::arg("threshold").noconvert(), nb::arg("value").noconvert(), nb::arg("X").noconvert(),
      nb::arg("missing_left").noconvert() = nb::none(),
      "Per row of X (float32, rows x columns, C order), the sum over the trees of the node values on\n"
      "the row's decision path (float64, one per row).\n\n"
      "Each argument but X is a list with one 1-D array per tree (strided views are read in place):\n"
      "left and right children (int64, -1 at leaves), split feature (int64), threshold (float64),\n"
      "the value added at every node passed (float64), and optionally missing_left (uint8: NaN goes\n"
      "left where set, else right). A row goes left when its value is <= the threshold, as in\n"
      "scikit-learn.");
}
