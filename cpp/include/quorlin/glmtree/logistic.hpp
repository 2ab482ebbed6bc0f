// Logistic side models of GLM-tree classifiers: an unpenalised weighted logistic regression with
// an intercept, fitted by Newton steps, and the split search that scores every cut by the losses
// of such a model fitted on either side.
//
// The fit minimises the weighted mean log-loss exactly (the maximum-likelihood solution that a
// converged scikit-learn LogisticRegression(penalty=None) finds); a side's loss is the weighted
// mean cross-entropy of its fitted probabilities clipped to [kProbaClip, 1 - kProbaClip]. On
// separable rows the likelihood has no maximum and the fitted probabilities tend to 0 and 1: once
// a model separates the rows, the loss is the clipped loss's least value. A side of one class
// only gets the constant model of its share of class 1.
#pragma once
#include <cstdint>

#include "quorlin/glmtree/split_search.hpp"

namespace quorlin::glmtree {

// Probabilities are clipped to [kProbaClip, 1 - kProbaClip] before a logarithm.
inline constexpr double kProbaClip = 1e-7;

struct LogisticOutcome {
  double loss = 0.0;       // clipped weighted mean cross-entropy on the fitted rows
  int iterations = 0;      // Newton (or reused-Hessian) steps taken
  bool separated = false;  // every row's probability beyond the clip on its own side
  bool constant = false;   // one class only: the constant model of the share of class 1
};

// Fits the n rows of x (row-major, p columns) with labels y (0 or 1) and weights w (finite,
// not negative, some positive); writes the intercept and the p coefficients on the scale of x.
LogisticOutcome logistic_fit(const double *x, const double *y, const double *w, i64 n, i64 p, double *intercept,
                             double *coef);

// As split_search, with each side's loss that of the logistic model fitted on the side's rows.
// A side's fit starts from the previous cut's fit on the same side (or from the fit on the whole
// node), so that each needs few Newton steps; the result does not depend on the start.
void logistic_split_search(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features,
                           i64 grid, i64 min_leaf, const CustomSplits &custom, const i64 *orders, double *out,
                           int n_threads);

}  // namespace quorlin::glmtree
