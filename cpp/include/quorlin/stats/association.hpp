// Association measures over many column pairs in one pass: xi correlation,
// symmetric uncertainty coefficient (Theil's U) and correlation ratio.
#pragma once
#include <cstdint>

namespace quorlin::stats {

// Pair kinds; the two column indices of a pair refer to the float block for kXi and
// kTheilU; for kCorrRatio the first is a column of the code block (the categories) and
// the second a column of the float block (the measured values).
enum PairKind : std::int64_t { kXi = 0, kTheilU = 1, kCorrRatio = 2 };

// Rounding flags returned per pair and slot: nothing, rounded to 0.0, rounded to 1.0.
enum RoundFlag : std::int64_t { kNotRounded = 0, kRoundedToZero = 1, kRoundedToOne = 2 };

inline constexpr double kPrecision = 1e-13;

// values:  F is kf columns of n float64 values, column-major (column c at F + c*n);
//          C is kc columns of n int64 factor codes (0, 1, ... in first-appearance order, -1 missing).
// pairs:   m rows (kind, a, b).
// outputs: value[m]; raw[2m] and flag[2m] hold, per pair, the unrounded value and the
//          rounding flag of each rounded quantity (Theil: U(a|b), U(b|a); ratio: eta, -).
// Argument errors throw std::invalid_argument before any work starts. Runs on at most
// n_threads threads; every pair is computed alone, so the result does not depend on their number.
void association_pairs(const double *F, std::int64_t kf, const std::int64_t *C, std::int64_t kc,
                       std::int64_t n, const std::int64_t *pairs, std::int64_t m, double *value,
                       double *raw, std::int64_t *flag, int n_threads);

}  // namespace quorlin::stats
