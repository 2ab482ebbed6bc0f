// Eigen must not start threads of its own: the kernel splits the work itself.
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <string>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"
#include "quorlin/stretch/ridge.hpp"

namespace quorlin::stretch {

// Fits one weighted ridge regression per query row over its k neighbours, by solving the normal
// equations of size d + 1. Row i of theta gets the intercept first, then the d slopes. The
// neighbour and weight arrays are n by k, row by row.
void local_ridge(const double *Z_train, i64 n_train, i64 d, const double *targets, const i64 *neighbors,
                 const double *weights, i64 n, i64 k, double lam, double *theta, int n_threads) {
  require(n_train >= 0 && d >= 0 && n >= 0 && k >= 0, "local_ridge: shapes must not be negative");
  require(std::isfinite(lam), "local_ridge: ridge_lambda must be a finite number");
  const i64 b = checked_add(d, 1, "local_ridge: system size");
  checked_mul(n, k, "local_ridge: neighbours");
  checked_mul(n, b, "local_ridge: coefficients");
  checked_mul(n_train, d, "local_ridge: training rows");
  checked_mul(k, b, "local_ridge: neighbour block");
  // Per query, the rank update costs about k * b * b steps and the factorisation about b * b * b.
  const double work = static_cast<double>(n) * static_cast<double>(b) *
                      (static_cast<double>(k) * static_cast<double>(b) + static_cast<double>(b * b));
  const int team = team_size(n_threads, n, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    // Declared inside the region so that each thread has its own.
    Eigen::MatrixXd rows, A;
    Eigen::VectorXd rhs, solution;
#pragma omp for schedule(static)
    for (i64 i = 0; i < n; ++i) {
      error.run([&] {
        if (i % 256 == 0) stop.poll();
        rows.resize(b, k);  // column m: sqrt(w_m) [1, z_m]
        rhs = Eigen::VectorXd::Zero(b);
        for (i64 m = 0; m < k; ++m) {
          const i64 p = neighbors[i * k + m];
          if (p < 0 || p >= n_train)
            throw std::invalid_argument("local_ridge: neighbour " + std::to_string(p) + " of query row " +
                                        std::to_string(i) + " lies outside the " + std::to_string(n_train) +
                                        " training rows");
          const double wm = weights[i * k + m];
          // Negated so that NaN fails too; an infinite weight passes here and is caught by the
          // finiteness test on the system.
          if (!(wm >= 0.0))
            throw std::invalid_argument("local_ridge: neighbour weights must not be negative or NaN");
          // The root goes into rows because the rank update multiplies two such factors: weight 4
          // and z = 3 give the column (2, 6), whose outer product is 4 times that of (1, 3).
          const double root = std::sqrt(wm), wt = wm * targets[p];
          const double *z = Z_train + p * d;
          rows(0, m) = root;
          rhs(0) += wt;
          for (i64 j = 0; j < d; ++j) {
            rows(j + 1, m) = root * z[j];
            rhs(j + 1) += wt * z[j];
          }
        }
        A = Eigen::MatrixXd::Zero(b, b);
        if (k > 0) A.selfadjointView<Eigen::Lower>().rankUpdate(rows);
        // Slopes only: the intercept is the local level and is not shrunk towards zero.
        for (i64 j = 1; j < b; ++j) A(j, j) += lam;
        // The rank update filled the lower triangle only, but the finiteness test and the SVD read
        // the whole matrix.
        A.triangularView<Eigen::StrictlyUpper>() = A.transpose().triangularView<Eigen::StrictlyUpper>();
        if (!A.allFinite() || !rhs.allFinite())
          throw std::invalid_argument("local_ridge: the local system of query row " + std::to_string(i) +
                                      " holds non-finite values");
        // Cholesky succeeds only on a positive definite system. Too few distinct neighbours
        // without a penalty, or a negative lam, can break that.
        Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(A);
        if (llt.info() == Eigen::Success) {
          solution = llt.solve(rhs);
        } else {
          Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
          // Singular values below this share of the largest count as zero, so a singular system
          // gets its minimum-norm solution rather than huge coefficients.
          svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(b));
          solution = svd.solve(rhs);
        }
        double *out = theta + i * b;
        for (i64 j = 0; j < b; ++j) out[j] = solution(j);
      });
    }
  }
  error.rethrow();
}

}  // namespace quorlin::stretch
