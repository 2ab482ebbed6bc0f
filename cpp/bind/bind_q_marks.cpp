// What the memo reads of models that change in place without a new Python object: the value of
// every leaf of a LightGBM booster (`set_leaf_output` writes one), asked of LightGBM's own C
// function for one leaf, whose address its Python package hands over; and the nodes and values
// of scikit-learn trees, every tree of an ensemble (`tree_.value *= -4`), from each tree's state
// (views of its own memory). Either loop from Python costs about a microsecond a leaf or a tree.
#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "numpy.hpp"
#include "registry.hpp"

namespace nb = nanobind;

namespace {

// LGBM_BoosterGetLeafValue(handle, tree, leaf, &value): 0 when it answered.
using LeafValue = int (*)(void *, int, int, double *);

qbind::Array<double> booster_leaf_values(std::uintptr_t leaf_value, std::uintptr_t handle,
                                         qbind::In<std::int32_t, 1> leaves, std::int64_t step) {
  if (leaf_value == 0 || handle == 0) throw std::invalid_argument("booster_leaf_values: a null function or booster");
  if (step < 1) throw std::invalid_argument("booster_leaf_values: step must be at least 1");
  const auto ask = reinterpret_cast<LeafValue>(leaf_value);
  void *const booster = reinterpret_cast<void *>(handle);
  const std::int32_t *counts = leaves.data();
  const std::size_t trees = leaves.shape(0);
  const auto every = static_cast<std::size_t>(step);
  std::size_t total = 0;
  for (std::size_t tree = 0; tree < trees; ++tree) {
    if (counts[tree] < 0) throw std::invalid_argument("booster_leaf_values: a negative number of leaves");
    total += static_cast<std::size_t>(counts[tree]);
  }
  std::vector<double> values((total + every - 1) / every);
  // The leaves counted over all trees in order: every `step`-th one is asked.
  std::size_t at = 0, next = 0, first = 0;
  for (std::size_t tree = 0; tree < trees; ++tree) {
    const std::size_t count = static_cast<std::size_t>(counts[tree]);
    for (; next < first + count; next += every, ++at) {
      if (ask(booster, static_cast<int>(tree), static_cast<int>(next - first), &values[at]) != 0)
        throw std::runtime_error("booster_leaf_values: LightGBM gave no value for a leaf");
    }
    first += count;
  }
  return qbind::to_numpy(std::move(values), {at});
}

// ----- The trees of an ensemble -----

// Past this many bytes an array is read by a strided sample of whole items of about as many bytes
// (as the Python side's checksum of an array).
constexpr std::size_t kWholeBytes = std::size_t{1} << 16;

// A hash of 8-byte words in four lanes (no lane waits on another's multiply).
struct Hash {
  std::uint64_t lane[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL,
                           0x082EFA98EC4E6C89ULL};
  std::uint64_t length = 0;

  static std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h ^= word;
    h *= 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }

  void bytes(const unsigned char *data, std::size_t n) {
    length += n;
    std::size_t at = 0;
    for (; at + 32 <= n; at += 32) {
      std::uint64_t w[4];
      std::memcpy(w, data + at, 32);
      for (int k = 0; k < 4; ++k) lane[k] = mix(lane[k], w[k]);
    }
    for (; at + 8 <= n; at += 8) {
      std::uint64_t w;
      std::memcpy(&w, data + at, 8);
      lane[0] = mix(lane[0], w);
    }
    if (at < n) {
      std::uint64_t w = 0;
      std::memcpy(&w, data + at, n - at);
      lane[1] = mix(lane[1], w ^ (std::uint64_t{n - at} << 56));
    }
  }

  std::uint64_t value() const {
    std::uint64_t h = length;
    for (std::uint64_t l : lane) h = mix(h, l);
    return h;
  }
};

// The contents of one array of a tree's state (C-contiguous), whole or by a strided sample of its
// items. With `mask` (one byte an item's byte, 0 for a byte no field covers), each item is read
// through it: the padding between a node's fields holds whatever the memory held.
void hash_array(Hash &hash, PyObject *array, const std::vector<std::uint64_t> &mask) {
  Py_buffer view;
  if (PyObject_GetBuffer(array, &view, PyBUF_C_CONTIGUOUS) < 0) throw nb::python_error();
  const auto *data = static_cast<const unsigned char *>(view.buf);
  const std::size_t total = static_cast<std::size_t>(view.len);
  const std::size_t item = view.itemsize > 0 ? static_cast<std::size_t>(view.itemsize) : 1;
  const bool masked = !mask.empty() && mask.size() * 8 == item;
  const std::size_t items = total / item;
  const std::size_t step = total <= kWholeBytes ? 1 : (total + kWholeBytes - 1) / kWholeBytes;  // as the Python side
  if (masked) {
    const std::size_t words = mask.size();
    for (std::size_t at = 0; at < items; at += step) {
      const unsigned char *node = data + at * item;
      for (std::size_t k = 0; k < words; ++k) {
        std::uint64_t word;
        std::memcpy(&word, node + 8 * k, 8);
        hash.lane[k & 3] = Hash::mix(hash.lane[k & 3], word & mask[k]);
      }
    }
    hash.length += total;
  } else if (step == 1) {
    hash.bytes(data, total);
  } else {
    for (std::size_t at = 0; at < items; at += step) hash.bytes(data + at * item, item);
    hash.length += total;
  }
  PyBuffer_Release(&view);
}

// One hash of the nodes (read through `nodes_mask`) and values of each scikit-learn tree, in order.
std::uint64_t trees_hash(nb::sequence trees, nb::bytes nodes_mask) {
  nb::object state_name = nb::str("__getstate__");
  nb::object nodes_name = nb::str("nodes"), values_name = nb::str("values");
  std::vector<std::uint64_t> mask(nodes_mask.size() / 8);
  if (!mask.empty()) std::memcpy(mask.data(), nodes_mask.c_str(), mask.size() * 8);
  const std::vector<std::uint64_t> whole;
  Hash hash;
  for (nb::handle tree : trees) {
    nb::object state = nb::steal(PyObject_CallMethodNoArgs(tree.ptr(), state_name.ptr()));
    if (!state.is_valid()) throw nb::python_error();
    if (!PyDict_Check(state.ptr())) throw nb::type_error("trees_hash: a tree's state is not a dict");
    for (PyObject *name : {nodes_name.ptr(), values_name.ptr()}) {
      PyObject *array = PyDict_GetItemWithError(state.ptr(), name);  // borrowed
      if (array == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        throw nb::type_error("trees_hash: a tree's state holds no nodes or values");
      }
      hash_array(hash, array, name == nodes_name.ptr() ? mask : whole);
    }
  }
  return hash.value();
}

}  // namespace

QBIND_QUORLIN(bind_marks) {
  m.def("trees_hash", &trees_hash, nb::arg("trees"), nb::arg("nodes_mask"),
        "One hash of the nodes and values of each scikit-learn tree (``Tree``), in order, from its\n"
        "state; each node read through ``nodes_mask`` (bytes of the node's size: 0 where no field\n"
        "lies), an array past 64 kB by a strided sample of its items. Raises what reading a\n"
        "tree's state raises (an object that is no tree: AttributeError).");
  m.def("booster_leaf_values", &booster_leaf_values, nb::arg("leaf_value"), nb::arg("handle"),
        nb::arg("leaves").noconvert(), nb::arg("step") = 1,
        "The value of every ``step``-th leaf of a LightGBM booster, its leaves counted tree after\n"
        "tree.\n\n"
        "leaf_value: the address of LightGBM's LGBM_BoosterGetLeafValue; handle: the booster's\n"
        "handle; leaves: int32 number of leaves of each tree. Raises RuntimeError when LightGBM\n"
        "answers no value (a tree or leaf it does not hold).");
}
