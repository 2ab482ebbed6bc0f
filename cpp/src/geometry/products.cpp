#include "quorlin/geometry/products.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

// Every product and sum below must round as NumPy's float32 loops do: no fused multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace quorlin::geometry {
namespace {

// Combinations handed to one thread at a time; their start is unranked, the rest stepped.
constexpr i64 kComboBlock = 32;
// NumPy's pairwise summation: blocks of at most 128 values with 8 accumulators.
constexpr i64 kPairwiseBlock = 128;

void check_order(i64 r) { require(r >= 2 && r <= 4, "the combination size must be 2, 3 or 4"); }

// The product column of one combination, produced a block at a time.
template <int R>
struct Product {
  std::array<const float *, R> column;

  void fill(i64 lo, i64 len, float *out) const {
    for (i64 i = 0; i < len; ++i) {
      float p = column[0][lo + i];
      for (int k = 1; k < R; ++k) p = p * column[k][lo + i];
      out[i] = p;
    }
  }
};

// The squared deviations (p - mean)^2 of a product column, in float32 as NumPy forms them.
template <int R>
struct Deviation {
  const Product<R> &product;
  float mean;

  void fill(i64 lo, i64 len, float *out) const {
    product.fill(lo, len, out);
    for (i64 i = 0; i < len; ++i) {
      float x = out[i] - mean;
      out[i] = x * x;
    }
  }
};

// np.add.reduce of a contiguous float32 array of n values produced by `source` (the
// summation order and the float32 accumulators of NumPy's pairwise_sum).
template <class Source>
float pairwise_sum(const Source &source, i64 lo, i64 n) {
  float buf[kPairwiseBlock];
  if (n < 8) {
    source.fill(lo, n, buf);
    float res = 0.0f;
    for (i64 i = 0; i < n; ++i) res += buf[i];
    return res;
  }
  if (n <= kPairwiseBlock) {
    source.fill(lo, n, buf);
    float r[8];
    for (int j = 0; j < 8; ++j) r[j] = buf[j];
    i64 i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += buf[i + j];
    float res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += buf[i];
    return res;
  }
  i64 half = n / 2;
  half -= half % 8;
  return pairwise_sum(source, lo, half) + pairwise_sum(source, lo + half, n - half);
}

// np.var of the product column: both divisions by the row count are made in double precision
// (the count is an intp scalar) and rounded to float32.
template <int R>
float product_variance(const Product<R> &product, i64 n) {
  const double count = static_cast<double>(n);
  const float mean = static_cast<float>(static_cast<double>(pairwise_sum(product, 0, n)) / count);
  const Deviation<R> deviation{product, mean};
  return static_cast<float>(static_cast<double>(pairwise_sum(deviation, 0, n)) / count);
}

// Lexicographic position -> combination, by counting the combinations that start lower.
void unrank(i64 d, i64 r, i64 position, i64 *out) {
  i64 value = 0;
  for (i64 p = 0; p < r; ++p) {
    for (;; ++value) {
      const i64 below = combination_count(d - value - 1, r - p - 1);
      if (position < below) break;
      position -= below;
    }
    out[p] = value++;
  }
}

// The next combination in lexicographic order (the caller knows that one exists).
void step(i64 d, i64 r, i64 *c) {
  i64 i = r - 1;
  while (c[i] == d - r + i) --i;
  ++c[i];
  for (i64 j = i + 1; j < r; ++j) c[j] = c[j - 1] + 1;
}

template <int R>
void run_variances(const float *columns, i64 n, i64 d, i64 total, float *out, int n_threads) {
  const i64 blocks = (total + kComboBlock - 1) / kComboBlock;
  const double work = static_cast<double>(total) * static_cast<double>(n) * (2.0 * R + 2.0);
  const int team = team_size(n_threads, blocks, work);
  Interruption halt;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 b = 0; b < blocks; ++b) {
    error.run([&] {
      halt.poll();
      const i64 start = b * kComboBlock, stop = std::min(total, start + kComboBlock);
      i64 c[R];
      unrank(d, R, start, c);
      for (i64 k = start; k < stop; ++k) {
        if (k > start) step(d, R, c);
        Product<R> product;
        for (int j = 0; j < R; ++j) product.column[static_cast<std::size_t>(j)] = columns + c[j] * n;
        out[k] = product_variance(product, n);
      }
    });
  }
  error.rethrow();
}

}  // namespace

i64 combination_count(i64 d, i64 r) {
  require(d >= 0 && r >= 0, "combination counts need a non-negative size");
  if (r > d) return 0;
  r = std::min(r, d - r);
  i64 count = 1;
  // C(d - r + k, k) for k = 1 .. r: every intermediate value is a whole number.
  for (i64 k = 1; k <= r; ++k) count = checked_mul(count, d - r + k, "number of column combinations") / k;
  return count;
}

void product_variances(const float *x, i64 n, i64 d, i64 r, float *out, int n_threads) {
  check_order(r);
  require(n >= 0 && d >= 0, "the table cannot have a negative size");
  const i64 total = combination_count(d, r);
  if (total == 0) {
    team_size(n_threads, 1, 0.0);  // the thread count is checked on every call
    return;
  }
  // Column-major copy, so that every product reads contiguous columns.
  Buffer<float> columns(checked_mul(n, d, "table"), "table");
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j < d; ++j) columns[j * n + i] = x[i * d + j];
  switch (r) {
    case 2: run_variances<2>(columns.data(), n, d, total, out, n_threads); break;
    case 3: run_variances<3>(columns.data(), n, d, total, out, n_threads); break;
    default: run_variances<4>(columns.data(), n, d, total, out, n_threads); break;
  }
}

void combinations_at(i64 d, i64 r, const i64 *positions, i64 k, i64 *out) {
  check_order(r);
  require(k >= 0, "the number of positions cannot be negative");
  const i64 total = combination_count(d, r);
  for (i64 q = 0; q < k; ++q) {
    require(positions[q] >= 0 && positions[q] < total,
            "combination position " + std::to_string(positions[q]) + " is outside 0.." +
                std::to_string(total - 1));
    unrank(d, r, positions[q], out + q * r);
  }
}

}  // namespace quorlin::geometry
