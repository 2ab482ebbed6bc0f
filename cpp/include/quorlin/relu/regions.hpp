// Activation regions of a fully connected ReLU network and the exact affine model of each.
//
// The network: hidden layers 1..L, each a dense layer followed by ReLU, then one dense output
// unit. Layer l has a weight matrix W_l of n_in x n_out float32 values in (inputs, outputs)
// row-major layout and a bias c_l of n_out values; the last layer has n_out == 1. A row's
// activation pattern has one flag per hidden unit (pre-activation >= 0 means on), layer 1
// first, and is packed eight flags to a byte with the first flag in the most significant bit
// (as numpy.packbits does), the last byte of a row padded with zero bits.
#pragma once
#include <cstdint>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin::relu {

struct Layer {
  const float *weight = nullptr;  // n_in x n_out, row-major
  i64 n_in = 0;
  i64 n_out = 0;
  const float *bias = nullptr;  // n_out values
  i64 n_bias = 0;
};

// Checks the chain of layer shapes against n_features; returns the pattern width (the number
// of hidden units). Throws std::invalid_argument on any mismatch.
i64 check_network(const std::vector<Layer> &layers, i64 n_features);

// Bytes of one packed pattern of `width` flags.
inline i64 packed_width(i64 width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

// packed[n x packed_width]: the pattern of every row of X (n x p, row-major float64). The
// pre-activations are computed in double precision.
void activation_patterns(const double *X, i64 n, i64 p, const std::vector<Layer> &layers, std::uint8_t *packed,
                         int n_threads);

struct RegionLookup {
  std::vector<i64> region;     // per row: index of its known pattern, or n_known + rank of a new one
  std::vector<i64> new_first;  // per new pattern, by rank: the first row that holds it
  std::vector<i64> new_count;  // per new pattern, by rank: its number of rows
};

// Regions of n packed rows against n_known packed patterns already numbered 0..n_known-1.
// Patterns not known are ranked by their number of rows (largest first; equal counts in order
// of first appearance) and numbered from n_known on. Known patterns must be distinct.
RegionLookup lookup_regions(const std::uint8_t *packed, i64 n, i64 bytes, const std::uint8_t *known, i64 n_known);

// coef[k x p] and intercept[k]: the affine model of each of k packed patterns, by the chain of
// masked matrix-vector products from the output backwards.
void region_models(const std::uint8_t *packed, i64 k, i64 bytes, const std::vector<Layer> &layers, double *coef,
                   double *intercept, int n_threads);

// Fit measures of m region models over the rows of X (n x p). Model r of `which` has
// coefficients coef[which[r]] and intercept intercept[which[r]] (k models in all); its
// prediction of a row is the affine value, passed through the logistic function when
// `classification`. local[r] scores the rows whose region equals which[r], global[r] all rows:
// the weighted mean squared error (regression) or the weighted ROC AUC with ties counted half
// (classification; y holds 0 and 1, and a set of rows of one class gives NaN). A measure whose
// weights sum to zero, or whose predictions hold NaN, is NaN.
void region_scores(const double *X, i64 n, i64 p, const double *y, const double *weight, const i64 *region,
                   const double *coef, const double *intercept, i64 k, const i64 *which, i64 m, bool classification,
                   double *local, double *global, int n_threads);

}  // namespace quorlin::relu
