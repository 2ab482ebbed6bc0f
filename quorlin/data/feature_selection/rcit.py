"""Feature selection by randomized conditional independence tests (RCIT) inside a
forward-backward search with early dropping (FBEDk).

The tests compare random Fourier features of a feature and of the target, after removing what
the features of the conditioning columns explain linearly; the null distribution of their
statistic is a weighted sum of chi-squared variables, whose upper tail momentchi2 gives.
"""
from copy import copy

import numpy as np
import pandas as pd
from momentchi2 import hbe, lpb4
from scipy.spatial import distance_matrix

import lumaplot
from quorlin.data.feature_selection import _momentchi2_numpy
from quorlin.utils._feature_checks import refuse_features, scan_features
from quorlin.data._splits import get_split
from quorlin.utils._missing import complete_rows
from quorlin.utils._threads import limit_threads
from quorlin.utils._tolerance import above_rounding, without_spread
from quorlin.utils.results import ValidationResult

# Rows that estimate a bandwidth: the median distance of at most this many rows.
_BANDWIDTH_ROWS = 500
_RIDGE = 1e-10
_LABEL_VALUES = {"Candidate": 0, "Selected": -1, "Pruned": 1}

_momentchi2_numpy.install()


def _bandwidth(m, r1):
    """Median Euclidean distance between the distinct pairs of the first ``r1`` rows of ``m``."""
    block = m[:r1]
    distances = distance_matrix(block, block)
    return np.median(distances[np.tril_indices(r1, -1)]).item()


def _constant(v):
    """Whether the values ``v`` do not vary beyond rounding."""
    return bool(without_spread(np.std(v), v))


def _covariance_blocks(*blocks):
    """The sample covariance of the columns of ``blocks`` side by side, cut back into blocks."""
    joint = np.atleast_2d(np.cov(np.hstack(blocks), rowvar=False))
    edges = np.cumsum([0] + [b.shape[1] for b in blocks])
    return [[joint[edges[i]:edges[i + 1], edges[j]:edges[j + 1]] for j in range(len(blocks))]
            for i in range(len(blocks))]


def _p_value(res_x, res_y, stat, r):
    """Upper tail at ``stat`` of the weighted chi-squared sum whose weights are the positive
    eigenvalues of the covariance of the products of the residual features; within [0, 1]."""
    n = res_x.shape[0]
    kx, ky = res_x.shape[1], res_y.shape[1]
    # Column i * kx + j is the product of x feature j and y feature i.
    products = (res_y[:, :, None] * res_x[:, None, :]).reshape(n, ky * kx)
    cov = products.T @ products / r
    eig_val = np.linalg.eigh(cov)[0][::-1]
    # Eigenvalues of a lower-rank covariance come out as rounding of either sign.
    eig_val = eig_val[above_rounding(eig_val)]
    try:
        pval = 1 - lpb4(eig_val, stat)
    except Exception:
        pval = 1 - hbe(eig_val, stat)
    # The approximations can leave [0, 1] by a little; NaN stays NaN.
    return float(np.clip(pval, 0.0, 1.0))


class FeatureSelectRCIT:
    """Selects the Markov boundary of the target by conditional-independence tests."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_rcit"

    # ------------------------------------------------------------------ tests

    @staticmethod
    def normalize(x):
        """Standardise each column (population deviation); a constant column becomes zeros."""
        std_ = np.std(x, axis=0)
        # A constant column's deviation is rounding (1.4e-17 for a column of 0.1), not 0.
        flat = without_spread(std_, x)
        out = (x - np.mean(x, axis=0)) / np.where(flat, 1, std_)
        out[..., flat] = 0.0
        return out

    @staticmethod
    def random_fourier_features(x, n_fourier=25, sigma=1, random_state=None):
        """Random Fourier features of ``x``: sqrt(2) cos(x w' + b), w ~ N(0, 1 / sigma^2).

        Their inner products approximate a Gaussian kernel of bandwidth ``sigma`` (0 means
        1). A fresh generator seeded with ``random_state`` draws w, then b on [0, 2 pi).
        """
        if sigma == 0:
            sigma = 1
        x = np.asarray(x)
        n_samples, n_features = x.shape
        rng = np.random.default_rng(random_state)
        w = (1 / sigma) * rng.normal(0, 1, size=(n_fourier, n_features))
        b = 2 * np.pi * rng.uniform(0, 1, size=n_fourier)
        return np.sqrt(2) * np.cos(x @ w.T + b)

    @staticmethod
    def rit(x, y, n_fourier2=5, random_state=0):
        """Unconditional test of ``x`` against ``y``: the pair (p-value, statistic).

        A constant ``x`` or ``y`` gives (1, 0).
        """
        r = x.shape[0]
        r1 = min(_BANDWIDTH_ROWS, r)
        x = np.asarray(x).reshape(r, 1)
        y = np.asarray(y).reshape(r, 1)
        if _constant(x) or _constant(y):
            return 1, 0
        x = FeatureSelectRCIT.normalize(x)
        y = FeatureSelectRCIT.normalize(y)
        sigmax = _bandwidth(x, r1)
        sigmay = _bandwidth(y, r1)
        four_x = FeatureSelectRCIT.random_fourier_features(
            x, n_fourier=n_fourier2, sigma=sigmax, random_state=random_state)
        four_y = FeatureSelectRCIT.random_fourier_features(
            y, n_fourier=n_fourier2, sigma=sigmay, random_state=random_state)
        f_x = FeatureSelectRCIT.normalize(four_x)
        f_y = FeatureSelectRCIT.normalize(four_y)
        cxy = _covariance_blocks(f_x, f_y)[0][1]
        stat = float(r * np.sum(cxy ** 2))
        res_x = f_x - f_x.mean(axis=0)
        res_y = f_y - f_y.mean(axis=0)
        return _p_value(res_x, res_y, stat, r), stat

    @staticmethod
    def rcit(x, y, z=None, n_fourier=25, n_fourier2=5, random_state=0):
        """Randomized conditional independence test of ``x`` against ``y`` given ``z``.

        Returns the pair (p-value, statistic). Without ``z``, or when every column of ``z``
        is constant, the unconditional test answers (with 5 features per variable in the
        latter case).
        """
        r = x.shape[0]
        r1 = min(_BANDWIDTH_ROWS, r)
        x = np.asarray(x).reshape(r, 1)
        y = np.asarray(y).reshape(r, 1)
        if z is None:
            return FeatureSelectRCIT.rit(x, y, n_fourier2=n_fourier2, random_state=random_state)
        z = np.asarray(z)
        z = z[:, ~without_spread(np.std(z, axis=0), z)]
        if z.shape[1] == 0:
            return FeatureSelectRCIT.rit(x, y, random_state=random_state)
        if _constant(x) or _constant(y):
            return 1, 0
        x = FeatureSelectRCIT.normalize(x)
        y = FeatureSelectRCIT.normalize(y)
        z = FeatureSelectRCIT.normalize(z)
        y = np.hstack([y, z])
        sigmax = _bandwidth(x, r1)
        sigmay = _bandwidth(y, r1)
        sigmaz = _bandwidth(z, r1)
        four_z = FeatureSelectRCIT.random_fourier_features(
            z, n_fourier=n_fourier, sigma=sigmaz, random_state=random_state)
        four_x = FeatureSelectRCIT.random_fourier_features(
            x, n_fourier=n_fourier2, sigma=sigmax, random_state=random_state)
        four_y = FeatureSelectRCIT.random_fourier_features(
            y, n_fourier=n_fourier2, sigma=sigmay, random_state=random_state)
        f_x = FeatureSelectRCIT.normalize(four_x)
        f_y = FeatureSelectRCIT.normalize(four_y)
        f_z = FeatureSelectRCIT.normalize(four_z)

        blocks = _covariance_blocks(f_x, f_y, f_z)
        cxy, cxz = blocks[0][1], blocks[0][2]
        czz, czy = blocks[2][2], blocks[2][1]
        i_czz = np.linalg.pinv(czz + _RIDGE * np.eye(czz.shape[0]))
        z_i_czz = f_z @ i_czz
        res_x = f_x - z_i_czz @ cxz.T
        res_y = f_y - z_i_czz @ czy
        cxy_z = cxy - cxz @ (i_czz @ czy)
        stat = float(r * np.sum(cxy_z ** 2))
        return _p_value(res_x, res_y, stat, r), stat

    # ------------------------------------------------------------------ search

    @staticmethod
    def _test(x, y, feature, conditioning, n_fourier, n_fourier2, random_state):
        return FeatureSelectRCIT.rcit(
            x=x[:, [feature]], y=y, z=x[:, sorted(conditioning)], n_fourier=n_fourier,
            n_fourier2=n_fourier2, random_state=random_state)

    @staticmethod
    def forward(x, y, selected, n_fourier=25, n_fourier2=5, threshold=0.01, random_state=0):
        """One forward pass with early dropping.

        Each step tests every remaining candidate given the selected features, adds the one
        with the largest statistic among those with a p-value at most ``threshold``, and
        drops the others whose p-value is above it (or NaN) for the rest of the pass.
        Returns ``selected`` (the list given, appended to) and the records of the pass.
        """
        step_logs = []
        n_features = x.shape[1]
        candidates = sorted(set(range(n_features)) - set(selected))
        while len(candidates) > 0:
            step = np.nan * np.ones((n_features, 3))
            for j in candidates:
                pval, stat = FeatureSelectRCIT._test(x, y, j, selected, n_fourier, n_fourier2,
                                                     random_state)
                step[j] = (j, pval, stat)
            pvalues = step[:, 1].copy()
            statistics = step[:, 2].copy()
            passed = step[step[:, 1] <= threshold]
            if passed.shape[0] == 0:
                break
            # Largest statistic first; among equal statistics the higher index first.
            passed = passed[np.argsort(passed[:, 2], kind="stable")[::-1]]
            selected.append(int(passed[0, 0]))
            step_logs.append({"selected": copy(selected), "p-value": pvalues,
                              "statistic": statistics})
            candidates = [int(j) for j in passed[1:, 0]]
        return selected, step_logs

    @staticmethod
    def forward_k(x, y, n_forwards=2, n_fourier=25, n_fourier2=5, threshold=0.01,
                  random_state=0):
        """Up to ``n_forwards`` forward passes, each from the previous pass's selection;
        stops after a pass that adds nothing. Returns the selection and all records."""
        selected = []
        step_logs_forward = []
        for _ in range(n_forwards):
            found, step_logs = FeatureSelectRCIT.forward(
                x, y, copy(selected), n_fourier=n_fourier, n_fourier2=n_fourier2,
                threshold=threshold, random_state=random_state)
            step_logs_forward.extend(step_logs)
            if len(found) == len(selected):
                break
            selected = found
        return selected, step_logs_forward

    @staticmethod
    def backward(x, y, selected, n_fourier=25, n_fourier2=5, threshold=0.01, random_state=0):
        """One backward pass: each selected feature, the most recent first, is removed when
        its p-value given the other selected features is above ``threshold``. Returns
        ``selected`` (the list given, removed from) and one record per removal."""
        step_logs_backward = []
        n_features = x.shape[1]
        for feature in copy(selected)[::-1]:
            others = [j for j in selected if j != feature]
            pval, stat = FeatureSelectRCIT._test(x, y, feature, others, n_fourier, n_fourier2,
                                                 random_state)
            if pval > threshold:
                pvalues = np.full(n_features, np.nan)
                statistics = np.full(n_features, np.nan)
                pvalues[feature] = pval
                statistics[feature] = stat
                selected.remove(feature)
                step_logs_backward.append({"selected": copy(selected), "p-value": pvalues,
                                           "statistic": statistics})
        return selected, step_logs_backward

    @staticmethod
    def fbedk(x, y, n_forwards=2, n_fourier=25, n_fourier2=5, threshold=0.01, random_state=0):
        """Feature selection based on RCIT and FBEDk.

        Parameters
        ----------
        x : ndarray of shape (n_samples, n_features)
            The feature columns.
        y : ndarray of shape (n_samples,) or (n_samples, 1)
            The target.
        n_forwards : int, default=2
            The largest number of forward passes.
        n_fourier, n_fourier2 : int, default=25, 5
            Random Fourier features of the conditioning set, and of the tested pair.
        threshold : float, default=0.01
            A feature depends on the target when its p-value is at most this.
        random_state : int, default=0
            The seed of every test.

        Returns
        -------
        selected : list of int
            The selected Markov boundary feature indices, in selection order.
        step_logs : list of dict
            The information about the feature selection process: one record per change of
            the selection ("selected", "p-value", "statistic"), forward records first.
        """
        selected, forward_logs = FeatureSelectRCIT.forward_k(
            x, y, n_forwards=n_forwards, n_fourier=n_fourier, n_fourier2=n_fourier2,
            threshold=threshold, random_state=random_state)
        selected, backward_logs = FeatureSelectRCIT.backward(
            x, y, selected, n_fourier=n_fourier, n_fourier2=n_fourier2, threshold=threshold,
            random_state=random_state)
        return selected, forward_logs + backward_logs

    # ------------------------------------------------------------------ selector

    def run(self, dataset="train", threshold=1e-06, n_fourier=25, n_fourier2=5, n_forwards=2,
            random_state=0):
        """Performs feature selection using RCIT and FBEDk to identify important features based on conditional independence testing.

        The search has two stages: forward selection of potentially important features
        (each step adds the feature most dependent on the target given those already
        selected, and drops the features found independent), then backward elimination of
        redundant ones (a selected feature independent of the target given the others is
        removed). Each decision is a randomized conditional independence test, which uses
        random Fourier features for non-parametric conditional independence testing.

        Parameters
        ----------
        dataset : str, default="train"
            The split to analyse: "main", "train", "test" or the name of an extra split.
            Features and target must be numbers.
        threshold : float, default=1e-06
            The p-value threshold: a feature depends on the target when its p-value is at
            most this.
        n_fourier : int, default=25
            The number of random Fourier features of the conditioning set in each test.
        n_fourier2 : int, default=5
            The number of random Fourier features of the tested feature and of the target.
        n_forwards : int, default=2
            The number of forward passes.
        random_state : int, default=0
            The seed of every test.

        Returns
        -------
        ValidationResult
            - key: "data_fs_rcit"
            - data: name of the data set
            - inputs: the call's arguments
            - value: "step_logs" (list of selection step information: "selected",
              "p-value", "statistic") and "selected" (list of selected feature names, in
              selection order)
            - table: step-by-step feature selection status, one row per feature and one
              column per step ("Selected", "Candidate" or "Pruned")
            - options: a feature-selection heatmap, shown by the result's ``plot``; empty
              when the search records no step
        """
        inputs = {"dataset": dataset, "threshold": threshold, "n_fourier": n_fourier,
                  "n_fourier2": n_fourier2, "n_forwards": n_forwards,
                  "random_state": random_state}
        ds = self.dataset
        X, y, _ = get_split(ds, dataset)
        feature_names = list(ds.feature_names)
        X, y = _numeric_rows(X, y, feature_names + [ds.target_feature_name])
        # Many small matrix products: a full team of BLAS threads costs more than it gives.
        with limit_threads(X.shape[0]):
            selected, step_logs = self.fbedk(
                X, y, threshold=threshold, n_fourier=n_fourier,
                n_fourier2=n_fourier2, n_forwards=n_forwards, random_state=random_state)
        value = {"step_logs": step_logs, "selected": [feature_names[i] for i in selected]}

        steps = _step_table(step_logs, feature_names, threshold)
        options = _step_chart(steps, feature_names)
        table = steps.T
        table.index.name = "Names"
        table.columns.name = "Steps"
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, table=table,
                                value=value, options=options)


_TEXT_HINT = ("encode such columns as numbers first (for example with DataSet.encode_categorical), or "
              "leave them out of the features (DataSet.set_inactive_features)")


def _numeric_rows(X, y, names):
    """The features and the target as floats, on the rows where all of them hold a value.

    The tests measure numbers: a column of text (or dates) is refused by name, and rows with
    a missing value, in which every statistic would be NaN, are left out with a warning that
    counts them.
    """
    table = np.column_stack([np.asarray(X, dtype=object), np.asarray(y, dtype=object).reshape(len(y), -1)])
    scan = scan_features(table)
    if scan is not None:
        refuse_features("The RCIT feature selection", scan, names, allow_missing=True,
                        takes_text=lambda: np.zeros(len(names), dtype=bool), text_hint=_TEXT_HINT)
    table = np.asarray(table, dtype=np.float64)
    kept = complete_rows(table, names, "the RCIT feature selection")
    return table[kept, :-1], table[kept, -1]


def _step_table(step_logs, feature_names, threshold):
    """One row per record, one column per feature: "Candidate", "Pruned" or "Selected"."""
    labels = np.zeros((len(step_logs), len(feature_names)), dtype=object)
    for i, record in enumerate(step_logs):
        pvalues = np.asarray(record["p-value"], dtype=np.float64)
        labels[i, pvalues <= threshold] = "Candidate"
        labels[i, pvalues > threshold] = "Pruned"
        labels[i, np.isnan(pvalues)] = "Pruned"
        labels[i, list(record["selected"])] = "Selected"
    return pd.DataFrame(labels, columns=feature_names)


def _step_chart(steps, feature_names):
    """Heat map of the steps (horizontal axis) by feature (vertical axis)."""
    if steps.shape[0] == 0:
        # No step: one empty column keeps the feature axis, on the full colour range.
        fig = lumaplot.heatmap(np.full((1, len(feature_names)), np.nan), map_min=-1, map_max=1)
    else:
        labels = steps.to_numpy()
        values = np.select([labels == name for name in _LABEL_VALUES],
                           list(_LABEL_VALUES.values()), np.nan)
        fig = lumaplot.heatmap(values.astype(np.float64))
    fig.set_yaxis(data=feature_names)
    fig.set_xaxis(axis_name="Steps")
    fig.set_tooltip(precision=4)
    fig.set_title("Feature Selection (RCIT)")
    return fig.render()
