/*
 * Turns each row's neighbourhood into three numbers: the summed lengths of its neighbour vectors,
 * the summed areas spanned by their pairs, and the scaled sum of the volumes spanned by the listed
 * triples. All three are read from one Gram matrix of dot products, so the d coordinates are
 * touched only while that matrix is filled. Sizes and triples are checked up front; neighbour
 * indices are checked as each row is reached inside the parallel loop.
 */
#include "quorlin/geometry/blades.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::geometry {
namespace {

// Rows handed to one thread at a time.
constexpr i64 kRowBlock = 16;

double dot(const double *a, const double *b, i64 d) {
  double s = 0.0;
  for (i64 j = 0; j < d; ++j) s += a[j] * b[j];
  return s;
}

// A Gram determinant cannot be negative in exact arithmetic, but rounding can push one for nearly
// dependent vectors slightly below zero; that counts as 0. NaN is passed on so that bad input
// stays visible in the sums.
double root_of_positive(double q) { return q > 0.0 ? std::sqrt(q) : (std::isnan(q) ? q : 0.0); }

}  // namespace

void blade_energies(const double *pool, i64 n_pool, i64 d, const i64 *neighbours, i64 n, i64 k,
                    const std::int32_t *triples, i64 s, double scale, double *out, int n_threads) {
  require(n_pool >= 0 && d >= 0 && n >= 0 && k >= 0 && s >= 0, "blade energies: sizes cannot be negative");
  require(k == 0 || n == 0 || n_pool > 0, "blade energies: neighbours need a non-empty pool of rows");
  // With k = 0 any listed triple fails here, so the loops below can index the Gram matrix by
  // triple without checking again.
  for (i64 t = 0; t < 3 * s; ++t)
    require(triples[t] >= 0 && triples[t] < k,
            "blade energies: triple position " + std::to_string(triples[t]) + " is outside 0.." +
                std::to_string(k - 1));
  const i64 gram_size = checked_mul(k, k, "blade energies: neighbourhood Gram matrix");
  require_allocatable(gram_size, sizeof(double), "blade energies: neighbourhood Gram matrix");
  const i64 blocks = (n + kRowBlock - 1) / kRowBlock;
  const double work = static_cast<double>(n) * (static_cast<double>(gram_size) * static_cast<double>(d) / 2.0 +
                                                static_cast<double>(s) * 20.0);
  const int team = team_size(n_threads, blocks, work);
  Interruption halt;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<double> gram;
    std::vector<const double *> vec;
    // Each thread allocates its own scratch space inside error.run, because an exception that
    // leaves an OpenMP region ends the program.
    error.run([&] {
      gram.resize(static_cast<std::size_t>(gram_size));
      vec.resize(static_cast<std::size_t>(k));
    });
#pragma omp for schedule(dynamic, 1)
    for (i64 b = 0; b < blocks; ++b) {
      error.run([&] {
        halt.poll();
        const i64 stop = std::min(n, (b + 1) * kRowBlock);
        for (i64 row = b * kRowBlock; row < stop; ++row) {
          const i64 *nb = neighbours + row * k;
          for (i64 a = 0; a < k; ++a) {
            require(nb[a] >= 0 && nb[a] < n_pool,
                    "blade energies: neighbour " + std::to_string(nb[a]) + " is not a row of the pool");
            vec[static_cast<std::size_t>(a)] = pool + nb[a] * d;
          }
          auto g = [&](i64 a, i64 c) -> double & { return gram[static_cast<std::size_t>(a * k + c)]; };
          // Both triangles are written, so a triple may list its positions in any order.
          for (i64 a = 0; a < k; ++a)
            for (i64 c = a; c < k; ++c) g(c, a) = g(a, c) = dot(vec[a], vec[c], d);
          double e1 = 0.0, e2 = 0.0, e3 = 0.0;
          for (i64 a = 0; a < k; ++a) e1 += std::sqrt(g(a, a));
          // The squared area of a pair is |a|^2 |c|^2 - (a.c)^2: for (3,0) and (1,2) that is 9 * 5
          // - 3 * 3 = 36, an area of 6.
          for (i64 a = 0; a < k; ++a)
            for (i64 c = a + 1; c < k; ++c) e2 += root_of_positive(g(a, a) * g(c, c) - g(a, c) * g(a, c));
          for (i64 t = 0; t < s; ++t) {
            const i64 p = triples[3 * t], q = triples[3 * t + 1], r = triples[3 * t + 2];
            const double m00 = g(p, p), m01 = g(p, q), m02 = g(p, r);
            const double m11 = g(q, q), m12 = g(q, r), m22 = g(r, r);
            // Determinant of the symmetric 3 x 3 Gram matrix, the squared volume; a triple that
            // repeats a position gives 0.
            const double det = m00 * (m11 * m22 - m12 * m12) - m01 * (m01 * m22 - m12 * m02) +
                               m02 * (m01 * m12 - m11 * m02);
            e3 += root_of_positive(det);
          }
          out[3 * row] = e1;
          out[3 * row + 1] = e2;
          out[3 * row + 2] = scale * e3;
        }
      });
    }
  }
  error.rethrow();
}

}  // namespace quorlin::geometry
