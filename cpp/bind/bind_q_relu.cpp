// Activation regions of ReLU networks behind quorlin.testsuite.interpret.relu_llm.
#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <string>
#include <vector>

#include "numpy.hpp"
#include "quorlin/relu/regions.hpp"
#include "registry.hpp"

namespace nb = nanobind;
namespace rl = quorlin::relu;
using qbind::extent;
using qbind::In;
using quorlin::i64;
using quorlin::require;

namespace {

using Bytes = In<std::uint8_t, 2>;

// Passes each matrix and bias vector on by pointer together with its sizes, so the arrays behind
// both lists must outlive the returned layers. patterns and models meet this because they hold the
// lists as by-value parameters until they return.
std::vector<rl::Layer> layers_of(const std::vector<In<float, 2>> &weights, const std::vector<In<float, 1>> &biases,
                                 const char *name) {
  // The loop below indexes both lists with one counter, so a shorter biases list would be read
  // past its end. Only the number of layers is compared here; the length of each bias vector
  // travels on in its layer.
  require(weights.size() == biases.size(), std::string(name) + ": weights and biases need one entry per layer");
  std::vector<rl::Layer> layers;
  // A (3, 4) matrix with 4 biases becomes a layer with the sizes 3, 4 and 4: inputs, outputs,
  // biases. Two empty lists pass the check above and give an empty vector.
  for (std::size_t l = 0; l < weights.size(); ++l)
    layers.push_back({weights[l].data(), static_cast<i64>(weights[l].shape(0)), static_cast<i64>(weights[l].shape(1)),
                      biases[l].data(), static_cast<i64>(biases[l].shape(0))});
  return layers;
}

// The network is checked first because its result fixes the width of the output, then the output
// is allocated, and only then does the kernel fill it. X is float64 while the weights and biases
// stay float32.
qbind::Array<std::uint8_t> patterns(In<double, 2> X, std::vector<In<float, 2>> weights,
                                    std::vector<In<float, 1>> biases, int n_threads) {
  const auto layers = layers_of(weights, biases, "relu_patterns");
  const i64 n = static_cast<i64>(X.shape(0)), p = static_cast<i64>(X.shape(1));
  // One bit is kept per hidden unit, rounded up to whole bytes: 10 hidden units take 2 bytes per
  // row, the last 6 bits being padding.
  const i64 bytes = rl::packed_width(rl::check_network(layers, p));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(quorlin::checked_mul(n, bytes, "relu_patterns: patterns")));
  {
    // The kernel gets only raw pointers and plain numbers, so other Python threads may run
    // meanwhile. The inner block ends before to_numpy, which makes a Python object and needs the
    // lock back.
    nb::gil_scoped_release release;
    rl::activation_patterns(X.data(), n, p, layers, out.data(), n_threads);
  }
  return qbind::to_numpy(std::move(out), {extent(n), extent(bytes)});
}

// With 3 known rows and packed rows A, B, B that match none of them, B is the more frequent and
// becomes region 3, A becomes region 4. The result is region [4, 3, 3], new_first [1, 0] and
// new_count [2, 1].
nb::tuple lookup(Bytes packed, Bytes known) {
  const i64 bytes = static_cast<i64>(packed.shape(1));
  // Both arrays go to the kernel with the single width `bytes`, so a different width in known
  // would put its row starts in the wrong place. Equal widths do not prove equal networks: 9 and
  // 16 hidden units both take 2 bytes.
  require(static_cast<i64>(known.shape(1)) == bytes,
          "relu_region_lookup: known patterns must have as many bytes as the patterns (" + std::to_string(bytes) + ")");
  // Declared outside the block so that the result outlives the unlocked section and is converted
  // with the lock held.
  rl::RegionLookup found;
  {
    nb::gil_scoped_release release;
    found = rl::lookup_regions(packed.data(), static_cast<i64>(packed.shape(0)), bytes, known.data(),
                               static_cast<i64>(known.shape(0)));
  }
  // The sizes are taken before the vectors are moved from, since a moved-from vector no longer
  // tells its old length. new_first and new_count share the length k.
  const std::size_t n = found.region.size(), k = found.new_first.size();
  return nb::make_tuple(qbind::to_numpy(std::move(found.region), {n}), qbind::to_numpy(std::move(found.new_first), {k}),
                        qbind::to_numpy(std::move(found.new_count), {k}));
}

nb::tuple models(Bytes packed, std::vector<In<float, 2>> weights, std::vector<In<float, 1>> biases, int n_threads) {
  const auto layers = layers_of(weights, biases, "relu_region_models");
  const i64 k = static_cast<i64>(packed.shape(0));
  // There is no X to take the input width from, so it comes from the first layer. front() on an
  // empty vector is undefined, hence the 0 for a network without layers.
  const i64 p = layers.empty() ? 0 : layers.front().n_in;
  // Called for its checks alone, the returned count being dropped; it must come before p is used
  // to size the coefficients.
  rl::check_network(layers, p);
  std::vector<double> coef(static_cast<std::size_t>(quorlin::checked_mul(k, p, "relu_region_models: coefficients")));
  std::vector<double> intercept(static_cast<std::size_t>(k));
  {
    nb::gil_scoped_release release;
    rl::region_models(packed.data(), k, static_cast<i64>(packed.shape(1)), layers, coef.data(), intercept.data(),
                      n_threads);
  }
  return nb::make_tuple(qbind::to_numpy(std::move(coef), {extent(k), extent(p)}),
                        qbind::to_numpy(std::move(intercept), {extent(k)}));
}

// The kernel sees bare pointers, so every array length is compared here first with n, p or k.
// These checks cover lengths, not the entries of region and which.
nb::tuple scores(In<double, 2> X, In<double, 1> y, In<double, 1> sample_weight, In<i64, 1> region,
                 In<double, 2> coef, In<double, 1> intercept, In<i64, 1> which, bool classification, int n_threads) {
  const i64 n = static_cast<i64>(X.shape(0)), p = static_cast<i64>(X.shape(1));
  const i64 k = static_cast<i64>(coef.shape(0)), m = static_cast<i64>(which.shape(0));
  require(static_cast<i64>(y.shape(0)) == n && static_cast<i64>(sample_weight.shape(0)) == n &&
              static_cast<i64>(region.shape(0)) == n,
          "relu_region_scores: y, sample_weight and region need one value per row of X");
  require(static_cast<i64>(coef.shape(1)) == p, "relu_region_scores: coef needs one column per column of X");
  require(static_cast<i64>(intercept.shape(0)) == k, "relu_region_scores: intercept needs one value per model");
  // One result per entry of which, not per model: with 10 models and which = [2, 7], both arrays
  // have length 2.
  std::vector<double> local(static_cast<std::size_t>(m)), global(static_cast<std::size_t>(m));
  {
    nb::gil_scoped_release release;
    rl::region_scores(X.data(), n, p, y.data(), sample_weight.data(), region.data(), coef.data(), intercept.data(),
                      k, which.data(), m, classification, local.data(), global.data(), n_threads);
  }
  return nb::make_tuple(qbind::to_numpy(std::move(local), {extent(m)}), qbind::to_numpy(std::move(global), {extent(m)}));
}

}  // namespace

QBIND_QUORLIN(bind_relu) {
  // noconvert makes a wrong dtype a TypeError instead of a silent converted copy, so float64
  // weights are refused rather than narrowed to float32.
  m.def("relu_patterns", &patterns, nb::arg("X").noconvert(), nb::arg("weights").noconvert(),
        nb::arg("biases").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "Packed activation patterns of the rows of X (n, p) float64 through a ReLU network.\n\n"
        "weights: float32 (inputs, outputs) matrices, hidden layers first and the one-unit output\n"
        "layer last; biases: their float32 vectors. Returns (n, ceil(units / 8)) uint8: one flag\n"
        "per hidden unit (pre-activation >= 0), layer by layer, eight to a byte with the first\n"
        "flag in the most significant bit and zero padding bits.");
  m.def("relu_region_lookup", &lookup, nb::arg("packed").noconvert(), nb::arg("known").noconvert(),
        "Region of each packed pattern: (region[n], new_first[k], new_count[k]).\n\n"
        "A pattern among the known (distinct) rows gets that row's position; the others are\n"
        "numbered from len(known) on, by decreasing number of rows (equal counts in order of first\n"
        "appearance); new_first and new_count give each new pattern's first row and row count.");
  m.def("relu_region_models", &models, nb::arg("packed").noconvert(), nb::arg("weights").noconvert(),
        nb::arg("biases").noconvert(), nb::kw_only(), nb::arg("n_threads").noconvert(),
        "The affine model of the network on each packed pattern: (coef[k, p], intercept[k]).");
  m.def("relu_region_scores", &scores, nb::arg("X").noconvert(), nb::arg("y").noconvert(),
        nb::arg("sample_weight").noconvert(), nb::arg("region").noconvert(), nb::arg("coef").noconvert(),
        nb::arg("intercept").noconvert(), nb::arg("which").noconvert(), nb::kw_only(), nb::arg("classification"),
        nb::arg("n_threads").noconvert(),
        "Fit of the region models `which` on their own rows and on all rows: (local[m], global[m]).\n\n"
        "Regression: weighted mean squared error of X @ coef[r] + intercept[r]; classification\n"
        "(y of 0 and 1): weighted ROC AUC of its logistic value, ties counted half. NaN where the\n"
        "rows hold one class, the weights sum to zero or a prediction is NaN.");
}
