// Binned backfitting of the generalised functional ANOVA of the spectral interpretation:
// main effects per quantile bin by a penalised bin smoother, pairwise interactions per cell
// by a penalised cell smoother followed by purification under the pair's empirical measure,
// refitted in turn to the partial residuals of a model's responses.
#pragma once
#include <cstdint>
#include <vector>

namespace quorlin::fusekernel {

struct BackfitSettings {
  double f0 = 0.0;           // grand mean the reconstruction starts from
  double eps = 1e-12;        // ridge added to every smoother system
  double smooth_main = 1.0;  // main-effect strength, relative to the mean bin count
  double smooth_pair = 4.0;  // pair strength, relative to the mean cell count
  std::int64_t backfit_iters = 25;
  std::int64_t purify_iters = 40;
  double tol = 1e-10;
};

struct BackfitResult {
  std::vector<double> mains;     // per feature its nb values, features end to end
  std::vector<double> surfaces;  // per pair its nb_j x nb_k cells (row-major), pairs end to end
  std::int64_t sweeps = 0;       // sweeps run
};

// y: n responses. bins: features x n bin indices (row-major), feature f in [0, n_bins[f]).
// pairs: n_pairs x 2 feature positions. Features are visited in the given order, then the
// pairs. The smoother systems are factorised once, on up to n_threads threads; the sweeps
// run in order, so the result does not depend on the number of threads.
BackfitResult fanova_backfit(const double *y, std::int64_t n, const std::int64_t *bins, std::int64_t features,
                             const std::int64_t *n_bins, const std::int64_t *pairs, std::int64_t n_pairs,
                             const BackfitSettings &settings, int n_threads);

}  // namespace quorlin::fusekernel
