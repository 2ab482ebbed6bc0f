/*
 * Fits an additive model of main effects and pair surfaces to a response by backfitting binned,
 * roughness-penalised smoothers. Each component gets one dense system, factorised up front; the
 * sweeps then only sum residuals per cell and solve. Pair systems are built from the penalties of
 * the main effects, so the main-effect loop must finish first. The factorisations run in parallel,
 * while the sweeps are serial because each component is fitted to the residual left by the ones
 * before it.
 */
#include "quorlin/fusekernel/fanova.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <string>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::fusekernel {
namespace {

using i64 = std::int64_t;
using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// Second-difference roughness penalty D'D of nb bins; zero below three bins.
Matrix roughness(i64 nb) {
  Matrix p = Matrix::Zero(nb, nb);
  // Each r adds the outer product of one second difference. With 4 bins there are two of them, and
  // the diagonal becomes 1, 5, 5, 1.
  for (i64 r = 0; r + 2 < nb; ++r) {
    const double d[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) p(r + a, r + b) += d[a] * d[b];
  }
  return p;
}

// One smoother: its bins (or cells) per row, their counts and the factorised system
// diag(counts) + strength * penalty + eps * I.
struct Smoother {
  std::vector<i64> cell;  // per row
  Vector count;
  Eigen::PartialPivLU<Matrix> lu;
  i64 size = 0;
};

// Right-hand side for `solve`: residuals summed, not averaged, since the counts already sit on the
// system's diagonal. A cell without rows gets 0 and takes its value from its neighbours through
// the penalty.
Vector cell_sums(const Smoother &s, const std::vector<double> &resid) {
  Vector b = Vector::Zero(s.size);
  for (size_t i = 0; i < s.cell.size(); ++i) b(s.cell[i]) += resid[i];
  return b;
}

Vector solve(const Smoother &s, const Vector &b) { return s.lu.solve(b); }

// A factorised system that is singular (to working precision) is refused: its solution
// would be made of infinities. Non-finite responses are no such case and pass through.
void require_regular(const Smoother &s, const std::string &what) {
  const Vector pivots = s.lu.matrixLU().diagonal().cwiseAbs();
  // The test is relative to the largest pivot, so it does not depend on the number of rows. Counts
  // 5 and 0 with no smoothing and eps 0 give pivots 5 and 0, which is refused.
  const bool regular = pivots.size() == 0 || pivots.minCoeff() > 1e-14 * pivots.maxCoeff();
  require(regular, "the smoothing system of " + what +
                       " is singular; smoothing strengths must not be negative and eps must be positive");
}

std::string feature_name(i64 f) { return "feature position " + std::to_string(f); }
std::string pair_name(i64 j, i64 k) {
  return "the pair of feature positions (" + std::to_string(j) + ", " + std::to_string(k) + ")";
}

// Row and column means under the cell masses w removed in turn, until both fall below tol.
void purify(Matrix &t, const Matrix &w, i64 purify_iters, double tol) {
  const Vector wj = w.rowwise().sum(), wk = w.colwise().sum().transpose();
  // Removing column means can bring row means back when the masses are uneven, hence the repeated
  // passes. With equal masses, {1, 3; 5, 7} loses row means 2 and 6, then column means -1 and 1,
  // and is zero after one pass. The means are dropped from the surface, so they return to the
  // residual, where the main effects of a later sweep can take them up.
  for (i64 it = 0; it < purify_iters; ++it) {
    double worst = 0.0;
    for (i64 a = 0; a < t.rows(); ++a) {
      // A row of cells without mass has no mean; it is left as it is instead of dividing 0 by 0.
      const double rm = wj(a) > 0.0 ? w.row(a).dot(t.row(a)) / std::max(wj(a), 1e-300) : 0.0;
      t.row(a).array() -= rm;
      worst = std::max(worst, std::abs(rm));
    }
    for (i64 c = 0; c < t.cols(); ++c) {
      const double cm = wk(c) > 0.0 ? w.col(c).dot(t.col(c)) / std::max(wk(c), 1e-300) : 0.0;
      t.col(c).array() -= cm;
      worst = std::max(worst, std::abs(cm));
    }
    // `worst` holds the means found in this pass before their removal, so stopping takes a pass
    // that had almost nothing left to remove.
    if (worst < tol) break;
  }
}

}  // namespace

// `bins` holds n entries per feature, one feature after another, and `pairs` holds two feature
// positions per pair. Main effects and surfaces come back concatenated in input order, each
// surface row-major.
BackfitResult fanova_backfit(const double *y, i64 n, const i64 *bins, i64 features, const i64 *n_bins,
                             const i64 *pairs, i64 n_pairs, const BackfitSettings &st, int n_threads) {
  require(n >= 1, "the functional ANOVA needs at least one reference row");
  require(st.backfit_iters >= 0 && st.purify_iters >= 0, "iteration caps must not be negative");
  require(std::isfinite(st.eps) && std::isfinite(st.smooth_main) && std::isfinite(st.smooth_pair),
          "eps and the smoothing strengths must be finite");
  checked_mul(features, n, "bin indices");
  i64 main_total = 0;
  for (i64 f = 0; f < features; ++f) {
    require(n_bins[f] >= 1, "every feature needs at least one bin");
    require_allocatable(checked_mul(n_bins[f], n_bins[f], "bin system"), sizeof(double), "bin system");
    main_total = checked_add(main_total, n_bins[f], "main effects");
    const i64 *b = bins + f * n;
    // Later loops use these bins as indices without a further check, so every entry is tested
    // here.
    for (i64 i = 0; i < n; ++i)
      require(b[i] >= 0 && b[i] < n_bins[f], "bin index out of range for " + feature_name(f));
  }
  i64 pair_total = 0;
  std::vector<i64> pair_size(static_cast<size_t>(n_pairs));
  for (i64 p = 0; p < n_pairs; ++p) {
    const i64 j = pairs[2 * p], k = pairs[2 * p + 1];
    require(j >= 0 && j < features && k >= 0 && k < features, "pairs must name feature positions in range");
    const i64 cells = checked_mul(n_bins[j], n_bins[k], "pair cells");
    // A pair's system is square in its cells and grows fast: two features of 32 bins give 1024
    // cells and a matrix of 8 MiB.
    require_allocatable(checked_mul(cells, cells, "pair system"), sizeof(double), "pair system");
    pair_size[static_cast<size_t>(p)] = cells;
    pair_total = checked_add(pair_total, cells, "pair surfaces");
  }

  // Systems of every smoother, built and factorised once.
  std::vector<Smoother> mains(static_cast<size_t>(features)), surfaces(static_cast<size_t>(n_pairs));
  std::vector<Matrix> pens(static_cast<size_t>(features));
  std::vector<Matrix> masses(static_cast<size_t>(n_pairs));
  const double nd = static_cast<double>(n);
  const i64 components = features + n_pairs;
  double work = 0.0;
  // Factorising is cubic in the number of bins, and counting the rows adds n.
  for (i64 f = 0; f < features; ++f) work += std::pow(static_cast<double>(n_bins[f]), 3.0) + nd;
  for (i64 p = 0; p < n_pairs; ++p) work += std::pow(static_cast<double>(pair_size[static_cast<size_t>(p)]), 3.0) + nd;
  const int team = team_size(n_threads, components, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < features; ++f) {
    // An exception must not leave an OpenMP region, so it is caught here and rethrown after the
    // loop.
    error.run([&] {
      stop.poll();
      Smoother &s = mains[static_cast<size_t>(f)];
      const i64 nb = n_bins[f];
      s.size = nb;
      s.cell.assign(bins + f * n, bins + (f + 1) * n);
      s.count = Vector::Zero(nb);
      for (i64 c : s.cell) s.count(c) += 1.0;
      pens[static_cast<size_t>(f)] = roughness(nb);
      // Scaled by the mean count per bin, so a strength means the same for any n: 1000 rows in 10
      // bins with strength 0.5 give 50.
      const double lam = st.smooth_main * (nd / static_cast<double>(nb));
      Matrix A = lam * pens[static_cast<size_t>(f)];
      // The penalty leaves constants and straight lines free. With rows in a single bin the counts
      // cannot pin down a slope, and only eps keeps the system regular.
      A.diagonal() += s.count + Vector::Constant(nb, st.eps);
      s.lu.compute(A);
    });
  }
  error.rethrow();
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 p = 0; p < n_pairs; ++p) {
    error.run([&] {
      stop.poll();
      const i64 j = pairs[2 * p], k = pairs[2 * p + 1], nj = n_bins[j], nk = n_bins[k];
      Smoother &s = surfaces[static_cast<size_t>(p)];
      s.size = nj * nk;
      s.cell.resize(static_cast<size_t>(n));
      const i64 *bj = bins + j * n, *bk = bins + k * n;
      s.count = Vector::Zero(s.size);
      for (i64 i = 0; i < n; ++i) {
        // With nk = 4, bins 2 and 3 land in cell 11.
        s.cell[static_cast<size_t>(i)] = bj[i] * nk + bk[i];
        s.count(s.cell[static_cast<size_t>(i)]) += 1.0;
      }
      // kron(pen_j, I_k) + kron(I_j, pen_k) over the row-major cell index a * nk + c.
      const Matrix &pj = pens[static_cast<size_t>(j)], &pk = pens[static_cast<size_t>(k)];
      Matrix A = Matrix::Zero(s.size, s.size);
      // Couples cells that differ in the bin of j and share that of k; the next loop nest does the
      // reverse.
      for (i64 a = 0; a < nj; ++a)
        for (i64 b = 0; b < nj; ++b)
          if (pj(a, b) != 0.0)
            for (i64 c = 0; c < nk; ++c) A(a * nk + c, b * nk + c) += pj(a, b);
      for (i64 a = 0; a < nj; ++a)
        for (i64 c = 0; c < nk; ++c)
          for (i64 e = 0; e < nk; ++e)
            if (pk(c, e) != 0.0) A(a * nk + c, a * nk + e) += pk(c, e);
      // Scale before the counts and eps go onto the diagonal, as those must stay unscaled.
      A *= st.smooth_pair * (nd / static_cast<double>(s.size));
      A.diagonal() += s.count + Vector::Constant(s.size, st.eps);
      s.lu.compute(A);
      Matrix w(nj, nk);
      for (i64 a = 0; a < nj; ++a)
        for (i64 c = 0; c < nk; ++c) w(a, c) = s.count(a * nk + c) / nd;
      masses[static_cast<size_t>(p)] = std::move(w);
    });
  }
  error.rethrow();
  for (i64 f = 0; f < features; ++f) require_regular(mains[static_cast<size_t>(f)], feature_name(f));
  for (i64 p = 0; p < n_pairs; ++p)
    require_regular(surfaces[static_cast<size_t>(p)], pair_name(pairs[2 * p], pairs[2 * p + 1]));

  BackfitResult out;
  out.mains.assign(static_cast<size_t>(main_total), 0.0);
  out.surfaces.assign(static_cast<size_t>(pair_total), 0.0);
  std::vector<std::vector<double>> fit_m(static_cast<size_t>(features), std::vector<double>(static_cast<size_t>(n), 0.0));
  std::vector<std::vector<double>> fit_p(static_cast<size_t>(n_pairs), std::vector<double>(static_cast<size_t>(n), 0.0));
  // Invariant of the sweeps: `recon` equals f0 plus the sum of all fits, which holds at the start
  // because every fit is zero.
  std::vector<double> recon(static_cast<size_t>(n), st.f0), pr(static_cast<size_t>(n));
  std::vector<i64> main_at(static_cast<size_t>(features) + 1, 0), pair_at(static_cast<size_t>(n_pairs) + 1, 0);
  // Offsets into the concatenated output: bins 3 and 5 give 0, 3, 8.
  for (i64 f = 0; f < features; ++f) main_at[static_cast<size_t>(f + 1)] = main_at[static_cast<size_t>(f)] + n_bins[f];
  for (i64 p = 0; p < n_pairs; ++p)
    pair_at[static_cast<size_t>(p + 1)] = pair_at[static_cast<size_t>(p)] + pair_size[static_cast<size_t>(p)];

  // Exchanges a component's old row values for its new ones; returns the largest change.
  auto refit = [&](const Smoother &s, const Vector &values, std::vector<double> &fit) {
    double change = 0.0;
    for (i64 i = 0; i < n; ++i) {
      const double now = values(s.cell[static_cast<size_t>(i)]);
      change = std::max(change, std::abs(now - fit[static_cast<size_t>(i)]));
      // Adding only the difference keeps `recon` current without summing all components again.
      recon[static_cast<size_t>(i)] += now - fit[static_cast<size_t>(i)];
      fit[static_cast<size_t>(i)] = now;
    }
    return change;
  };
  // Residual with this component's own fit put back: y = 10, recon = 9 and fit = 2 give 3.
  auto partial = [&](const std::vector<double> &fit) {
    for (i64 i = 0; i < n; ++i)
      pr[static_cast<size_t>(i)] = y[i] - recon[static_cast<size_t>(i)] + fit[static_cast<size_t>(i)];
  };

  for (i64 sweep = 0; sweep < st.backfit_iters; ++sweep) {
    double delta = 0.0;
    for (i64 f = 0; f < features; ++f) {
      stop.poll();
      const Smoother &s = mains[static_cast<size_t>(f)];
      partial(fit_m[static_cast<size_t>(f)]);
      Vector g = solve(s, cell_sums(s, pr));
      // Without this a constant could drift between the components and f0. Counts 3 and 1 with
      // values 2 and 6 have mean 3, leaving -1 and 3.
      g.array() -= s.count.dot(g) / nd;  // centred under the bin masses
      std::copy(g.data(), g.data() + g.size(), out.mains.begin() + main_at[static_cast<size_t>(f)]);
      delta = std::max(delta, refit(s, g, fit_m[static_cast<size_t>(f)]));
    }
    for (i64 p = 0; p < n_pairs; ++p) {
      stop.poll();
      const Smoother &s = surfaces[static_cast<size_t>(p)];
      const i64 j = pairs[2 * p], k = pairs[2 * p + 1];
      partial(fit_p[static_cast<size_t>(p)]);
      Vector t = solve(s, cell_sums(s, pr));
      // Row-major surface: cell (a, c) at a * nk + c.
      Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> rowmajor(
          t.data(), n_bins[j], n_bins[k]);
      // `purify` works on a column-major matrix, so the surface is copied out and then written
      // back through the map into `t`, which the output copy and `refit` read.
      Matrix surface = rowmajor;
      purify(surface, masses[static_cast<size_t>(p)], st.purify_iters, st.tol);
      rowmajor = surface;
      std::copy(t.data(), t.data() + t.size(), out.surfaces.begin() + pair_at[static_cast<size_t>(p)]);
      delta = std::max(delta, refit(s, t, fit_p[static_cast<size_t>(p)]));
    }
    out.sweeps = sweep + 1;
    // `delta` is the largest change of any row value in any component during this sweep. The test
    // comes after the whole sweep, so the output and the fits agree when it stops.
    if (delta < st.tol) break;
  }
  return out;
}

}  // namespace quorlin::fusekernel
