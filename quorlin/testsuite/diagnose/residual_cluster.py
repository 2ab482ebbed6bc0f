"""Clusters of samples on which a model errs alike, scored cluster by cluster."""
import numbers

import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestRegressor

import lumaplot as mc
from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.testsuite.base import TestBase, count_domain, refuse_date_features
from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.diagnose.residual import residual_prediction
from quorlin.testsuite.diagnose.robustness import RobustnessTest, check_perturb_method
from quorlin.data._splits import scored_split
from quorlin.testsuite.utils.ltc import LearningTrajectoryCluster
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.utils._missing import complete_rows, missing_rows
from quorlin.utils.arg_valid import check_alpha, check_choice, check_cluster_count, check_count, check_noise_levels
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit
from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn


def _leaves(rf_model, X):
    return np.ascontiguousarray(rf_model.apply(X), dtype=np.int32)


def score_limits(values, average):
    """The range of a chart of cluster scores none of which is a number (every cluster of one
    class under AUC, say): that of the average line when it is one, else 0 to 1. None when some
    score is a number, for the chart's own range. Without it the axis bounds would be NaN, which
    a page cannot draw."""
    values = np.asarray(values, dtype=float)
    if np.isfinite(values).any():
        return None
    if average is not None and np.isfinite(average):
        return [float(bound) for bound in mc.plot.utils.auto_lim(np.array([float(average)]), round_num=4)]
    return [0, 1]


def unscored_reason(metric, y, labels, n_clusters, classification):
    """Why no cluster has a score by ``metric``: the words a result and its chart give."""
    y = np.asarray(y).ravel()
    labels = np.asarray(labels).ravel()
    members = [labels == c for c in range(n_clusters)]
    members = [rows for rows in members if rows.any()]
    if not members:
        why = "no cluster holds a row"
    elif classification and all(pd.unique(y[rows]).size < 2 for rows in members):
        why = "the rows of each cluster hold one class only, and " + str(metric) + " compares two"
    else:
        why = str(metric) + " gives no number on the rows of any cluster"
    return ("No cluster has a score by " + str(metric) + ": " + why + ". Score the clusters by another metric "
            "(metric), or form fewer, larger clusters (n_clusters).")


def _bar_pair(x_labels, upper_values, sizes, upper_name, average, title, note=None):
    upper = mc.barplot(x=x_labels, y=upper_values)
    upper.set_tooltip(precision=4)
    upper.set_xaxis(show=False)
    limits = score_limits(upper_values, average)
    if limits is None:
        upper.set_yaxis(axis_name=upper_name)
    else:
        upper.set_yaxis(axis_name=upper_name, lim=limits)
    upper.add_hline(y=average, line_type="dashed", color="red")
    lower = mc.barplot(x=x_labels, y=sizes)
    lower.set_tooltip(precision=4)
    lower.set_xaxis(axis_name="Cluster ID")
    lower.set_yaxis(axis_name="Size")
    fig = mc.SubPlots([upper, lower], subplots_grid=[10, 10],
                      subplots_position=[[[1, 10], [0, 6.5]], [[1, 10], [7, 10]]])
    fig.set_title(title)
    return with_note(fig.render(), note)


def with_note(options, note):
    """A chart's options with ``note`` (why its bars are missing) under its title, in lines a card
    shows whole; the options as they are when there is no note."""
    if note is None:
        return options
    import textwrap

    titles = options.get("title")
    title = titles[0] if isinstance(titles, list) and titles else titles
    if isinstance(title, dict):
        title["subtext"] = "\n".join(textwrap.wrap(note, 60))
        title["subtextStyle"] = {"fontSize": 11, "color": "#747475", "align": "center"}
    return options


_RESPONSE_TYPES = ("abs_residual", "sq_residual", "abs_residual_perturb", "sq_residual_perturb", "pi_width")


class ResidualClusterTest(TestBase):
    """Samples grouped by a residual-type response; each group scored with the model's metric."""

    argument_domains = {"n_estimators": count_domain(" (the trees of the clustering's model)"),
                        "max_depth": count_domain(" (the depth of the clustering model's trees)")}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_residual_cluster"
        # The test a refusal names: a comparison that clusters by this test names itself.
        self.test_name = "diagnose_residual_cluster"

    @staticmethod
    def get_pairwise_distances(rf_model, X, subidx=None):
        """Hamming distances between the leaf vectors of every row of X and of the rows at ``subidx``."""
        leaves = _leaves(rf_model, X)
        if subidx is None:
            subidx = np.arange(leaves.shape[0])
        return _native.leaf_hamming(leaves, np.ascontiguousarray(leaves[np.asarray(subidx)]),
                                    n_threads=native_threads())

    def _response(self, response_type, X, y, predict_residual, n_repeats, perturb_features, perturb_method,
                  noise_level):
        if response_type in ("abs_residual", "sq_residual"):
            residual = np.asarray(y).ravel() - np.asarray(predict_residual(X)).ravel()
            return np.abs(residual) if response_type == "abs_residual" else np.square(residual)
        if response_type in ("abs_residual_perturb", "sq_residual_perturb"):
            perturbed = RobustnessTest(dataset=self.dataset, model=self.model)._repeat_perturb_pred(
                X=X, predict_func=predict_residual, n_repeats=n_repeats, perturb_features=perturb_features,
                perturb_method=perturb_method, noise_level=noise_level)
            gap = np.asarray(y).reshape(-1, 1) - perturbed
            return (np.abs(gap) if response_type == "abs_residual_perturb" else np.square(gap)).mean(axis=1)
        return None

    def _check_cluster_rows(self, X, n_clusters, cluster_method, sample_size, response_type, split):
        """Refuse, before the model is asked, more clusters than the rows that are clustered, one
        rule for both methods: the k-medoids fit of "rf" takes the (sub)sample of at most
        ``sample_size`` rows, the trajectories of "ltc" the rows without a missing value; a
        "pi_width" response on the test split keeps the evaluated half of its rows."""
        rows, which = X.shape[0], ""
        if response_type == "pi_width" and split == "test":
            # The conformal intervals calibrate on the other rows (test_size 0.5 rounds up).
            rows, which = int(np.ceil(0.5 * rows)), "evaluated (the others calibrate the intervals)"
        incomplete = 0
        if cluster_method == "rf":
            if (isinstance(sample_size, numbers.Integral) and not isinstance(sample_size, bool)
                    and sample_size < rows):
                rows, which = int(sample_size), "sampled (sample_size=" + repr(sample_size) + ")"
        elif cluster_method == "ltc" and response_type != "pi_width":
            incomplete = int(np.count_nonzero(missing_rows(X)))
            rows -= incomplete
        check_cluster_count(n_clusters, rows, split, without_missing=incomplete > 0, which=which)

    @own_fit()
    def run(self, dataset: str = "test", response_type: str = "abs_residual", metric: str = None,
            n_clusters: int = 10, cluster_method: str = "ltc", kmedoids_method: str = "pam",
            sample_size: int = 2000, n_estimators: int = 100, max_depth: int = 5, random_state: int = 0,
            n_repeats: int = 10, perturb_features=None, perturb_method: str = "normal", noise_level=0.1,
            alpha: float = 0.1):
        """Analyze model residuals by clustering data points and evaluating performance within clusters.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            The split to analyse.
        response_type : {"abs_residual", "sq_residual", "abs_residual_perturb", "sq_residual_perturb", "pi_width"}
            The per-sample response that is clustered, default "abs_residual".
        metric : str, default=None
            Metric scored per cluster; None gives "MSE" (regression) or "AUC" (classification).
        n_clusters : int, default=10
            Number of clusters: a whole number from 1 to the rows that are clustered
            (for "rf" at most ``sample_size`` of them; for "ltc" those without a missing
            value). A larger count is refused by name under both methods before the model
            is asked. "ltc" then forms at most max(2, n // 5) clusters of n rows (n > 10),
            with a warning that gives the count formed; the clusters it does not form are
            listed with size 0 and NaN scores.
        cluster_method : {"ltc", "rf"}, default="ltc"
            Learning-trajectory clusters, or random-forest proximity with k-medoids.
            Under "ltc" the rows with a missing feature value are left out of the
            clustering (a warning counts them) and belong to no cluster (label -1);
            the random forest of "rf" takes them as they are.
        kmedoids_method : {"pam", "alternate"}, default="pam"
            The k-medoids algorithm ("rf" only).
        sample_size : int, default=2000
            Largest number of samples the k-medoids clustering is fitted on ("rf" only); None: no limit.
        n_estimators, max_depth : int, default=100, 5
            Trees of the auxiliary model.
        random_state : int, default=0
            Seed of the auxiliary model, the clustering and the subsample.
        n_repeats, perturb_features, perturb_method, noise_level
            Perturbation settings of the "_perturb" responses.
        alpha : float, default=0.1
            Target miscoverage of the conformal intervals of "pi_width". With
            ``dataset="test"`` the test split is divided for calibration and the
            calibration samples are left out of the results.

        Returns
        -------
        ValidationResult
            - value: "feature_importance", "cluster_X", "cluster_y", "cluster_sample_weight",
              "cluster_labels", "cluster_pred_func" and "clusters" (per cluster "score",
              "size", "residual" and "data_info", e.g.
              ``ds.data_drift_test(**result.value["clusters"][0]["data_info"])``)
            - table: metric, "Size" and response per cluster, largest response first
            - options: "cluster_residual", "cluster_performance", "feature_importance"
        """
        refuse_date_features(self.dataset, self.test_name)
        inputs = {"dataset": dataset, "response_type": response_type, "metric": metric, "n_clusters": n_clusters,
                  "cluster_method": cluster_method, "kmedoids_method": kmedoids_method,
                  "sample_size": sample_size, "n_estimators": n_estimators, "max_depth": max_depth,
                  "random_state": random_state, "n_repeats": n_repeats, "perturb_features": perturb_features,
                  "perturb_method": perturb_method, "noise_level": noise_level, "alpha": alpha}
        task = self.dataset.task_type
        if metric is None:
            if task == REGRESSION:
                metric = self.REGRESSION_METRIC_DEFAULT
            elif task == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRIC_DEFAULT

        # The settings of the response and the clustering in use are refused before any work.
        check_count(n_clusters, "n_clusters")
        check_count(n_estimators, "n_estimators", " (the trees of the clustering's model)")
        check_count(max_depth, "max_depth", " (the depth of the clustering model's trees)")
        if cluster_method == "rf":
            check_choice(kmedoids_method, "kmedoids_method", ("pam", "alternate"))
        if response_type in ("abs_residual_perturb", "sq_residual_perturb"):
            check_count(n_repeats, "n_repeats")
            check_perturb_method(perturb_method)
            check_noise_levels(noise_level, "noise_level", many=False)
        elif response_type == "pi_width":
            check_alpha(alpha)

        def predict_residual(X_):
            return residual_prediction(self.dataset, self.model, X_)

        X, y, weights, kept = scored_split(self.dataset, dataset, self.model)
        names = list(self.dataset.feature_names)

        def as_numbers(rows):
            # The cluster models read numbers: a feature of text is refused by name, before the
            # model is asked.
            return self.dataset._dates_as_numbers(rows, names, unit="D", reader=self.test_name)

        as_numbers(X)
        n = X.shape[0]
        self._check_cluster_rows(X, n_clusters, cluster_method, sample_size, response_type, dataset)
        sign, scorer, predict = get_scorer_funcs(self.model, metric)
        if response_type == "pi_width":
            interval = ReliabilityTest(dataset=self.dataset, model=self.model).run(
                train_dataset="test", test_dataset=dataset, alpha=alpha).value["interval"]
            X, y = np.array(interval["X"]), np.array(interval["y"])
            weights = None if interval["sample_weight"] is None else np.array(interval["sample_weight"])
            response = np.array(interval["Width"])
            sample_idx = np.array(interval["sample_idx"])
            prediction = np.array(interval["Prediction"])
            n = X.shape[0]
        else:
            prediction = predict(X)
            sample_idx = kept
            response = self._response(response_type, X, y, predict_residual, n_repeats, perturb_features,
                                      perturb_method, noise_level)
        if response is None:
            check_choice(response_type, "response_type", _RESPONSE_TYPES)
        average_response = np.average(response, weights=weights)
        average_score = scorer(y, prediction, sample_weight=weights)

        numbers = as_numbers(X)
        if cluster_method == "rf":
            from sklearn_extra.cluster import KMedoids

            rf_model = RandomForestRegressor(n_estimators=n_estimators, max_depth=max_depth,
                                             random_state=random_state)
            rf_model.fit(numbers, response, sample_weight=weights)
            if sample_size is not None and n > sample_size:
                subidx = np.random.RandomState(random_state).choice(n, sample_size, replace=False)
            else:
                subidx = np.arange(n)
            proximity = self.get_pairwise_distances(rf_model, numbers, subidx)
            kmedoids = KMedoids(n_clusters=n_clusters, method=kmedoids_method, metric="precomputed",
                                random_state=random_state)
            kmedoids.fit(proximity[subidx])
            labels = kmedoids.predict(proximity)
            importances = rf_model.feature_importances_
            reference = np.ascontiguousarray(_leaves(rf_model, numbers)[subidx])

            def cluster_pred_func(X_new):
                distances = _native.leaf_hamming(_leaves(rf_model, as_numbers(np.asarray(X_new))), reference,
                                                 n_threads=native_threads())
                return kmedoids.predict(distances)
        elif cluster_method == "ltc":
            ltc_model = LearningTrajectoryCluster(n_clusters=n_clusters, n_estimators=n_estimators,
                                                  learning_rate=0.05, max_depth=max_depth,
                                                  random_state=random_state, task="Regression",
                                                  traj_weighting="linear", traj_pca=None)
            # The trajectories' booster takes no missing value: such rows join no cluster.
            kept = complete_rows(numbers, self.dataset.feature_names, "the trajectory clustering",
                                 "They belong to no cluster (label -1).")
            ltc_model.fit(numbers[kept], response[kept],
                          sample_weight=None if weights is None else np.asarray(weights)[kept])
            importances = ltc_model.feature_importances_

            def cluster_pred_func(X_new):
                X_new = as_numbers(np.asarray(X_new))
                present = ~missing_rows(X_new)
                found = np.full(X_new.shape[0], -1, dtype=np.int64)
                if present.any():
                    found[present] = ltc_model.predict(X_new[present])
                return found

            labels = cluster_pred_func(X)
        else:
            check_choice(cluster_method, "cluster_method", ("ltc", "rf"))

        labels = np.asarray(labels)
        positions = np.arange(n)
        clusters = {}
        for c in range(n_clusters):
            idx = np.where(labels == c)[0]
            rest = np.setdiff1d(positions, idx)
            if idx.size:
                score = scorer(np.asarray(y)[idx], np.asarray(prediction)[idx],
                               sample_weight=None if weights is None else np.asarray(weights)[idx])
                residual = float(np.mean(response[idx]))
            else:
                score, residual = np.nan, np.nan
            clusters[c] = {"score": score, "size": int(idx.size), "residual": residual, "data_info": {
                "dataset1": dataset, "dataset2": dataset, "sample_idx1": sample_idx[idx].tolist(),
                "sample_idx2": sample_idx[rest].tolist(), "name1": "Cluster-" + str(c), "name2": "Remaining"}}

        table = pd.DataFrame({metric: [clusters[c]["score"] for c in range(n_clusters)],
                              "Size": [float(clusters[c]["size"]) for c in range(n_clusters)],
                              response_type: [clusters[c]["residual"] for c in range(n_clusters)]},
                             index=range(n_clusters), dtype=float)
        table = table.sort_values(response_type, ascending=False, na_position="last")

        order = np.argsort(table[response_type].to_numpy(), kind="stable")[::-1]
        options = {"cluster_residual": _bar_pair(
            table.index.to_numpy()[order].astype(str), table[response_type].to_numpy()[order],
            table["Size"].to_numpy()[order], response_type, average_response, "Cluster Residual")}
        order = np.argsort(table[metric].to_numpy(), kind="stable")
        if sign <= 0:
            order = order[::-1]
        note = None
        if not np.isfinite(table[metric].to_numpy(dtype=float)).any():
            note = unscored_reason(metric, y, labels, n_clusters, task == CLASSIFICATION)
            warn(note, QuorlinWarning, stacklevel=caller_stacklevel())
        options["cluster_performance"] = _bar_pair(
            table.index.to_numpy()[order].astype(str), table[metric].to_numpy()[order],
            table["Size"].to_numpy()[order], metric, average_score, "Cluster Performance", note)
        order = np.argsort(importances)
        fig = mc.barplot(x=np.asarray(self.dataset.feature_names)[order], y=np.asarray(importances)[order],
                         orient="horizontal")
        fig.set_title("Feature Importance for RF " + response_type + " Model")
        fig.set_tooltip(precision=4)
        options["feature_importance"] = fig.render()

        value = {"feature_importance": importances, "cluster_X": X, "cluster_y": y,
                 "cluster_sample_weight": weights, "cluster_labels": labels,
                 "cluster_pred_func": cluster_pred_func, "clusters": clusters}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
