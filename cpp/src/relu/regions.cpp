/*
 * Splits the input space of a ReLU network into regions where it is linear. activation_patterns
 * runs rows forward and packs which hidden units are on into bits; lookup_regions turns those
 * patterns into region ids, numbering unknown ones after the known; region_models walks a pattern
 * backwards through the layers to get the coefficients and intercept that hold there. The bit
 * order ties the first and last together: units follow layer by layer without padding, the first
 * in the highest bit of byte 0.
 */
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"
#include "quorlin/relu/regions.hpp"

namespace quorlin::relu {
namespace {

std::string layer_name(std::size_t l) { return "layer " + std::to_string(l + 1); }

// Weights and biases widened once to double, so every row and pattern reads the same values.
struct Network {
  // w[l] has one row per input and one column per unit, n_in x n_out; c[l] has one bias per unit.
  std::vector<std::vector<double>> w, c;
  std::vector<i64> n_in, n_out;
  i64 width = 0;        // hidden units
  i64 widest = 0;       // widest layer, for scratch buffers
  // The output layer comes last and is not hidden, so this is also its index. check_network
  // refuses an empty list, which would make the subtraction wrap.
  std::size_t hidden() const { return w.size() - 1; }
};

// The check comes first: it establishes the bias lengths and that n_in * n_out does not overflow,
// and the copies below rely on both.
Network widen(const std::vector<Layer> &layers, i64 n_features) {
  Network net;
  net.width = check_network(layers, n_features);
  for (const Layer &layer : layers) {
    const i64 cells = layer.n_in * layer.n_out;
    net.w.emplace_back(layer.weight, layer.weight + cells);
    net.c.emplace_back(layer.bias, layer.bias + layer.n_out);
    net.n_in.push_back(layer.n_in);
    net.n_out.push_back(layer.n_out);
    // Input counts are included because the scratch buffers also hold a row of features.
    net.widest = std::max({net.widest, layer.n_in, layer.n_out});
  }
  return net;
}

// Bit 10 lies in byte 1, shifted down by 5, which matches the mask 0x80 >> 2 that
// activation_patterns sets.
inline bool flag(const std::uint8_t *row, i64 bit) { return (row[bit >> 3] >> (7 - (bit & 7))) & 1u; }

}  // namespace

// Returns the number of hidden units, which is the number of flags in a pattern. Layers of 4 to 3,
// 3 to 2 and 2 to 1 give 5; the single output unit is not counted.
i64 check_network(const std::vector<Layer> &layers, i64 n_features) {
  require(!layers.empty(), "relu network: at least the output layer is needed");
  require(n_features >= 0, "relu network: the number of features must not be negative");
  i64 width = 0, inputs = n_features;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer &layer = layers[l];
    require(layer.n_in == inputs, "relu network: " + layer_name(l) + " takes " + std::to_string(layer.n_in) +
                                      " inputs where " + std::to_string(inputs) + " arrive");
    require(layer.n_out >= 1, "relu network: " + layer_name(l) + " has no units");
    require(layer.n_bias == layer.n_out, "relu network: the bias of " + layer_name(l) +
                                             " needs one value per unit (" + std::to_string(layer.n_out) + ")");
    checked_mul(layer.n_in, layer.n_out, "relu network: weights");
    if (l + 1 < layers.size()) width = checked_add(width, layer.n_out, "relu network: hidden units");
    inputs = layer.n_out;
  }
  require(inputs == 1, "relu network: the output layer must have exactly one unit");
  return width;
}

// Writes the pattern of row i at packed + i * bytes. The output layer is not evaluated, since only
// hidden units have flags.
void activation_patterns(const double *X, i64 n, i64 p, const std::vector<Layer> &layers, std::uint8_t *packed,
                         int n_threads) {
  require(n >= 0, "relu_patterns: the number of rows must not be negative");
  const Network net = widen(layers, p);
  const i64 bytes = packed_width(net.width);
  checked_mul(n, bytes, "relu_patterns: patterns");
  // Without hidden units every pattern is empty, and the output buffer may be null.
  if (bytes == 0 || n == 0) return;
  double work = 0.0;
  for (std::size_t l = 0; l < net.hidden(); ++l) work += static_cast<double>(net.n_in[l] * net.n_out[l]);
  const int team = team_size(n_threads, n, work * static_cast<double>(n));
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    // Scratch is sized inside error.run: an allocation failure must not leave the region.
    std::vector<double> h, z;
#pragma omp for schedule(static)
    for (i64 i = 0; i < n; ++i) {
      error.run([&] {
        if (i % 1024 == 0) stop.poll();
        h.resize(static_cast<std::size_t>(net.widest));
        z.resize(static_cast<std::size_t>(net.widest));
        std::uint8_t *out = packed + i * bytes;
        std::memset(out, 0, static_cast<std::size_t>(bytes));
        // h starts as the features and then holds the activations of the layer just computed.
        std::copy(X + i * p, X + (i + 1) * p, h.begin());
        i64 bit = 0;
        for (std::size_t l = 0; l < net.hidden(); ++l) {
          const i64 n_in = net.n_in[l], n_out = net.n_out[l];
          const double *W = net.w[l].data();
          std::copy(net.c[l].begin(), net.c[l].end(), z.begin());
          // Adds one input's weights at a time onto the biases, which reads W in storage order.
          for (i64 a = 0; a < n_in; ++a) {
            const double v = h[a];
            const double *row = W + a * n_out;
            for (i64 j = 0; j < n_out; ++j) z[j] += v * row[j];
          }
          // `bit` runs on across layers: after a first layer of 3 units, the second starts at bit
          // 3.
          for (i64 j = 0; j < n_out; ++j, ++bit) {
            // A pre-activation of exactly zero counts as on; NaN counts as off.
            if (z[j] >= 0.0) {
              // Bits are only ever switched on here, so the row has to be cleared beforehand.
              out[bit >> 3] |= static_cast<std::uint8_t>(0x80u >> (bit & 7));
              h[j] = z[j];
            } else {
              h[j] = 0.0;
            }
          }
        }
      });
    }
  }
  error.rethrow();
}

// Known patterns keep their position as id, and new ones are numbered from n_known by falling row
// count. With 2 known patterns, a new A seen once and then a new B seen three times get
// provisional ids -2 and -3 and end as 3 and 2.
RegionLookup lookup_regions(const std::uint8_t *packed, i64 n, i64 bytes, const std::uint8_t *known, i64 n_known) {
  require(n >= 0 && n_known >= 0 && bytes >= 0, "relu_region_lookup: shapes must not be negative");
  checked_mul(n, bytes, "relu_region_lookup: patterns");
  checked_mul(n_known, bytes, "relu_region_lookup: known patterns");
  // Keys are views into the caller's arrays, not copies, so those bytes must stay unchanged during
  // the call. With zero bytes per pattern all keys are equal, so every row falls in one region.
  const auto key = [bytes](const std::uint8_t *base, i64 i) {
    return std::string_view(reinterpret_cast<const char *>(base) + i * bytes, static_cast<std::size_t>(bytes));
  };
  std::unordered_map<std::string_view, i64> index;
  index.reserve(static_cast<std::size_t>(n_known) + 16);
  for (i64 k = 0; k < n_known; ++k)
    require(index.emplace(key(known, k), k).second,
            "relu_region_lookup: known pattern " + std::to_string(k) + " repeats an earlier one");

  // New patterns get provisional ids -2, -3, ... in order of first appearance.
  RegionLookup out;
  out.region.resize(static_cast<std::size_t>(n));
  std::vector<i64> first, count;
  for (i64 i = 0; i < n; ++i) {
    // emplace leaves an existing entry alone, so one call both finds and adds; the provisional id
    // is stored only for a new pattern.
    auto [it, inserted] = index.emplace(key(packed, i), -2 - static_cast<i64>(first.size()));
    if (inserted) {
      first.push_back(i);
      count.push_back(0);
    }
    const i64 id = it->second;
    // -2 - id turns -2, -3 back into positions 0, 1. Rows of known patterns are not counted.
    if (id < 0) ++count[static_cast<std::size_t>(-2 - id)];
    out.region[static_cast<std::size_t>(i)] = id;
  }
  std::vector<i64> order(first.size());
  std::iota(order.begin(), order.end(), i64{0});
  // The stable sort keeps equally frequent patterns in order of first appearance, so the ids are
  // reproducible.
  std::stable_sort(order.begin(), order.end(), [&](i64 a, i64 b) {
    return count[static_cast<std::size_t>(a)] > count[static_cast<std::size_t>(b)];
  });
  std::vector<i64> rank(first.size());
  out.new_first.resize(first.size());
  out.new_count.resize(first.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    const auto a = static_cast<std::size_t>(order[r]);
    rank[a] = n_known + static_cast<i64>(r);
    out.new_first[r] = first[a];
    out.new_count[r] = count[a];
  }
  // Final ids exist only once all rows are counted, hence this second pass over the provisional
  // ones.
  for (i64 &id : out.region)
    if (id < 0) id = rank[static_cast<std::size_t>(-2 - id)];
  return out;
}

// Follows the output back through the layers, dropping units that are off. Take one input, hidden
// weights 2 and -1 with biases 1 and 0, output weights 3 and 4 with bias 5, and only the first
// unit on: v is (3, 0), the intercept 5 + 1 * 3 = 8 and the coefficient 2 * 3 = 6.
void region_models(const std::uint8_t *packed, i64 k, i64 bytes, const std::vector<Layer> &layers, double *coef,
                   double *intercept, int n_threads) {
  require(k >= 0, "relu_region_models: the number of patterns must not be negative");
  // An empty list must not reach front(); widen then refuses it.
  const i64 p = layers.empty() ? 0 : layers.front().n_in;
  const Network net = widen(layers, p);
  require(bytes == packed_width(net.width), "relu_region_models: a pattern of " + std::to_string(net.width) +
                                                " units takes " + std::to_string(packed_width(net.width)) +
                                                " bytes, not " + std::to_string(bytes));
  checked_mul(k, p, "relu_region_models: coefficients");
  double work = 0.0;
  for (std::size_t l = 0; l < net.w.size(); ++l) work += static_cast<double>(net.n_in[l] * net.n_out[l]);
  const int team = team_size(n_threads, k, work * static_cast<double>(k));
  // Offsets of each hidden layer's flags in the pattern.
  std::vector<i64> offset(net.w.size(), 0);
  // Hidden layers of 3 and 2 units give offsets 0, 3 and 5.
  for (std::size_t l = 1; l < net.w.size(); ++l) offset[l] = offset[l - 1] + net.n_out[l - 1];
  const std::size_t last = net.hidden();
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<double> v, u;
#pragma omp for schedule(static)
    for (i64 r = 0; r < k; ++r) {
      error.run([&] {
        if (r % 64 == 0) stop.poll();
        v.resize(static_cast<std::size_t>(net.widest));
        u.resize(static_cast<std::size_t>(net.widest));
        const std::uint8_t *pattern = packed + r * bytes;
        // v: the product of the masked matrices from the output back to the current layer.
        const i64 n_last = net.n_in[last];
        // The output layer has one unit, so its weights are indexed by input alone. Without hidden
        // layers there are no flags, and these weights are already the coefficients.
        for (i64 j = 0; j < n_last; ++j)
          v[j] = (last == 0 || flag(pattern, offset[last - 1] + j)) ? net.w[last][j] : 0.0;
        double b = net.c[last][0];
        // The test comes before the decrement, so l runs from last - 1 down to 0 without the
        // unsigned index wrapping, and not at all when last is 0.
        for (std::size_t l = last; l-- > 0;) {
          const i64 n_in = net.n_in[l], n_out = net.n_out[l];
          const double *W = net.w[l].data();
          double bias_term = 0.0;
          // v is already zero for units that are off, so their biases drop out.
          for (i64 j = 0; j < n_out; ++j) bias_term += net.c[l][j] * v[j];
          b += bias_term;
          for (i64 a = 0; a < n_in; ++a) {
            double s = 0.0;
            // Features have no flags, so at layer 0 every input passes.
            if (l == 0 || flag(pattern, offset[l - 1] + a)) {
              const double *row = W + a * n_out;
              for (i64 j = 0; j < n_out; ++j) s += row[j] * v[j];
            }
            u[a] = s;
          }
          // Each sum reads the whole of v, so the new values wait in u until the layer is
          // finished.
          std::copy(u.begin(), u.begin() + n_in, v.begin());
        }
        // After layer 0, v has one value per feature, which is the gradient of the output in this
        // region.
        std::copy(v.begin(), v.begin() + p, coef + r * p);
        intercept[r] = b;
      });
    }
  }
  error.rethrow();
}

}  // namespace quorlin::relu
