// Sums in the order NumPy's np.sum uses for a contiguous float64 array (blocks of 8192,
// pairwise inside a block), so that the rounding decisions agree with NumPy code.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorlin {

inline double pairwise_block(const double *a, std::int64_t n) {
  if (n < 8) {
    double r = 0.0;
    for (std::int64_t i = 0; i < n; ++i) r += a[i];
    return r;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::int64_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::int64_t half = n / 2;
  half -= half % 8;
  return pairwise_block(a, half) + pairwise_block(a + half, n - half);
}

inline double numpy_sum(const double *a, std::int64_t n) {
  double r = 0.0;
  for (std::int64_t s = 0; s < n; s += 8192) r += pairwise_block(a + s, std::min<std::int64_t>(8192, n - s));
  return r;
}

inline double numpy_sum(const std::vector<double> &v) {
  return numpy_sum(v.data(), static_cast<std::int64_t>(v.size()));
}

}  // namespace quorlin
