// Logistic side models of GLM-tree classifiers: a weighted logistic regression with an
// intercept and an optional ridge penalty, fitted by Newton steps, and the split search that
// scores every cut by the losses of such models fitted on either side.
//
// The fit minimises the weighted mean log-loss plus sum(coef^2) / (2 C W), W the weight sum:
// scikit-learn's LogisticRegression(C=C) objective C * sum(w * loss) + sum(coef^2) / 2 divided
// by C * W, the intercept unpenalised. A side's loss is the weighted mean cross-entropy of its
// fitted probabilities clipped to [kProbaClip, 1 - kProbaClip], without the penalty. Without a
// penalty (C infinite) the likelihood of separable rows has no maximum and the fitted
// probabilities tend to 0 and 1: once a model separates the rows, the loss is the clipped
// loss's least value. A side of one class only gets the constant model of its share of class 1.
#pragma once
#include <cstdint>
#include <limits>

#include "quorlin/glmtree/split_search.hpp"

namespace quorlin::glmtree {

// Probabilities are clipped to [kProbaClip, 1 - kProbaClip] before a logarithm.
inline constexpr double kProbaClip = 1e-7;
// Added to the standard deviations by which the leaf models scale their columns.
inline constexpr double kScaleFloor = 1e-7;

struct LogisticOutcome {
  double loss = 0.0;       // clipped weighted mean cross-entropy on the fitted rows
  double objective = std::numeric_limits<double>::quiet_NaN();  // the mean objective reached, penalty included
  int iterations = 0;      // Newton (or reused-Hessian) steps taken
  bool separated = false;  // every row's probability beyond the clip on its own side
  bool constant = false;   // one class only: the constant model of the share of class 1
};

// Fits the n rows of x (row-major, p columns) with labels y (0 or 1) and weights w (finite,
// not negative, some positive), the coefficients of x's own columns penalised with C (positive;
// infinite: no penalty); writes the intercept and the p coefficients on the scale of x.
LogisticOutcome logistic_fit(const double *x, const double *y, const double *w, i64 n, i64 p, double C,
                             double *intercept, double *coef);

// The least value of a side's loss: every probability clipped on its own side.
double least_logistic_loss();

// Entries of a candidate row of the logistic split search: those of split_search, then the
// tie-break key (below).
inline constexpr i64 kLogisticRowWidth = 7;

// As split_search, with each side's loss that of the unpenalised logistic model fitted on the
// side's rows, and rows of kLogisticRowWidth entries. Cuts whose impurity lies within kTolerance
// of least_logistic_loss() (both sides separated by a model, or of one class) all tie there; with
// a finite tie_C they are ranked by the objective that the classifier's leaf models reach on
// their sides (each side's columns standardised by their plain means and standard deviations
// plus kScaleFloor, penalised with C = tie_C: the weighted mean log-loss plus the penalty),
// weighted by the sides' weights, the earliest winning within kTolerance as among impurities.
// That key is the row's last entry (NaN for a feature whose best cut is not tied, and whenever
// tie_C is infinite: then the earliest tied cut wins). A side's
// fit starts from the previous cut's fit on the same side (or from the fit on the whole node),
// so that each needs few Newton steps; the result does not depend on the start.
void logistic_split_search(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features,
                           i64 grid, i64 min_leaf, const CustomSplits &custom, const i64 *orders, double tie_C,
                           double *out, int n_threads);

}  // namespace quorlin::glmtree
