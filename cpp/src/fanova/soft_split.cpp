/*
 * Evaluates, for each row, a sum of linear terms whose coefficients blend smoothly between
 * segments. soft_split_terms first runs check over the description, then turns each group's gate
 * column into one weight per segment and mixes the coefficients of every term with those weights.
 * segment_offsets gives each group's range in the segment arrays. Rows are independent: each
 * thread has its own gates and writes only its rows of the output.
 */
#include "quorlin/fanova/soft_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::fanova {
namespace {

[[noreturn]] void fail(const std::string &message) { throw std::invalid_argument(message); }

// Each branch calls exp on a value of 0 or less, so it cannot overflow; at z = -800 the first form
// would need exp(800).
double logistic(double z) {
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double e = std::exp(z);
  return e / (1.0 + e);
}

// A rising step at lower times a falling step at upper: bounds 0 and 2, temperature 1 and x = 1
// give 0.731 * 0.731, about 0.53. An infinite outer bound drops its step; with both infinite, a
// finite x gets 1.
double gate(double x, double lower, double upper, double temperature) {
  const double inf = std::numeric_limits<double>::infinity();
  if (lower == -inf) return 1.0 - logistic((x - upper) / temperature);
  if (upper == inf) return logistic((x - lower) / temperature);
  return logistic((x - lower) / temperature) * (1.0 - logistic((x - upper) / temperature));
}

void check(const SoftSplits &s, i64 n_cols) {
  if (s.n_groups < 0 || s.segment_offsets[0] != 0) fail("segment offsets must start at 0");
  if (s.segment_offsets[s.n_groups] != s.n_segments) fail("segment offsets must end at the number of segments");
  for (i64 g = 0; g < s.n_groups; ++g) {
    if (s.segment_offsets[g] > s.segment_offsets[g + 1]) fail("segment offsets must not decrease");
    if (s.gate_column[g] < 0 || s.gate_column[g] >= n_cols)
      fail("gate column " + std::to_string(s.gate_column[g]) + " is outside the " + std::to_string(n_cols) +
           " columns");
    // Written as a negation so that NaN is refused too.
    if (!(s.temperature[g] > 0.0)) fail("a gate temperature must be positive");
  }
  for (i64 t = 0; t < s.n_terms; ++t) {
    if (s.term_group[t] < 0 || s.term_group[t] >= s.n_groups)
      fail("term " + std::to_string(t) + " names gate group " + std::to_string(s.term_group[t]) + " of " +
           std::to_string(s.n_groups));
    if (s.term_a[t] < 0 || s.term_a[t] >= n_cols || s.term_b[t] < 0 || s.term_b[t] >= n_cols)
      fail("term " + std::to_string(t) + " reads a column outside the " + std::to_string(n_cols) + " columns");
    if (s.term_output[t] < 0 || s.term_output[t] >= s.n_outputs)
      fail("term " + std::to_string(t) + " adds to output " + std::to_string(s.term_output[t]) + " of " +
           std::to_string(s.n_outputs));
  }
}

}  // namespace

void soft_split_terms(const SoftSplits &s, const double *x, i64 n_rows, i64 n_cols, double *out, int n_threads) {
  check(s, n_cols);
  const double work = static_cast<double>(n_rows) *
                      (static_cast<double>(s.n_segments) * 30.0 + static_cast<double>(s.n_terms) * 4.0);
  const int threads = team_size(n_threads, n_rows, work);
  FirstError error;
#pragma omp parallel num_threads(threads)
  {
    std::vector<double> gates;
    error.run([&] { gates.assign(static_cast<size_t>(s.n_segments), 0.0); });
#pragma omp for schedule(static)
    for (i64 r = 0; r < n_rows; ++r) {
      // An OpenMP loop cannot be left early, so after a failed allocation the rows are skipped
      // instead of indexing empty gates.
      if (error.failed()) continue;
      const double *xr = x + r * n_cols;
      double *row = out + r * s.n_outputs;
      std::fill(row, row + s.n_outputs, 0.0);
      for (i64 g = 0; g < s.n_groups; ++g) {
        const double v = xr[s.gate_column[g]];
        for (i64 i = s.segment_offsets[g]; i < s.segment_offsets[g + 1]; ++i)
          gates[i] = gate(v, s.lower[i], s.upper[i], s.temperature[g]);
      }
      for (i64 t = 0; t < s.n_terms; ++t) {
        const i64 g = s.term_group[t], a = s.term_a[t], b = s.term_b[t];
        double ca = 0.0, cb = 0.0, c0 = 0.0;
        // Gates 0.25 and 0.75 with coefficients 2 and 4 give ca = 3.5.
        for (i64 i = s.segment_offsets[g]; i < s.segment_offsets[g + 1]; ++i) {
          const double *c = s.coef + i * n_cols;
          ca += gates[i] * c[a];
          cb += gates[i] * c[b];
          c0 += gates[i] * s.intercept[i];
        }
        const double *d = s.divisor + 3 * t;
        row[s.term_output[t]] += ca / d[0] * xr[a] + cb / d[1] * xr[b] + c0 / d[2];
      }
    }
  }
  error.rethrow();
}

}  // namespace quorlin::fanova
