"""Robustness of a model's predictions and score to perturbed inputs."""
import copy
import numbers
from typing import Tuple, Union

import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import PERTURB_METHODS, TestBase, refuse_unmoved
from quorlin.data._splits import scored_split
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.utils._feature_checks import (DURATION, MIXED_KIND, FeatureKindRefused, feature_kinds,
                                           refuse_feature_kinds)
from quorlin.utils._progress import report_progress
from quorlin.utils.arg_valid import check_choice, check_count, check_noise_levels, check_share
from quorlin.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION
from quorlin.utils.results import RowList, ValidationResult


def _float_column(X, fidx):
    return np.asarray(X[:, fidx], dtype=float)


def _moves_a_row(X, perturbed, columns):
    """Whether a perturbed copy differs from ``X`` in a row of one of ``columns`` (a missing value
    kept missing is no change)."""
    for fidx in columns:
        before, after = X[:, fidx], perturbed[:, fidx]
        if before.dtype.kind in "biuf" and after.dtype.kind in "biuf":
            with np.errstate(invalid="ignore"):
                changed = before != after
            if before.dtype.kind == "f" or after.dtype.kind == "f":
                changed &= ~(np.isnan(before.astype(float)) & np.isnan(after.astype(float)))
        else:
            gone = pd.isna(before) & pd.isna(after)
            changed = np.array([not (a is b or a == b) for a, b in zip(before.tolist(), after.tolist())],
                               dtype=bool) & ~gone
        if changed.any():
            return True
    return False


class _ColumnRanking:
    """One column's sort, made once and reused by every perturbed copy of it.

    A copy ranks the column's values in a random order of the rows, ties broken by that order
    (as a stable sort of the shuffled column would). Only the rows of tied values depend on
    the order, so ``ranks`` sorts those alone; a column of distinct values needs no sort.
    """

    def __init__(self, column):
        n = column.shape[0]
        order = np.argsort(column, kind="stable")
        ordered = column[order]
        # Kept from the sort of the column itself, so that equal values of another sign or
        # payload come out as they always have.
        self.sorted_values = np.sort(column)
        first = np.ones(n, dtype=bool)
        if n > 1:
            first[1:] = ordered[1:] != ordered[:-1]
            if ordered.dtype.kind == "f":
                # A sort puts every missing value last, as equals of each other.
                first[1:] &= ~(np.isnan(ordered[1:]) & np.isnan(ordered[:-1]))
        positions = np.arange(n, dtype=np.int64)
        start = np.maximum.accumulate(np.where(first, positions, 0))
        self.start = np.empty(n, dtype=np.int64)
        self.start[order] = start
        sizes = np.diff(np.append(np.flatnonzero(first), n))
        self.tied = np.sort(order[np.repeat(sizes, sizes) > 1])

    def ranks(self, permutation, position=None):
        """The rank of each position of ``column[permutation]`` in a stable sort of it;
        ``position``, the inverse of ``permutation``, if the caller has it."""
        n = permutation.shape[0]
        by_row = self.start.copy()
        if self.tied.size:
            if position is None:
                position = np.empty(n, dtype=np.int64)
                position[permutation] = np.arange(n, dtype=np.int64)
            tied = self.tied
            start = self.start[tied]
            # Unique keys: the value's first rank, then the row's place in the shuffled column.
            tied = tied[np.argsort(start * np.int64(n) + position[tied])]
            start = self.start[tied]
            first = np.ones(tied.size, dtype=bool)
            first[1:] = start[1:] != start[:-1]
            index = np.arange(tied.size, dtype=np.int64)
            by_row[tied] = start + index - np.maximum.accumulate(np.where(first, index, 0))
        return by_row[permutation]


def check_perturb_method(perturb_method):
    """Refuse a perturbation method that is not one of ``PERTURB_METHODS``, before any work: an
    unknown one would leave every numerical feature as it is."""
    check_choice(perturb_method, "perturb_method", PERTURB_METHODS)


def noise_level_list(noise_levels):
    """A single level as a one-element list; a sequence of levels as given."""
    if isinstance(noise_levels, numbers.Number):
        return [noise_levels]
    return list(noise_levels)


class RobustnessTest(TestBase):
    """Scores and predictions of a model on perturbed copies of one split."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_robustness"

    # ------------------------------------------------------------------ column rules

    @staticmethod
    def _perturb_normal(X, fidx, noise_level, random_state=0):
        """Add Gaussian noise of ``noise_level`` standard deviations of the column to column ``fidx``.

        The column is changed in place. An integer matrix cannot hold the noise, so it is
        first widened to floating point and the widened matrix is returned instead. A
        column with fewer than two values has no spread and is left as it is.
        """
        if X.dtype.kind in "biu":
            X = X.astype(float)
        rng = np.random.default_rng(random_state)
        column = _float_column(X, fidx)
        present = np.count_nonzero(~np.isnan(column))
        spread = np.nanstd(column, ddof=1) if present > 1 else 0.0
        scale = noise_level * spread
        noise = rng.normal(loc=0, scale=scale, size=(X.shape[0], 1))
        X[:, fidx] = column + noise[:, 0]
        return X

    @staticmethod
    def _quantile_column(X, fidx):
        return X[:, fidx] if X.dtype.kind in "biuf" else _float_column(X, fidx)

    @staticmethod
    def _quantile_draws(n, random_state=0):
        """The random order of the rows and the uniform shifts of a quantile perturbation seeded
        with ``random_state``, and each row's place in that order: every column perturbed with
        the same seed draws the same, so one copy's columns can share them."""
        rng = np.random.default_rng(random_state)
        permutation = np.arange(n)
        rng.shuffle(permutation)
        uniform = rng.uniform(-0.5, 0.5, size=(n,))
        position = np.empty(n, dtype=np.int64)
        position[permutation] = np.arange(n, dtype=np.int64)
        return permutation, uniform, position

    @staticmethod
    def _perturb_quantile(X, fidx, noise_level, random_state=0, ranking=None, draws=None):
        """Replace every value of column ``fidx`` by the column's own value at a nearby rank.

        A row moves by at most ``noise_level`` / 2 in rank fraction and never beyond the
        column's range; equal values take their ranks in random order. ``ranking``, the
        column's ``_ColumnRanking``, spares the sort when many copies perturb the same column;
        ``draws``, ``_quantile_draws`` of the same seed, the draws when many columns share a seed.
        """
        n = X.shape[0]
        if ranking is None:
            ranking = _ColumnRanking(RobustnessTest._quantile_column(X, fidx))
        if draws is None:
            draws = RobustnessTest._quantile_draws(n, random_state)
        permutation, uniform, position = draws
        quantiles = ranking.ranks(permutation, position) / n
        shifted = quantiles + noise_level * uniform
        if n > 0:
            # The ranks are 0 to n - 1 in some order: the extremes need no search.
            shifted = np.clip(shifted, np.float64(0) / n, np.float64(n - 1) / n)
        new_ranks = np.round(shifted * n, 0).astype(np.int64)
        X[permutation, fidx] = ranking.sorted_values[new_ranks]
        return X

    @staticmethod
    def _perturb_categorical(X, fidx, noise_level, random_state=0):
        """Give a share ``noise_level`` (at most 1) of the rows of column ``fidx`` the value of a random row."""
        rng = np.random.default_rng(random_state)
        n = X.shape[0]
        p = min(noise_level, 1.0)
        selected = np.flatnonzero(rng.choice(2, size=n, replace=True, p=[1 - p, p]) == 1)
        donors = rng.choice(X[:, fidx].copy(), size=len(selected), replace=True)
        X[selected, fidx] = donors
        return X

    # ------------------------------------------------------------------ perturbed copies

    def _rankings(self, X, perturb_features, perturb_method):
        """The sort of each numerical feature to perturb by quantiles, by column, made once for every copy."""
        if perturb_method != "quantile":
            return {}
        names = self.dataset.feature_names
        types = self.dataset.feature_types
        columns = [names.index(name) for name in perturb_features]
        return {fidx: _ColumnRanking(self._quantile_column(X, fidx)) for fidx in columns if types[fidx] == NUMERICAL}

    def _perturb(self, X, perturb_features, perturb_method, noise_level, random_state=0, rankings=None):
        """A perturbed copy of ``X``: each listed feature perturbed by the rule of its type."""
        X = copy.copy(X)
        rankings = {} if rankings is None else rankings
        draws = None
        names = self.dataset.feature_names
        types = self.dataset.feature_types
        for name in perturb_features:
            fidx = names.index(name)
            ftype = types[fidx]
            if ftype == NUMERICAL:
                if perturb_method == "normal":
                    X = self._perturb_normal(X=X, fidx=fidx, noise_level=noise_level, random_state=random_state)
                elif perturb_method == "quantile":
                    if draws is None:
                        draws = self._quantile_draws(X.shape[0], random_state)
                    X = self._perturb_quantile(X=X, fidx=fidx, noise_level=noise_level, random_state=random_state,
                                               ranking=rankings.get(fidx), draws=draws)
            elif ftype == CATEGORICAL:
                X = self._perturb_categorical(X=X, fidx=fidx, noise_level=noise_level, random_state=random_state)
        return X

    def _repeat_perturb_pred(self, X, predict_func, n_repeats: int = 10, perturb_features: Union[str, Tuple] = None,
                             perturb_method: str = "normal", noise_level: Union[float, int] = 0.1,
                             random_state: int = 0, rankings=None, on_copy=None):
        """Predictions on ``n_repeats`` perturbed copies of ``X``, copy i seeded with ``random_state`` + i.

        ``rankings``, from ``_rankings`` of the same ``X``, lets several calls share the sorts;
        ``on_copy()``, if given, is called after each copy is predicted.

        Returns
        -------
        numpy.ndarray of shape (n_samples, n_repeats)
            Column i holds the predictions on copy i.
        """
        check_count(n_repeats, "n_repeats")
        if perturb_features is None:
            perturb_features = self.dataset.feature_names
        elif isinstance(perturb_features, str):
            perturb_features = [perturb_features]
        # Every road that perturbs (the robustness tests, their slicing and comparisons, the
        # residual clusters) comes here: a feature of time spans has no noise of numbers, and a
        # mixed column of numbers beside text neither noise nor one kind of value to draw.
        try:
            refuse_feature_kinds(self.dataset, "The perturbation of " + self.key, perturb_features,
                                 kinds=(DURATION, MIXED_KIND))
        except FeatureKindRefused as error:
            refused = {name for name, _, _ in feature_kinds(self.dataset, perturb_features, (DURATION, MIXED_KIND))}
            others = tuple(name for name in perturb_features if name not in refused)
            if not others:
                raise
            raise FeatureKindRefused(str(error) + " Or perturb the other features alone: perturb_features="
                                     + repr(others) + ".") from None
        if rankings is None:
            rankings = self._rankings(X, perturb_features, perturb_method)
        names = list(self.dataset.feature_names)
        columns = [names.index(name) for name in perturb_features]
        # A level of 0 leaves the rows as they are, as documented; any other must move a row.
        moved = noise_level == 0
        predictions = []
        for i in range(n_repeats):
            perturbed = self._perturb(X, perturb_features=perturb_features, perturb_method=perturb_method,
                                      noise_level=noise_level, random_state=random_state + i, rankings=rankings)
            moved = moved or _moves_a_row(X, perturbed, columns)
            predictions.append(np.ravel(predict_func(perturbed)))
            if on_copy is not None:
                on_copy()
        if not moved:
            refuse_unmoved("The perturbation of " + self.key, list(perturb_features), noise_level, X.shape[0],
                           n_repeats, [self.dataset.feature_types[j] for j in columns])
        return np.vstack(predictions).T

    # ------------------------------------------------------------------ chart and run

    @staticmethod
    def _visualize_robustness(scores, noise_levels, metric):
        """Box chart of the scores of the copies by noise level.

        Returns
        -------
        dict
            The rendered chart option dictionary.
        """
        fig = mc.boxplot(x=noise_levels, y=scores, orient="vertical", outliers=True)
        fig.set_xaxis(axis_name="Level of Perturbation", axis_type="category")
        fig.set_yaxis(axis_name=metric, axis_type="value")
        fig.set_title("Perturbed Model Performance")
        return fig.render()

    def _perturb_feature_list(self, perturb_features):
        names = self.dataset.feature_names
        if perturb_features is None:
            features = list(names)
        elif isinstance(perturb_features, str):
            features = [perturb_features]
        else:
            features = list(perturb_features)
        features = [f for f in dict.fromkeys(features) if f is not None]
        for name in features:
            if name not in names:
                raise ValueError("perturb_features: " + repr(name) + " is not an active feature of the data set.")
        return features

    def run(self, dataset: str = "test", metric: str = None, n_repeats: int = 10,
            perturb_features: Union[str, Tuple] = None, perturb_method: str = "normal",
            noise_levels: Union[float, int, Tuple] = 0.1, threshold: float = 0.1, random_state: int = 0):
        """Score the model on perturbed copies of a split and find the samples whose predictions move most.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2" for regression; "ACC", "AUC", "F1",
            "LogLoss", "Precision", "Recall", "Brier" for classification); None gives
            "MSE" or "AUC".
        n_repeats : int, default=10
            Perturbed copies per noise level; copy i is seeded with ``random_state`` + i.
        perturb_features : str or tuple, default=None
            Features to perturb; None perturbs every active feature.
        perturb_method : {"normal", "quantile"}, default="normal"
            Gaussian noise of ``noise_level`` standard deviations, or a shift of up
            to ``noise_level`` / 2 in rank fraction, for numerical features;
            categorical features are resampled with probability ``noise_level``.
        noise_levels : float, int or tuple, default=0.1
            One noise level or several.
        threshold : float, default=0.1
            Share of the samples, those whose predictions change most on average,
            reported as "Non-robust".
        random_state : int, default=0
            Base seed of the perturbation.

        Returns
        -------
        ValidationResult
            - key: "diagnose_robustness"
            - value: per noise level "score" (the predictions of every copy, "Pred 0",
              "Pred 1", ...) and "data_info" ("Non-robust" against "Remaining", for
              ``ds.data_drift_test(**result.value[level]["data_info"])``)
            - table: the metric of every copy (rows "Repeats") by noise level
              (columns "Noise Level", 0.0 the unperturbed model)
            - options: box chart of the scores by noise level
        """
        inputs = {"dataset": dataset, "metric": metric, "n_repeats": n_repeats,
                  "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "noise_levels": noise_levels, "threshold": threshold, "random_state": random_state}
        task = self.dataset.task_type
        if metric is None:
            if task == REGRESSION:
                metric = self.REGRESSION_METRIC_DEFAULT
            elif task == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRIC_DEFAULT
        features = self._perturb_feature_list(perturb_features)
        check_noise_levels(noise_levels)
        levels = noise_level_list(noise_levels)
        check_count(n_repeats, "n_repeats")
        check_share(threshold, "threshold", ", the share of the rows reported as non-robust")
        check_perturb_method(perturb_method)
        _, score_func, predict_func = get_scorer_funcs(self.model, metric)
        X, y, sample_weight, kept = scored_split(self.dataset, dataset, self.model)
        prediction = np.ravel(predict_func(X))
        n = X.shape[0]

        base_score = score_func(y=y, prediction=prediction, sample_weight=sample_weight)
        score_arrays = [np.full(n_repeats, base_score, dtype=float)]
        level_arrays = [np.full(n_repeats, 0.0)]
        value = {}
        rankings = self._rankings(X, features, perturb_method)
        copies = iter(range(1, len(levels) * n_repeats + 1))
        for level in levels:
            stacked = self._repeat_perturb_pred(X=X, predict_func=predict_func, n_repeats=n_repeats,
                                                perturb_features=features, perturb_method=perturb_method,
                                                noise_level=level, random_state=random_state, rankings=rankings,
                                                on_copy=lambda: report_progress(next(copies), len(levels) * n_repeats,
                                                                                unit="copy"))
            change = np.mean(np.abs(stacked - prediction[:, None]), axis=1)
            score_arrays.append(np.array([score_func(y=y, prediction=stacked[:, i], sample_weight=sample_weight)
                                          for i in range(n_repeats)], dtype=float))
            level_arrays.append(np.full(n_repeats, level, dtype=float))
            # Positions among the rows with a target become positions within the split.
            order = kept[np.argsort(change)[::-1]]
            k = int(threshold * n)
            value[level] = {
                "score": {"Pred %d" % i: RowList(stacked[:, i]) for i in range(n_repeats)},
                "data_info": {
                    "dataset1": dataset, "dataset2": dataset,
                    "sample_idx1": RowList(order[:k]), "sample_idx2": RowList(order[k:]),
                    "name1": "Non-robust", "name2": "Remaining",
                },
            }

        table = pd.DataFrame(np.vstack(score_arrays).T,
                             columns=pd.Index([float(a[0]) for a in level_arrays], name="Noise Level"),
                             index=pd.RangeIndex(n_repeats, name="Repeats"))
        options = self._visualize_robustness(scores=np.concatenate(score_arrays),
                                             noise_levels=np.concatenate(level_arrays), metric=metric)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
